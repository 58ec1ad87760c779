#pragma once
// WebDAVOptionsRequest: answers 200 with the WebDAV class ("DAV: 1,2") and the methods served.
#include "WebDAVRequest.h"

namespace Orvane {
namespace Core {

/// OPTIONS: answers 200 with the WebDAV class ("DAV: 1,2") and the methods served there
/// ("Allow": webDAVAllowHeader, the writing ones only where writing is allowed).
class WebDAVOptionsRequest : public WebDAVRequest {
public:
    /// `allowWrite`: whether the writing methods may run on the resource.
    explicit WebDAVOptionsRequest(bool allowWrite);

    /// Reads nothing; true.
    bool parseRequest(Poco::Net::HTTPServerRequest& request) override;
    bool processRequest(Poco::Net::HTTPServerRequest& request,
                        Poco::Net::HTTPServerResponse& response, const std::string& resourcePath,
                        const std::string& baseHref, const std::string& destinationPath) override;

private:
    const bool _allowWrite;
};

}  // namespace Core
}  // namespace Orvane
