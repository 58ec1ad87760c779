// libFuzzer target: the reading of what a request head offers as proof of its sender, the
// login cookies of the "Cookie" headers and the fields "tu", "ts", "th" of an authenticated
// link in the target's query.
//
// The first byte chooses the HTTP port whose cookies are read; the rest is a request head.
// Neither reading throws; what they accept is whole (no empty hash, user or link field) and no
// larger than the head it came from; the login cookies are those that the whole collection of
// the request's cookies holds.

#include "LoginCredentials.h"
#include "support/FuzzWebEnvironment.h"

#include <Poco/Net/NetException.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void checkLink(const std::string& uri)
{
    Orvane::Core::LinkCredentials link;
    bool read = false;
    try {
        read = Orvane::Core::readLinkCredentials(uri, link);
    } catch (...) {
        std::abort();
    }
    if (!read) {
        if (!link.user.empty() || !link.seed.empty() || !link.hash.empty()) std::abort();
        return;
    }
    if (link.user.empty() || link.seed.empty() || link.hash.empty()) std::abort();
    if (link.user.size() + link.seed.size() + link.hash.size() > uri.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int port = (data[0] & 1) ? 10001 : 8080;
    const std::string head(reinterpret_cast<const char*>(data) + 1, size - 1);

    Orvane::Fuzz::HeadOnlyRequest request;
    if (!request.readHead(head)) {
        checkLink(head);
        return 0;
    }
    checkLink(request.getURI());

    Orvane::Core::LoginCookies cookies;
    bool read = false;
    try {
        read = Orvane::Core::readLoginCookies(request, port, cookies);
    } catch (...) {
        std::abort();
    }
    if (read) {
        if (cookies.hash.empty() || cookies.user.empty()) std::abort();
        if (cookies.seed.size() + cookies.hash.size() + cookies.user.size() > head.size())
            std::abort();
    } else if (!cookies.seed.empty() || !cookies.hash.empty() || !cookies.user.empty()) {
        std::abort();
    }

    // The login cookies read are what the whole collection of the request's cookies holds.
    Poco::Net::NameValueCollection all;
    Orvane::Core::readRequestCookies(request, all);
    const std::string suffix = std::to_string(port);
    const std::string seed = Orvane::Core::kLoginSeedCookie + suffix;
    const std::string hash = Orvane::Core::kLoginHashCookie + suffix;
    const std::string user = Orvane::Core::kLoginUserCookie + suffix;
    const bool whole = all.has(seed) && !all.get(hash, "").empty() && !all.get(user, "").empty();
    if (whole != read) std::abort();
    if (read && (cookies.seed != all.get(seed) || cookies.hash != all.get(hash) ||
                 cookies.user != all.get(user)))
        std::abort();
    return 0;
}
