/*
 * Answers COPY by handing the whole exchange to transferWebDAVResource, which also serves MOVE;
 * the false argument marks the copy, and true is returned whatever the transfer answered.
 */
#include "WebDAVMethods.h"

#include "WebDAVTransfer.h"

namespace Orvane {
namespace Core {

bool WebDAVCopyRequest::processRequest(Poco::Net::HTTPServerRequest& request,
                                       Poco::Net::HTTPServerResponse& response,
                                       const std::string& resourcePath, const std::string&,
                                       const std::string& destinationPath)
{
    transferWebDAVResource(request, response, resourcePath, destinationPath, false,
                           "Orvane::Core::WebDAVCopyRequest::processRequest");
    return true;
}

}  // namespace Core
}  // namespace Orvane
