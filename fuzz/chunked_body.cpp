// libFuzzer target: a request body in chunked transfer coding read by the strict chunk reader,
// the input handed out a few bytes at a time as a connection would.
//
// The first byte chooses how many input bytes each read of the source gives and how much each
// read of the body asks for; the rest is the input. Reading either ends at the body's last
// chunk or throws BadChunkedBody; nothing may read out of bounds, allocate beyond the reader's
// fixed block, read input past the body's end, or hand out more data than the input held.
// What is left of the body when a connection drops it unread (BodyRest), given the same input
// in pieces of the same size, ends exactly when the reader ended it, in the piece that holds the
// body's last byte, and never for a body the reader refused.

#include "BodyRest.h"
#include "ChunkedBody.h"
#include "support/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace {

using Orvane::Core::ChunkedBody;
using Orvane::Fuzz::require;

class Input : public ChunkedBody::Source {
public:
    Input(const uint8_t* data, std::size_t size, std::size_t step, std::size_t* taken)
        : _data(data), _size(size), _step(step), _taken(taken)
    {
    }
    int read(char* to, int most) override
    {
        require(most > 0);
        const std::size_t n = std::min({_size - *_taken, static_cast<std::size_t>(most), _step});
        std::copy_n(_data + *_taken, n, to);
        *_taken += n;
        return static_cast<int>(n);
    }

private:
    const uint8_t* _data;
    std::size_t _size;
    std::size_t _step;
    std::size_t* _taken;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::size_t step = 1 + (data[0] & 0x0f) * 7;
    const bool throughStream = (data[0] & 0x10) != 0;
    const std::streamsize ask = 1 + ((data[0] >> 5) & 0x07) * 1000;
    std::size_t taken = 0;
    int told = 0;
    ChunkedBody body(
        std::unique_ptr<ChunkedBody::Source>(new Input(data + 1, size - 1, step, &taken)),
        [&told] { ++told; });
    std::size_t handed = 0;
    bool threw = false;
    if (throughStream) {
        std::istream in(&body);
        std::string block(static_cast<std::size_t>(ask), '\0');
        while (in.read(&block[0], ask) || in.gcount() > 0)
            handed += static_cast<std::size_t>(in.gcount());
        threw = in.bad();
    } else {
        std::string block(static_cast<std::size_t>(ask), '\0');
        try {
            for (std::streamsize n; (n = body.readArrived(&block[0], ask)) > 0;) {
                require(n <= ask);
                handed += static_cast<std::size_t>(n);
            }
        } catch (const Orvane::Core::BadChunkedBody&) {
            threw = true;
        }
    }
    require(taken <= size - 1);
    require(handed < size);
    Orvane::Core::BodyRest rest = Orvane::Core::BodyRest::ofChunks(Orvane::Core::ChunkFraming());
    std::size_t at = 0;
    std::size_t piece = 0;
    bool restEnded = false;
    while (at < size - 1 && !restEnded) {
        piece = std::min(step, size - 1 - at);
        restEnded = rest.take(reinterpret_cast<const char*>(data) + 1 + at, piece);
        at += piece;
    }
    require(restEnded == !threw);
    require(!restEnded || (at >= taken && at - piece < taken));
    // A body that ended was read whole, told once, and left what followed it unread; one that
    // threw never tells its end.
    require(threw ? told == 0 && !body.ended() : told == 1 && body.ended());
    return 0;
}
