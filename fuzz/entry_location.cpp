// libFuzzer target: where "/" sends a browser, read from the request's "X-Forwarded-For".
//
// The first byte chooses the known public and private addresses, the redirect setting and
// HTTPS; the rest is a request head. The reading never throws, and the location is the start
// page, on the private address only when the first "X-Forwarded-For" is exactly the public
// one: nothing else of the request reaches it.

#include "EntryLocation.h"
#include "support/FuzzWebEnvironment.h"

#include <Poco/Net/NetException.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    Orvane::Fuzz::FuzzWebEnvironment environment;
    const char* const publicIPs[] = {"", "203.0.113.4"};
    const char* const privateIPs[] = {"", "127.0.0.1", "192.168.1.5", "192.168.1.5"};
    environment.publicIP = publicIPs[data[0] & 1];
    environment.privateIP = privateIPs[(data[0] >> 1) & 3];
    environment.lanRedirect = (data[0] & 8) != 0;
    environment.https = (data[0] & 16) != 0;
    environment.port = 10001;

    const std::string head(reinterpret_cast<const char*>(data) + 1, size - 1);
    Orvane::Fuzz::HeadOnlyRequest request;
    if (!request.readHead(head)) {
        return 0;
    }
    std::string location;
    try {
        location = Orvane::Core::entryLocation(request, environment);
    } catch (...) {
        std::abort();
    }
    const std::string page = "/ui/core/index.html";
    const std::string lan = std::string(environment.https ? "https" : "http") +
                            "://192.168.1.5:10001" + page;
    const bool fromPublic = !environment.publicIP.empty() && request.has("X-Forwarded-For") &&
                            request.get("X-Forwarded-For") == environment.publicIP;
    const bool toLAN = fromPublic && environment.lanRedirect &&
                       environment.privateIP == "192.168.1.5";
    if (location != (toLAN ? lan : page)) std::abort();
    return 0;
}
