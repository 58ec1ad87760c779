/*
 * Runs a two-state machine over chunks of any size: _inBody chooses whether arriving bytes fill
 * the frame's header or its body, and _filled counts how many bytes of that part are already
 * there. Both survive between calls to feed, so a frame may be split at any byte and one call may
 * complete several. A frame whose header announces no body is complete as soon as that header
 * decodes.
 */
#include "TunnelFrameReader.h"

#include <algorithm>
#include <cstring>

namespace Orvane {
namespace Core {

namespace {

bool isKnownOperation(Poco::Int32 operation)
{
    return operation == tunnel_message::kChannelData || operation == tunnel_message::kControl ||
           operation == tunnel_message::kHeartbeat;
}

}  // namespace

TunnelFrameReader::TunnelFrameReader() : _filled(0), _inBody(false), _failed(false) {}

bool TunnelFrameReader::feed(const unsigned char* bytes, std::size_t size,
                             const FrameHandler& handler)
{
    while (!_failed && size > 0) {
        if (!_frame) _frame.reset(new tunnel_message);
        unsigned char* target = _inBody ? _frame->body() : _frame->data();
        const std::size_t wanted = _inBody
                                       ? _frame->body_length()
                                       : static_cast<std::size_t>(tunnel_message::header_length);
        // Stops at the end of the current part: with a 10-byte body, 4 bytes filled and 9
        // arriving, 6 are copied and the other 3 begin the next header.
        const std::size_t take = std::min(size, wanted - _filled);
        std::memcpy(target + _filled, bytes, take);
        _filled += take;
        bytes += take;
        size -= take;
        if (_filled < wanted) break;

        _filled = 0;
        if (!_inBody) {
            if (!_frame->decode_header()) {
                _failed = true;
                break;
            }
            _inBody = _frame->body_length() > 0;
        } else {
            _inBody = false;
        }
        if (_inBody) continue;
        if (isKnownOperation(_frame->operation())) {
            handler(_frame);
            if (_frame.use_count() > 1) _frame.reset();
        }
        // Unless the handler kept the frame, its buffer takes the next one; a frame of another
        // operation was read whole and is dropped so.
    }
    return !_failed;
}

}  // namespace Core
}  // namespace Orvane
