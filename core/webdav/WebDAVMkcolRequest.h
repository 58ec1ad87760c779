#pragma once
// WebDAVMkcolRequest: creates the folder with every missing parent (201); 409 when the path exists.
#include "WebDAVRequest.h"

namespace Orvane {
namespace Core {

/// MKCOL: creates the folder with every missing parent (201); 409 when the path exists.
class WebDAVMkcolRequest : public WebDAVRequest {
public:
    bool processRequest(Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response, const std::string& resourcePath,
                        const std::string& baseHref, const std::string& destinationPath) override;
};

}  // namespace Core
}  // namespace Orvane
