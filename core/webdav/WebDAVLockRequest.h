#pragma once
// WebDAVLockRequest: answers an exclusive write lock with a fresh token; nothing is recorded.
#include "WebDAVRequest.h"

namespace Orvane {
namespace Core {

/// LOCK: answers an exclusive write lock with a fresh token; nothing is recorded.
class WebDAVLockRequest : public WebDAVRequest {
public:
    bool processRequest(Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response, const std::string& resourcePath,
                        const std::string& baseHref, const std::string& destinationPath) override;
};

}  // namespace Core
}  // namespace Orvane
