/*
 * Turns a request's method name into a method object and runs it. parseRequest looks the name up,
 * makes the object and lets it parse the request; the caller then passes the object to
 * processRequest with the resolved paths. The makers and kWebDAVMethods come from the same list,
 * so one index fits both.
 */
#include "WebDAVProcessor.h"

#include "WebDAVMethodTable.h"
#include "WebDAVMethods.h"
#include "WebDAVOptionsRequest.h"
#include "WebDAVPutRequest.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace Core {

namespace {

template <class Object>
WebDAVRequest* make(bool)
{
    return new Object;
}

template <>
WebDAVRequest* make<WebDAVOptionsRequest>(bool allowWrite)
{
    return new WebDAVOptionsRequest(allowWrite);
}

// Keeps a slot for the methods without an object, so that the indexes stay aligned; FileRoad is
// only declared and could not be created.
template <>
WebDAVRequest* make<FileRoad>(bool)
{
    return nullptr;
}

/// The makers of the method objects, entry for entry of kWebDAVMethods.
WebDAVRequest* (*const kMakers[])(bool allowWrite) = {
#define ORVANE_WEBDAV_MAKER(NAME, WRITES, OBJECT) make<OBJECT>,
    ORVANE_WEBDAV_METHODS(ORVANE_WEBDAV_MAKER)
#undef ORVANE_WEBDAV_MAKER
};

}  // namespace

WebDAVProcessor::WebDAVProcessor(bool allowWrite) : _allowWrite(allowWrite) {}

WebDAVProcessor::~WebDAVProcessor() = default;

boost::shared_ptr<WebDAVRequest> WebDAVProcessor::parseRequest(
    Poco::Net::HTTPServerRequest& request)
{
    boost::shared_ptr<WebDAVRequest> object;
    const WebDAVMethod* method = findWebDAVMethod(request.getMethod());
    // Null covers an unlisted method, one left to the file road and a write that is not allowed; a
    // failed parse below gives null too.
    if (!method || !method->road || (method->writes && !_allowWrite)) return object;
    // The entry's distance from the table's start is its index, 4 for PUT. The road test above
    // rules out a null maker result.
    object.reset(kMakers[method - kWebDAVMethods](_allowWrite));
    if (!object->parseRequest(request)) object.reset();
    return object;
}

bool WebDAVProcessor::processRequest(const boost::shared_ptr<WebDAVRequest>& method,
                                     Poco::Net::HTTPServerRequest& request,
                                     Poco::Net::HTTPServerResponse& response,
                                     const std::string& resourcePath, const std::string& baseHref,
                                     const std::string& destinationPath)
{
    // Throws on null, so the result of parseRequest has to be tested before it is passed here.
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
