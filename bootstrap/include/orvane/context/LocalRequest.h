#pragma once
// Whether a web request comes from this computer or its local network.

#include "orvane/message/Message.h"

namespace Orvane {
namespace Util {

/// True when the request's AuthKey location is 100 (this computer), or when its location is
/// anything but 50 (a request through the relay tunnel counts as remote) and the field
/// "HTTPClientIP" of row "HTTPRequest" (the TCP peer's address) is a site-local or loopback address
/// (IPv4 10/8, 172.16/12, 192.168/16, 127/8; IPv6 fec0::/10, ::1). The Host header plays no part:
/// it is the client's to choose. A missing or unreadable address counts as remote. Never throws;
/// any thread.
bool isLocalRequest(const Data::MessagePtr& message);

}  // namespace Util
}  // namespace Orvane
