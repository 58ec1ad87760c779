#pragma once
// FallbackPages: the 404 and 500 pages of the file and interface handlers, until they share
// the web server's own error pages.

#include <string>

namespace Poco {
namespace Net {
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace Orvane {
namespace Core {

/// Writes the complete error answers (status, "text/html", no length, the XHTML page); the
/// caller sends nothing after them.
class FallbackPages {
public:
    /// The 404 page; `message` (escaped) replaces "PAGE NOT FOUND" when it is not empty.
    static void send404(Poco::Net::HTTPServerResponse& response, const std::string& message);
    /// The 500 page.
    static void send500(Poco::Net::HTTPServerResponse& response);
};

}  // namespace Core
}  // namespace Orvane
