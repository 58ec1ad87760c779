#pragma once
// RequestAdmission: the decision whether and where a request goes, apart from any I/O.
#include "Routes.h"

#include <Poco/Net/IPAddress.h>
#include <string>

namespace Orvane {
namespace Core {

class WebEnvironment;

/// The outcome of admission: the route, and which log line it calls for.
struct Admission {
    Route route = Route::NotFound;
    bool blocked = false;   ///< refused by the IP list (warning line)
    bool admitted = false;  ///< passed the access checks (request log line)
    bool noRoute = false;   ///< no route matched ("URL Handler not found for ")
};

/// Decides a request from its method, its target as received and the TCP peer's
/// address: parse check, access level and loopback rule (peer requests exempt),
/// IP list, WebDAV methods, then the route table (byte for byte,
/// case-sensitive, prefix routes without boundary).
Admission admitRequest(const std::string& method, const std::string& target,
                       const Poco::Net::IPAddress& client, const WebEnvironment& environment);

}  // namespace Core
}  // namespace Orvane
