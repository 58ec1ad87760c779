#pragma once
// tunnel_message: one frame of the relay tunnel in memory, its 28-byte header and its body.

#include <Poco/Types.h>
#include <Poco/UUID.h>
#include <boost/shared_ptr.hpp>

#include <cstddef>

namespace Orvane {
namespace Core {

/// A frame: a header of header_length bytes (body length as an unsigned 64-bit number with
/// its upper half 0, the channel's UUID in its 16-byte binary form, the operation as a signed
/// 32-bit number; numbers little-endian) followed by at most max_body_length body bytes. The
/// buffer is allocated with the object, so that the bytes a socket reads into it are the
/// bytes later queued and written. Always held through a tunnel_message_ptr; one thread at a
/// time.
class tunnel_message {
public:
    static constexpr std::size_t header_length = 28;
    static constexpr std::size_t max_body_length = 20000;

    /// Operations. Channel data: the body is a relayed connection's bytes. Control: the body
    /// is a flattened Message (TunnelControl). Heartbeat: no body, on the control channel.
    static constexpr Poco::Int32 kChannelData = 0;
    static constexpr Poco::Int32 kControl = 1;
    static constexpr Poco::Int32 kHeartbeat = 2;
    /// The operation of a frame that was never given one; such a frame is never written.
    static constexpr Poco::Int32 kUnset = -1;

    /// The null channel (the control channel), body length 0, operation kUnset.
    tunnel_message();
    tunnel_message(const tunnel_message&) = delete;
    tunnel_message& operator=(const tunnel_message&) = delete;

    /// The first header byte.
    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    /// The first body byte (data() + header_length).
    unsigned char* body() { return m_data + header_length; }
    const unsigned char* body() const { return m_data + header_length; }
    /// header_length + body length: the bytes to write for this frame.
    std::size_t length() const { return header_length + m_body_length; }

    Poco::UInt32 body_length() const { return m_body_length; }
    /// Stores `length`, or max_body_length when `length` is above it.
    void set_body_length(std::size_t length);

    const Poco::UUID& channel() const { return m_channel; }
    void set_channel(const Poco::UUID& channel) { m_channel = channel; }

    Poco::Int32 operation() const { return m_operation; }
    void set_operation(Poco::Int32 operation) { m_operation = operation; }

    /// Writes the body length, the channel and the operation into the header bytes. A frame
    /// whose operation is kUnset raises Poco::AssertionViolationException
    /// ("m_operation != -1") before the operation is written.
    void encode_header();

    /// Reads the three fields back from the header bytes: the low 32 bits of the length (the
    /// upper ones are ignored), the channel, the operation. A length above max_body_length
    /// sets the body length to 0, leaves channel and operation as they were and gives false.
    bool decode_header();

private:
    unsigned char m_data[header_length + max_body_length];
    Poco::UUID m_channel;
    Poco::UInt32 m_body_length;
    Poco::Int32 m_operation;
};

/// The shared handle through which frames are read, queued and written.
typedef boost::shared_ptr<tunnel_message> tunnel_message_ptr;

}  // namespace Core
}  // namespace Orvane
