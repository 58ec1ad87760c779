/*
 * Translates a frame's length, channel and operation to and from the header at the front of its
 * own buffer. The body bytes are left alone here, so callers fill or read them separately.
 */
#include "tunnel_message.h"

#include "orvane/message/RawData.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace Core {

tunnel_message::tunnel_message() : m_data(), m_body_length(0), m_operation(kUnset) {}

void tunnel_message::set_body_length(std::size_t length)
{
    // Compares before narrowing, so a length of 4294967297 becomes 20000 and not 1.
    m_body_length = static_cast<Poco::UInt32>(length > max_body_length ? max_body_length : length);
}

void tunnel_message::encode_header()
{
    Data::RawData header(m_data, header_length, false);
    header.writeData(static_cast<unsigned long long>(m_body_length));
    header.writeData(m_channel);
    poco_assert(m_operation != -1);
    header.writeData(static_cast<int>(m_operation));
}

bool tunnel_message::decode_header()
{
    Data::RawData header(m_data, header_length, false);
    unsigned long long length = 0;
    if (!header.readData(length)) return false;
    const Poco::UInt32 low = static_cast<Poco::UInt32>(length & 0xFFFFFFFFull);
    if (low > max_body_length) {
        m_body_length = 0;
        return false;
    }
    m_body_length = low;
    Poco::UUID channel;
    int operation = 0;
    // Both values are read into locals first, so a failed read changes neither member.
    if (!header.readData(channel) || !header.readData(operation)) return false;
    m_channel = channel;
    m_operation = operation;
    return true;
}

}  // namespace Core
}  // namespace Orvane
