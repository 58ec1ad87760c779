#pragma once
// WebDAVProppatchRequest: reads and drops the body and answers 404; no property is stored.
#include "WebDAVRequest.h"

namespace Orvane {
namespace Core {

/// PROPPATCH: reads and drops the body and answers 404; no property is stored.
class WebDAVProppatchRequest : public WebDAVRequest {
public:
    bool processRequest(Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response, const std::string& resourcePath,
                        const std::string& baseHref, const std::string& destinationPath) override;
};

}  // namespace Core
}  // namespace Orvane
