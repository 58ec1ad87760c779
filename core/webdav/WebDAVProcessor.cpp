#include "WebDAVProcessor.h"

#include "WebDAVMethodTable.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace Core {

WebDAVProcessor::WebDAVProcessor(bool allowWrite) : _allowWrite(allowWrite) {}

WebDAVProcessor::~WebDAVProcessor() = default;

boost::shared_ptr<WebDAVRequest> WebDAVProcessor::parseRequest(
    Poco::Net::HTTPServerRequest& request)
{
    boost::shared_ptr<WebDAVRequest> object;
    const WebDAVMethod* method = findWebDAVMethod(request.getMethod());
    if (!method || !method->make || (method->writes && !_allowWrite)) return object;
    object.reset(method->make(_allowWrite));
    if (!object->parseRequest(request)) object.reset();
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
    const WebDAVMethod* entry = findWebDAVMethod(method);
    return entry && entry->writes;
}

}  // namespace Core
}  // namespace Orvane
