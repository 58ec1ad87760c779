#pragma once
// The proof that the guest logins share with the web server's reply writer.

#include <string>

namespace Orvane {
namespace Util {

/// The guest cookie token: 8 ASCII letters and digits drawn once per process from the
/// cryptographic random source. The guest logins put it into "AUTH_COOKIE_TOKEN"; the web
/// server's reply writer accepts it beside the session security token. Any thread.
const std::string& guestCookieToken();

}  // namespace Util
}  // namespace Orvane
