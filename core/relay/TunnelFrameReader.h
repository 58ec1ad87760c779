#pragma once
// TunnelFrameReader: cuts the byte stream of a relay tunnel into frames.

#include "tunnel_message.h"

#include <cstddef>
#include <functional>

namespace Orvane {
namespace Core {

/// Reads a tunnel's stream as its receiving end does: exactly header_length header bytes,
/// decode_header, then exactly the body length it announces. Frames of channel data, control
/// and heartbeat are handed on; a frame of any other operation is read whole and dropped. A
/// header that announces more than max_body_length bytes makes the stream unreadable: no body
/// is read and the reader takes nothing more. The reader holds one frame at a time: a frame's
/// buffer is allocated when its first byte arrives, and taken again for the next frame when
/// the handler kept no reference to it. One thread at a time.
class TunnelFrameReader {
public:
    /// Called with each frame as it is completed.
    typedef std::function<void(const tunnel_message_ptr&)> FrameHandler;

    TunnelFrameReader();
    TunnelFrameReader(const TunnelFrameReader&) = delete;
    TunnelFrameReader& operator=(const TunnelFrameReader&) = delete;

    /// Takes `size` bytes of the stream and hands each frame they complete to `handler`, in
    /// stream order. False when the stream is unreadable (from the call that met the bad
    /// header on); the frames completed before the bad header were handed on.
    bool feed(const unsigned char* bytes, std::size_t size, const FrameHandler& handler);

    /// True when no frame is partly read: the stream may end here.
    bool atFrameStart() const { return _filled == 0 && !_inBody; }

private:
    tunnel_message_ptr _frame;
    std::size_t _filled;
    bool _inBody;
    bool _failed;
};

}  // namespace Core
}  // namespace Orvane
