#pragma once
// RequestHandlers: the handler classes that the request factory hands out.
#include "RequestHandlerFactory.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <functional>

namespace Orvane {
namespace Core {

#define ORVANE_CORE_HANDLER(NAME)                                             \
    class NAME : public Poco::Net::HTTPRequestHandler {                       \
    public:                                                                   \
        void handleRequest(Poco::Net::HTTPServerRequest& request,             \
                           Poco::Net::HTTPServerResponse& response) override; \
    };

ORVANE_CORE_HANDLER(Core404RequestHandler)
ORVANE_CORE_HANDLER(Core403RequestHandler)
ORVANE_CORE_HANDLER(CoreWebDAVRequestHandler)
ORVANE_CORE_HANDLER(CoreEntryRequestRedirect)
ORVANE_CORE_HANDLER(CoreUIRequestHandler)
ORVANE_CORE_HANDLER(CoreCoreRequestHandler)
ORVANE_CORE_HANDLER(CoreUpLoader)
ORVANE_CORE_HANDLER(CoreAppRequestHandler)
ORVANE_CORE_HANDLER(CoreP2PRequestHandler)
ORVANE_CORE_HANDLER(CoreWebDAVFileRequestHandler)
ORVANE_CORE_HANDLER(CoreFavIconLoader)
ORVANE_CORE_HANDLER(CoreAppleIconLoader)
ORVANE_CORE_HANDLER(CoreDownloader)
ORVANE_CORE_HANDLER(CoreAudio)
ORVANE_CORE_HANDLER(CoreDyn)
ORVANE_CORE_HANDLER(CoreMobileRequestRedirect)
ORVANE_CORE_HANDLER(CoreGuestRequestRedirect)
ORVANE_CORE_HANDLER(CoreDynLogin)
ORVANE_CORE_HANDLER(CoreRobotsHandler)
ORVANE_CORE_HANDLER(CoreAppEx)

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
