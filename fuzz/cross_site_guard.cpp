// libFuzzer target: the cross-site guard's reading of "Origin", "Host", "Referer" and
// "Sec-Fetch-Site" of a request head, and of a host name alone.
//
// The first byte chooses HTTPS, the port and a configured domain; the rest is a request head.
// Neither reading throws. An Origin that is not exactly the server's own scheme, host and
// port is refused, and "Sec-Fetch-Site: cross-site" always is, but for a share page's GET or HEAD.

#include "CrossSiteGuard.h"
#include "support/FuzzWebEnvironment.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    auto environment = std::make_shared<Orvane::Fuzz::FuzzWebEnvironment>();
    environment->https = (data[0] & 1) != 0;
    environment->port = (data[0] & 2) ? 443 : 8080;
    const char* const domains[] = {"", "home.example.org", "Home.Example.org:8443", "[::1]"};
    environment->configuredDomain = domains[(data[0] >> 2) & 3];
    Orvane::Core::WebEnvironment::install(environment);

    const std::string head(reinterpret_cast<const char*>(data) + 1, size - 1);
    Orvane::Fuzz::HeadOnlyRequest request;
    if (!request.readHead(head)) {
        (void)Orvane::Core::isOwnHost(head.substr(0, 300));
        return 0;
    }
    bool refused = false;
    try {
        refused = Orvane::Core::isCrossSiteRequest(request);
        (void)Orvane::Core::isOwnHost(request.get("Host", ""));
        (void)Orvane::Core::isOwnHost(request.get("Origin", ""));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thrown: %s\n", e.what());
        std::abort();
    } catch (...) {
        std::abort();
    }
    // A share link opened from another site is a navigation that must work: only its Host counts.
    if (Orvane::Core::isShareNavigation(request)) return 0;
    if (Poco::icompare(request.get("Sec-Fetch-Site", ""), "cross-site") == 0 && !refused)
        std::abort();
    if (request.has("Origin") && !refused) {
        const std::string origin = request.get("Origin");
        const std::string scheme = environment->https ? "https://" : "http://";
        if (Poco::icompare(origin.substr(0, scheme.size()), scheme) != 0) std::abort();
    }
    return 0;
}
