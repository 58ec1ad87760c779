#pragma once
// WebDAVRequest: the base of the WebDAV method objects.
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <string>

namespace Orvane {
namespace Core {

/// One WebDAV method run on the local file system. An object serves one request on one
/// thread: parseRequest is called once, then processRequest once. The object trusts the
/// paths it is given; the caller checks them against the allowed area first.
class WebDAVRequest {
public:
    /// The "Depth" header: depth 0, depth 1 and depth infinity.
    enum DEPTH { DEPTH_0 = 0, DEPTH_1 = 1, DEPTH_INFINITY = 2 };

    /// Depth 0.
    WebDAVRequest();
    virtual ~WebDAVRequest();
    WebDAVRequest(const WebDAVRequest&) = delete;
    WebDAVRequest& operator=(const WebDAVRequest&) = delete;

    /// Reads the "Depth" header (absent counts as "0"): "0", "1" and "infinity" set the
    /// depth, any other value leaves it as it was. Always true.
    virtual bool parseRequest(Poco::Net::HTTPServerRequest& request);

    /// Runs the method and sends the whole answer (response.send() once). `resourcePath`
    /// is the native path of the resource ("" for the top level, the list of drive roots);
    /// `baseHref` the decoded URL path under which the client sees it (ending in "/" for a
    /// folder); `destinationPath` the native path of the target of COPY and MOVE. True
    /// whenever an answer was written.
    virtual bool processRequest(Poco::Net::HTTPServerRequest& request,
                                Poco::Net::HTTPServerResponse& response,
                                const std::string& resourcePath, const std::string& baseHref,
                                const std::string& destinationPath) = 0;

    /// The depth parseRequest read.
    DEPTH getDepth() const { return depth; }

protected:
    DEPTH depth;
};

}  // namespace Core
}  // namespace Orvane
