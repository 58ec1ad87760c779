/*
 * Decides a request's route through ordered checks, the first refusal ending the decision. The
 * address checks precede routing, so a refused client never learns whether a path exists.
 */
#include "RequestAdmission.h"

#include "RequestTarget.h"

#include "WebDAVMethodTable.h"
#include "WebEnvironment.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Core {

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

Admission admitRequest(const std::string& method, const std::string& target,
                       const Poco::Net::IPAddress& client, const WebEnvironment& environment)
{
    Admission a;
    try {
        Poco::URI uri(target);
        (void)uri.getPath();
        (void)uri.getQuery();
    } catch (const Poco::Exception&) {
        a.route = Route::NotFound;
        return a;
    }
    // A bare prefix test: "/p2pfts" matches as well. It skips only the access level; the IP list
    // below still applies.
    const bool peer = startsWith(target, "/p2p");
    if (!peer) {
        const int level = environment.httpAccessLevel();
        // Level 0 refuses even loopback clients, level 1 admits loopback alone, and other values
        // pass.
        if (level == 0 || (level == 1 && !client.isLoopback())) {
            a.route = Route::Forbidden;
            return a;
        }
    }
    if (!client.isLoopback() && environment.isIPBlocked(client)) {
        a.route = Route::Forbidden;
        a.blocked = true;
        return a;
    }
    // Set before routing, so a request without a route is both `admitted` and `noRoute`.
    a.admitted = true;
    if (isWebDAVRoadMethod(method)) {
        a.route = Route::WebDAV;
        return a;
    }
    a.route = routeTarget(target);
    a.noRoute = a.route == Route::NotFound;
    return a;
}

}  // namespace Core
}  // namespace Orvane
