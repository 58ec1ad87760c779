/*
 * Serves reads of a request body from bytes already held, and calls fetch only when none are left.
 * Single-character reads refill the block through underflow, while bulk reads go through
 * readArrived and bypass an empty block.
 */
#include "ArrivingBody.h"

#include <algorithm>
#include <cstring>

namespace Orvane {
namespace Core {

// At least 1, because fetch must be asked for at least one byte and an empty block would make
// underflow report the end.
ArrivingBody::ArrivingBody(std::size_t block) : _blockSize(std::max<std::size_t>(1, block)) {}

std::streamsize ArrivingBody::readArrived(char* to, std::streamsize most)
{
    if (most <= 0) return 0;
    if (gptr() < egptr()) {
        const std::streamsize held = std::min<std::streamsize>(most, egptr() - gptr());
        std::memcpy(to, gptr(), static_cast<std::size_t>(held));
        gbump(static_cast<int>(held));
        return held;
    }
    return fetch(to, most);
}

ArrivingBody::int_type ArrivingBody::underflow()
{
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (_block.empty()) _block.resize(_blockSize);
    const std::streamsize got = fetch(_block.data(), static_cast<std::streamsize>(_block.size()));
    if (got <= 0) return traits_type::eof();
    setg(_block.data(), _block.data(), _block.data() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize ArrivingBody::xsgetn(char* to, std::streamsize count)
{
    std::streamsize done = 0;
    // readArrived may return fewer bytes than asked while more are to come; only 0 or less ends
    // the loop early.
    while (done < count) {
        const std::streamsize got = readArrived(to + done, count - done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

}  // namespace Core
}  // namespace Orvane
