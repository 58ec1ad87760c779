/*
 * Answers MOVE by handing the whole exchange to transferWebDAVResource, which also serves COPY;
 * the true argument marks the move, and true is returned whatever the transfer answered.
 */
#include "WebDAVMethods.h"

#include "WebDAVTransfer.h"

namespace Orvane {
namespace Core {

bool WebDAVMoveRequest::processRequest(Poco::Net::HTTPServerRequest& request,
                                       Poco::Net::HTTPServerResponse& response,
                                       const std::string& resourcePath, const std::string&,
                                       const std::string& destinationPath)
{
    transferWebDAVResource(request, response, resourcePath, destinationPath, true,
                           "Orvane::Core::WebDAVMoveRequest::processRequest");
    return true;
}

}  // namespace Core
}  // namespace Orvane
