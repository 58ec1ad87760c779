#pragma once
// RequestHandlers: the handler classes that the request factory hands out.
#include "Routes.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <functional>

namespace Orvane {
namespace Core {

#define ORVANE_CORE_HANDLER(ROUTE, NAME, WORK)                                \
    class NAME : public Poco::Net::HTTPRequestHandler {                       \
    public:                                                                   \
        void handleRequest(Poco::Net::HTTPServerRequest& request,             \
                           Poco::Net::HTTPServerResponse& response) override; \
    };

/// One handler class per road (Routes.h).
ORVANE_ROUTES(ORVANE_CORE_HANDLER, ORVANE_CORE_HANDLER)

#undef ORVANE_CORE_HANDLER

/// Runs a handler's work inside the exception guard: an exception is logged on the root
/// logger ("Caught Poco::Exception : ...", "Caught Orvane::Exception : ...", or `name` followed
/// by "Unknown Exception caught : "); when nothing was sent yet the 500 page answers. A
/// body left unread is then drained (up to 64 KiB) so that the client reads the answer.
void runGuarded(const char* name, Poco::Net::HTTPServerRequest& request,
                Poco::Net::HTTPServerResponse& response, const std::function<void()>& work);

/// A new handler object of the route's class.
Poco::Net::HTTPRequestHandler* makeHandler(Route route);

}  // namespace Core
}  // namespace Orvane
