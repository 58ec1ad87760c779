#pragma once
// What the lookup suites share: datagrams as byte texts and back.

#include "orvane/message/RawData.h"

#include <Poco/Net/SocketAddress.h>

#include <string>

namespace Orvane {
namespace Test {

/// The bytes of a datagram (empty for an empty pointer).
inline std::string bytesOf(const Data::RawDataPtr& datagram)
{
    if (!datagram) return std::string();
    return std::string(reinterpret_cast<const char*>(datagram->getRawData()),
                       static_cast<std::size_t>(datagram->getTotalBytes()));
}

/// A received datagram holding exactly `bytes`.
inline Data::RawDataPtr received(const std::string& bytes)
{
    return Data::RawDataPtr(new Data::RawData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size(), true));
}

inline Poco::Net::SocketAddress address(const std::string& host, Poco::UInt16 port)
{
    return Poco::Net::SocketAddress(host, port);
}

}  // namespace Test
}  // namespace Orvane
