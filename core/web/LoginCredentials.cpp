/*
 * Picks out of a request's headers and target the values that a login is proved by, without
 * judging them. Cookie headers are first split into one collection, where the three cookies of a
 * port are looked up; a link's fields go through POCO's form parser instead. Both readers fill the
 * caller's struct only after their last check.
 */
#include "LoginCredentials.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Core {

void readRequestCookies(const Poco::Net::NameValueCollection& headers,
                        Poco::Net::NameValueCollection& cookies)
{
    Poco::Net::NameValueCollection::ConstIterator it = headers.find("Cookie");
    if (it == headers.end()) return;
    // The lookup ignores case, so the first match may be "COOKIE": the run sought is then
    // "cookie", and without one nothing is added.
    const std::string spelling = it->first == "Cookie" ? "Cookie" : "cookie";
    if (it->first != spelling) {
        // The first one is spelled some other way: look for the lower-case run.
        while (it != headers.end() && it->first != spelling &&
               Poco::icompare(it->first, "Cookie") == 0)
            ++it;
    }
    while (it != headers.end() && it->first == spelling) {
        Poco::Net::MessageHeader::splitParameters(it->second.begin(), it->second.end(), cookies);
        ++it;
    }
}

bool readLoginCookies(const Poco::Net::NameValueCollection& headers, int port,
                      LoginCookies& cookies)
{
    Poco::Net::NameValueCollection all;
    readRequestCookies(headers, all);
    // Browsers do not keep cookies apart by port, so the name does: 8080 gives
    // "orvane-login-seed-8080".
    const std::string suffix = std::to_string(port);
    // Each found once; the first of a repeated name counts, as NameValueCollection::get reads.
    const auto seed = all.find(kLoginSeedCookie + suffix);
    const auto hash = all.find(kLoginHashCookie + suffix);
    const auto user = all.find(kLoginUserCookie + suffix);
    if (seed == all.end() || hash == all.end() || user == all.end()) return false;
    if (hash->second.empty() || user->second.empty()) return false;
    cookies = LoginCookies{seed->second, hash->second, user->second};
    return true;
}

bool readLinkCredentials(const std::string& uri, LinkCredentials& fields)
{
    LinkCredentials read;
    try {
        // Only the query matters to the form, so the path is arbitrary. It is passed still
        // encoded: "tu=a%26b" gives "a&b", where decoding it earlier would split the field at "&".
        Poco::Net::HTTPRequest form("GET", "/form?" + Poco::URI(uri).getRawQuery());
        const Poco::Net::HTMLForm query(form);
        read.user = query.get("tu", "");
        read.seed = query.get("ts", "");
        read.hash = query.get("th", "");
    } catch (const Poco::Exception&) {
        return false;
    }
    if (read.user.empty() || read.seed.empty() || read.hash.empty()) return false;
    fields = std::move(read);
    return true;
}

}  // namespace Core
}  // namespace Orvane
