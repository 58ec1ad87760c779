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
    const std::string suffix = std::to_string(port);
    const std::string seedName = kLoginSeedCookie + suffix;
    const std::string hashName = kLoginHashCookie + suffix;
    const std::string userName = kLoginUserCookie + suffix;
    if (!all.has(seedName) || !all.has(hashName) || !all.has(userName)) return false;
    LoginCookies read{all.get(seedName), all.get(hashName), all.get(userName)};
    if (read.hash.empty() || read.user.empty()) return false;
    cookies = std::move(read);
    return true;
}

bool readLinkCredentials(const std::string& uri, LinkCredentials& fields)
{
    LinkCredentials read;
    try {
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
