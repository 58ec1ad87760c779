// libFuzzer target: the reading of what a request head offers as proof of its sender, the
// login cookies of the "Cookie" headers and the fields "tu", "ts", "th" of an authenticated
// link in the target's query.
//
// The first byte chooses the HTTP port whose cookies are read; the rest is a request head.
// Neither reading throws; what they accept is whole (no empty hash, user or link field) and no
// larger than the head it came from; login cookies are read only from "Cookie" fields that
// name all three cookies of that port.

#include "LoginCredentials.h"
#include "support/FuzzWebEnvironment.h"

#include <Poco/Net/NetException.h>
#include <Poco/String.h>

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
    if (!read) {
        if (!cookies.seed.empty() || !cookies.hash.empty() || !cookies.user.empty()) std::abort();
        return 0;
    }
    if (cookies.hash.empty() || cookies.user.empty()) std::abort();
    if (cookies.seed.size() + cookies.hash.size() + cookies.user.size() > head.size()) std::abort();
    // What was read came from "Cookie" fields (as the head reader gave them) that name the
    // three cookies of that port (names compare without regard to case).
    std::string fields;
    for (const auto& field : request)
        if (Poco::icompare(field.first, "Cookie") == 0)
            fields += Poco::toLower(field.second) + "\n";
    const std::string suffix = std::to_string(port);
    for (const char* stem : {Orvane::Core::kLoginSeedCookie, Orvane::Core::kLoginHashCookie,
                             Orvane::Core::kLoginUserCookie}) {
        if (fields.find(stem + suffix) == std::string::npos) std::abort();
    }
    return 0;
}
