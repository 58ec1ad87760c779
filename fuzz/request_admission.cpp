// libFuzzer target: admission of a request from its method, its target as received and the
// TCP peer, under the access settings the first byte chooses.
//
// Admission never throws; a refused request is never admitted; only admitted requests are
// routed; a target the URI reader refuses is not found; a non-loopback peer is refused under
// "local only" (peer requests excepted).

#include "RequestHandlerFactory.h"
#include "support/FuzzWebEnvironment.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/URI.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using Orvane::Core::Route;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    Orvane::Fuzz::FuzzWebEnvironment environment;
    const int levels[] = {0, 1, 10, 10};
    environment.level = levels[data[0] & 3];
    environment.blocked = (data[0] & 4) != 0;
    const Poco::Net::IPAddress client((data[0] & 8) ? "127.0.0.1" : "192.0.2.7");
    const char* const methods[] = {"GET",     "POST", "PROPFIND", "MOVE",
                                   "OPTIONS", "HEAD", "LOCK",     ""};
    const std::string method = methods[(data[0] >> 4) & 7];
    const std::string target(reinterpret_cast<const char*>(data) + 1, size - 1);

    Orvane::Core::Admission a;
    try {
        a = Orvane::Core::admitRequest(method, target, client, environment);
    } catch (...) {
        std::abort();
    }
    bool parses = true;
    try {
        Poco::URI uri(target);
        (void)uri.getPath();
        (void)uri.getQuery();
    } catch (const Poco::Exception&) {
        parses = false;
    }
    if (!parses && (a.admitted || a.route != Route::NotFound)) std::abort();
    if (a.route == Route::Forbidden && a.admitted) std::abort();
    if (a.blocked && a.route != Route::Forbidden) std::abort();
    if (!a.admitted && a.route != Route::Forbidden && a.route != Route::NotFound) std::abort();
    if (a.noRoute && (!a.admitted || a.route != Route::NotFound)) std::abort();
    const bool peer = target.compare(0, 4, "/p2p") == 0;
    if (parses && !peer && !client.isLoopback() && environment.level < 10 && a.admitted)
        std::abort();
    if (parses && environment.level == 0 && !peer && a.admitted) std::abort();
    if (a.admitted && a.route == Route::WebDAV && method != "PROPFIND" && method != "MOVE" &&
        method != "OPTIONS" && method != "LOCK")
        std::abort();
    if (a.admitted) {
        try {
            (void)Orvane::Core::maskedTarget(target);
        } catch (...) {
            std::abort();
        }
    }
    return 0;
}
