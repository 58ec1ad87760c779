#pragma once
// WebDAVPutRequest: PUT, storing the body as the file's whole new content.
#include "WebDAVRequest.h"

#include <Poco/Types.h>

namespace Orvane {
namespace Core {

/// PUT: streams the body into a temporary file beside the target and renames it over the
/// target once the whole body has arrived (204); a folder, a body shorter than its
/// "Content-Length" or a failed write answers 403, a disk without room for the body 507, and
/// both leave the old file as it was.
class WebDAVPutRequest : public WebDAVRequest {
public:
    WebDAVPutRequest();

    bool processRequest(Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response, const std::string& resourcePath,
                        const std::string& baseHref, const std::string& destinationPath) override;

    /// The number of body bytes the last processRequest stored; 0 when nothing was stored.
    Poco::Int64 getPUTLength() const { return putLength; }

private:
    Poco::Int64 putLength;
};

}  // namespace Core
}  // namespace Orvane
