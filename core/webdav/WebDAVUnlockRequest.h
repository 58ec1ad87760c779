#pragma once
// WebDAVUnlockRequest: answers 204; nothing is locked, so nothing is released.
#include "WebDAVRequest.h"

namespace Orvane {
namespace Core {

/// UNLOCK: answers 204; nothing is locked, so nothing is released.
class WebDAVUnlockRequest : public WebDAVRequest {
public:
    bool processRequest(Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response, const std::string& resourcePath,
                        const std::string& baseHref, const std::string& destinationPath) override;
};

}  // namespace Core
}  // namespace Orvane
