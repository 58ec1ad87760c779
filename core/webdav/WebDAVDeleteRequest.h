#pragma once
// WebDAVDeleteRequest: removes the file or the folder with all it holds; 204, also for a path that
// does not exist; 403 for the top level and the drive root.
#include "WebDAVRequest.h"

namespace Orvane {
namespace Core {

/// DELETE: removes the file or the folder with all it holds; 204, also for a path that does not
/// exist; 403 for the top level and the drive root.
class WebDAVDeleteRequest : public WebDAVRequest {
public:
    bool processRequest(Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response, const std::string& resourcePath,
                        const std::string& baseHref, const std::string& destinationPath) override;
};

}  // namespace Core
}  // namespace Orvane
