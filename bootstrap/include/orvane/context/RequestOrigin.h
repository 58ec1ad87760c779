#pragma once
// Where a web request comes from, and the proof the guest logins share with the web server.

#include "orvane/message/Message.h"

#include <string>

namespace Orvane {
namespace Util {

/// True when the request was made on this computer or its local network: its key's location
/// is 100 (local), or it is not 50 (through the relay tunnel) and the field "HTTPClientIP" of
/// row "HTTPRequest" (the TCP peer's address, never the Host header) is a loopback or
/// site-local address. False for a null message, a missing or unparsable address.
bool isLocalRequest(const Data::MessagePtr& message);

/// The guest cookie token: 8 ASCII letters and digits drawn once per process from the
/// cryptographic random source. The guest logins put it into "AUTH_COOKIE_TOKEN"; the web
/// server's reply writer accepts it beside the session security token. Any thread.
const std::string& guestCookieToken();

}  // namespace Util
}  // namespace Orvane
