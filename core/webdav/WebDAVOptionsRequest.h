#pragma once
// WebDAVOptionsRequest: answers 200 with the WebDAV class ("DAV: 1,2") and the methods served.
#include "WebDAVRequest.h"

namespace Orvane {
namespace Core {

/// OPTIONS: answers 200 with the WebDAV class ("DAV: 1,2") and the methods served.
class WebDAVOptionsRequest : public WebDAVRequest {
public:
    /// Reads nothing; true.
    bool parseRequest(Poco::Net::HTTPServerRequest& request) override;
    bool processRequest(Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response, const std::string& resourcePath,
                        const std::string& baseHref, const std::string& destinationPath) override;
};

}  // namespace Core
}  // namespace Orvane
