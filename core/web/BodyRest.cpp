/*
 * Follows an unread request body to its end without keeping its bytes, by counting down a known
 * length or by running a copy of the chunk framing over them.
 */
#include "BodyRest.h"

#include <algorithm>

namespace Orvane {
namespace Core {

BodyRest BodyRest::ofLength(std::uint64_t left)
{
    BodyRest rest;
    rest._kind = left > 0 ? Kind::Length : Kind::Ended;
    rest._left = left;
    return rest;
}

BodyRest BodyRest::ofChunks(const ChunkFraming& framing)
{
    BodyRest rest;
    rest._kind = framing.done() ? Kind::Ended : Kind::Chunks;
    rest._framing = framing;
    return rest;
}

bool BodyRest::take(const char* data, std::size_t size)
{
    switch (_kind) {
    case Kind::Unknown:
        return false;
    case Kind::Ended:
        return true;
    case Kind::Length:
        // The smaller of the two is subtracted so that bytes past the end cannot wrap the unsigned
        // count: with 5 left, a block of 10 leaves 0.
        _left -= std::min<std::uint64_t>(_left, size);
        if (_left == 0) _kind = Kind::Ended;
        return ended();
    case Kind::Chunks:
        break;
    }
    try {
        std::size_t at = 0;
        while (at < size && !_framing.done()) {
            const std::uint64_t inChunk = _framing.dataLeft();
            // Zero means that the next byte is framing, which goes in singly; chunk data is
            // skipped in one step.
            if (inChunk == 0) {
                _framing.takeFraming(data[at++]);
                continue;
            }
            const std::uint64_t skipped = std::min<std::uint64_t>(inChunk, size - at);
            _framing.takeData(skipped);
            at += static_cast<std::size_t>(skipped);
        }
    } catch (const BadChunkedBody&) {
        // Its framing broke: where it ends can no longer be told.
        _kind = Kind::Unknown;
        return false;
    }
    if (_framing.done()) _kind = Kind::Ended;
    return ended();
}

}  // namespace Core
}  // namespace Orvane
