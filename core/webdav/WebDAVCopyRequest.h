#pragma once
// WebDAVCopyRequest: COPY of a file or a whole folder.
#include "WebDAVRequest.h"

namespace Orvane {
namespace Core {

/// COPY: the copy lands exactly at `destinationPath` (201). An existing destination is
/// replaced, unless the request says "Overwrite: F" (412, nothing changed). A missing
/// source, an empty destination, or a source and destination that are equal or one inside
/// the other answer 403.
class WebDAVCopyRequest : public WebDAVRequest {
public:
    bool processRequest(Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response, const std::string& resourcePath,
                        const std::string& baseHref, const std::string& destinationPath) override;
};

}  // namespace Core
}  // namespace Orvane
