#pragma once
// RequestHandlerFactory: admission and routing of every web request.
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/IPAddress.h>
#include <string>

namespace Orvane {
namespace Core {

class WebEnvironment;

/// The handler classes a request can be given.
enum class Route {
    NotFound,
    Forbidden,
    WebDAV,
    Entry,
    UI,
    Core,
    Upload,
    App,
    P2P,
    WebDAVFile,
    FavIcon,
    AppleIcon,
    Download,
    Audio,
    Dyn,
    Mobile,
    Guest,
    DynLogin,
    Robots,
    AppEx
};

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

/// The route table alone, for a target that passed admission.
Route routeTarget(const std::string& target);

/// The target with the values of the query fields "th", "ts", "key" and
/// "password" shown as "***", for log lines.
std::string maskedTarget(const std::string& target);

/// Creates the handler for each request (see admitRequest).
class RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    /// A new handler object; never null.
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;
};

}  // namespace Core
}  // namespace Orvane
