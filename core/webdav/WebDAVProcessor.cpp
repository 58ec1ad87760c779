#include "WebDAVProcessor.h"

#include "WebDAVMethods.h"
#include "WebDAVOptionsRequest.h"
#include "WebDAVPutRequest.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace Core {

WebDAVProcessor::WebDAVProcessor(bool allowWrite) : _allowWrite(allowWrite) {}

WebDAVProcessor::~WebDAVProcessor() = default;

boost::shared_ptr<WebDAVRequest> WebDAVProcessor::parseRequest(
    Poco::Net::HTTPServerRequest& request)
{
    const std::string& method = request.getMethod();
    boost::shared_ptr<WebDAVRequest> object;
    if (method == "OPTIONS") return boost::shared_ptr<WebDAVRequest>(new WebDAVOptionsRequest);
    if (method == "PROPFIND")
        object.reset(new WebDAVPropfindRequest);
    else if (!_allowWrite)
        return object;
    else if (method == "MKCOL")
        object.reset(new WebDAVMkcolRequest);
    else if (method == "DELETE")
        object.reset(new WebDAVDeleteRequest);
    else if (method == "PUT")
        object.reset(new WebDAVPutRequest);
    else if (method == "MOVE")
        object.reset(new WebDAVMoveRequest);
    else if (method == "COPY")
        object.reset(new WebDAVCopyRequest);
    else if (method == "LOCK")
        object.reset(new WebDAVLockRequest);
    else if (method == "UNLOCK")
        object.reset(new WebDAVUnlockRequest);
    else if (method == "PROPPATCH")
        object.reset(new WebDAVProppatchRequest);
    if (object && !object->parseRequest(request)) object.reset();
    return object;
}

bool WebDAVProcessor::processRequest(const boost::shared_ptr<WebDAVRequest>& method,
                                     Poco::Net::HTTPServerRequest& request,
                                     Poco::Net::HTTPServerResponse& response,
                                     const std::string& resourcePath, const std::string& baseHref,
                                     const std::string& destinationPath)
{
    poco_check_ptr(method.get());
    return method->processRequest(request, response, resourcePath, baseHref, destinationPath);
}

bool WebDAVProcessor::isWritingMethod(const std::string& method)
{
    return method == "MKCOL" || method == "DELETE" || method == "PUT" || method == "MOVE" ||
           method == "COPY" || method == "LOCK" || method == "UNLOCK" || method == "PROPPATCH";
}

}  // namespace Core
}  // namespace Orvane
