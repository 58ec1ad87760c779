// libFuzzer target: how far a connection's first bytes carry its request, as the web server's
// gate reads them (RequestProgress).
//
// The first byte picks the bounds; the rest is what the client sent. The gate must take a head
// exactly where the HTTP library's request reader takes it, and wait exactly where that reader
// would wait: the reader itself, on a socket pair whose other end has sent these bytes and
// ended, is the judge (meeting the end of its input is where it would wait for more), also of
// a head too long. Reading the bytes in two steps ends where reading them at once does; a stage
// holds until the connection holds what it said was needed; a body is awaited only after a
// whole head, within the gathered size.

#include "RequestProgress.h"
#include "RequestReaderVerdict.h"
#include "support/FuzzCheck.h"

#include <cstdint>
#include <string>

namespace {

using Orvane::Core::GatherLimits;
using Orvane::Core::RequestProgress;
using Orvane::Core::RequestReaderVerdict;
using Orvane::Core::requestReaderVerdict;
using Orvane::Fuzz::require;
typedef RequestProgress::Stage Stage;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    // The head alone, against the library's reader.
    GatherLimits headOnly;
    headOnly.line = headOnly.head = 1u << 30;
    headOnly.body = 0;
    RequestProgress head(headOnly);
    const Stage stage = head.read(bytes.data(), bytes.size());
    const RequestReaderVerdict reader = requestReaderVerdict(bytes);
    const bool waits = reader.waits;
    const std::size_t taken = reader.head;
    require(waits == (stage == Stage::Head));
    require(waits || taken == head.headBytes());

    // Small bounds, so that the input reaches them.
    GatherLimits limits;
    limits.line = 16 + (data[0] & 0x3f);
    limits.head = 64 + 8 * (data[0] & 0x3f);
    limits.body = (data[0] & 0x40) ? 0 : 200;
    limits.bodyLimit = (data[0] & 0x80) ? 100 : 1000;
    RequestProgress whole(limits);
    const Stage all = whole.read(bytes.data(), bytes.size());
    require((all == Stage::Ready) == (whole.needed() == 0));
    require(all == Stage::Ready || whole.needed() > bytes.size());
    if (all == Stage::Body) {
        require(whole.headBytes() > 0 && whole.headBytes() <= bytes.size());
        require(whole.needed() - whole.headBytes() <= limits.body + 1);
    }
    // A head is too long exactly when the reader takes more of it than the head size: it waits
    // for more after that many bytes, or ends it past them; a request line too long comes first.
    const bool lineTooLong = Orvane::Core::headProgress(bytes.data(), bytes.size(), limits.line) ==
                             Orvane::Core::HeadProgress::LineTooLong;
    require(whole.headTooLong() ==
            (!lineTooLong && (waits ? bytes.size() >= limits.head : taken > limits.head)));
    require(!whole.headTooLong() || all == Stage::Ready);

    // The same bytes in two reads, cut where the last byte of the input says.
    const std::size_t cut =
        bytes.empty() ? 0 : static_cast<unsigned char>(bytes.back()) % (bytes.size() + 1);
    RequestProgress stepped(limits);
    const Stage first = stepped.read(bytes.data(), cut);
    const std::size_t needed = stepped.needed();
    require(stepped.read(bytes.data(), bytes.size()) == all);
    require(stepped.needed() == whole.needed());
    require(stepped.headTooLong() == whole.headTooLong());
    require(all != Stage::Body || stepped.headBytes() == whole.headBytes());
    // Nothing changes before the connection holds what the first read needed.
    if (first != Stage::Ready && bytes.size() < needed) require(all == first);
    return 0;
}
