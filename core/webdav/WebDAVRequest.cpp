/*
 * Turns the "Depth" header into the value derived method objects inherit, starting at depth 0 and
 * keeping it for values it does not recognise.
 */
#include "WebDAVRequest.h"

namespace Orvane {
namespace Core {

WebDAVRequest::WebDAVRequest() : depth(DEPTH_0) {}

WebDAVRequest::~WebDAVRequest() = default;

bool WebDAVRequest::parseRequest(Poco::Net::HTTPServerRequest& request)
{
    const std::string value = request.get("Depth", "0");
    if (value == "0")
        depth = DEPTH_0;
    else if (value == "1")
        depth = DEPTH_1;
    else if (value == "infinity")
        depth = DEPTH_INFINITY;
    return true;
}

}  // namespace Core
}  // namespace Orvane
