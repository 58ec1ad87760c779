#pragma once
// LoginCredentials: what a request offers as proof of who sends it, read from its head alone
// (the login cookies and the authenticated-link fields); whether the proof holds is decided
// by the caller, which knows the session.
#include <Poco/Net/NameValueCollection.h>
#include <string>

namespace Orvane {
namespace Core {

/// The name and value pairs of the "Cookie" headers among `headers` (a request is one), the
/// run spelled like the first one found ("Cookie", else "cookie"); each value is split at ";"
/// (quoted parts kept whole, quotes removed). Never throws on what a client sends.
void readRequestCookies(const Poco::Net::NameValueCollection& headers,
                        Poco::Net::NameValueCollection& cookies);

/// The stems of the login cookies' names; the server's HTTP port follows each.
constexpr const char* kLoginSeedCookie = "orvane-login-seed-";
constexpr const char* kLoginHashCookie = "orvane-login-hash-";
constexpr const char* kLoginUserCookie = "orvane-login-user-";

/// The three login cookies of the server on one HTTP port.
struct LoginCookies {
    std::string seed;
    std::string hash;
    std::string user;
};

/// Reads the login cookies of `port` (kLoginSeedCookie, kLoginHashCookie, kLoginUserCookie +
/// `port`) from the cookies of `headers`. False, `cookies` unchanged, when one of them is missing
/// or the hash or the user is empty (the seed may be). Never throws.
bool readLoginCookies(const Poco::Net::NameValueCollection& headers, int port,
                      LoginCookies& cookies);

/// The fields "tu" (user), "ts" (seed) and "th" (hash) of an authenticated link.
struct LinkCredentials {
    std::string user;
    std::string seed;
    std::string hash;
};

/// Reads "tu", "ts" and "th" from the query of `uri` (a request target as received) as an HTML
/// form reads it (percent and "+" decoded; the first of a repeated field). False, `fields`
/// unchanged, when the target or its query cannot be read or one field is missing or empty.
/// Never throws.
bool readLinkCredentials(const std::string& uri, LinkCredentials& fields);

}  // namespace Core
}  // namespace Orvane
