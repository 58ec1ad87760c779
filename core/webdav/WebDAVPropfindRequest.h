#pragma once
// WebDAVPropfindRequest: the 207 multistatus answer for the resource and, for a folder, its visible
// children.
#include "WebDAVRequest.h"

namespace Orvane {
namespace Core {

/// PROPFIND: the 207 multistatus answer for the resource and, for a folder, its visible children.
class WebDAVPropfindRequest : public WebDAVRequest {
public:
    bool processRequest(Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response, const std::string& resourcePath,
                        const std::string& baseHref, const std::string& destinationPath) override;
};

}  // namespace Core
}  // namespace Orvane
