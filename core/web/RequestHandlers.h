#pragma once
// RequestHandlers: the handler classes that the request factory hands out.
#include "RequestHandlerFactory.h"

#include <Poco/Net/HTTPRequestHandler.h>

namespace Orvane {
namespace Core {

#define ORVANE_CORE_HANDLER(NAME)                                              \
  class NAME : public Poco::Net::HTTPRequestHandler {                          \
  public:                                                                      \
    void handleRequest(Poco::Net::HTTPServerRequest &request,                  \
                       Poco::Net::HTTPServerResponse &response) override;      \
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

/// A new handler object of the route's class.
Poco::Net::HTTPRequestHandler *makeHandler(Route route);

} // namespace Core
} // namespace Orvane
