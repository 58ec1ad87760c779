#pragma once
// ErrorPages: the web server's three error answers (403, 404, 500), shared by the request
// handlers of core/web and the file and interface answers of core/files.

#include <string>

namespace Poco {
namespace Net {
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace Orvane {
namespace Core {

/// Each writes the complete answer: the status with its reason, the content type "text/html",
/// the headers without a content length, and the XHTML page. The caller sends nothing after.
class ErrorPages {
public:
    /// The 403 page ("Web Access Forbidden").
    static void send403(Poco::Net::HTTPServerResponse& response);
    /// The 404 page; `message` (escaped) replaces "PAGE NOT FOUND" when it is not empty.
    static void send404(Poco::Net::HTTPServerResponse& response, const std::string& message);
    /// The 500 page.
    static void send500(Poco::Net::HTTPServerResponse& response);
};

}  // namespace Core
}  // namespace Orvane
