#include "RequestHandlerFactory.h"

#include "RequestHandlers.h"
#include "WebEnvironment.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>

namespace Orvane {
namespace Core {

namespace {

/// The "Web" logger, looked up once (every request asks it whether it traces) instead of under
/// POCO's global lock at each request. Its own reference keeps it valid to the process's end.
Poco::Logger& keptWebLog()
{
    static Poco::AutoPtr<Poco::Logger> kept(&Poco::Logger::get("Web"), true);
    return *kept;
}

}  // namespace

Poco::Net::HTTPRequestHandler* RequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request)
{
    const std::string& target = request.getURI();
    const Poco::Net::IPAddress client = request.clientAddress().host();
    const Admission a =
        admitRequest(request.getMethod(), target, client, *WebEnvironment::current());
    Poco::Logger& log = keptWebLog();
    if (a.blocked)
        log.warning("HTTP request from blocked IP address. Ignoring: " + client.toString());
    if (a.admitted && log.trace())
        log.trace("HTTP Request [" + client.toString() + "] [" + request.getMethod() + "] [" +
                  maskedTarget(target) + "]");
    if (a.noRoute) log.error("URL Handler not found for " + maskedTarget(target));
    return makeHandler(a.route);
}

}  // namespace Core
}  // namespace Orvane
