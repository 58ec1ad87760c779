#include "WebDAVMethods.h"

#include "WebDAVSupport.h"

namespace Orvane {
namespace Core {

bool WebDAVProppatchRequest::processRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response,
                                            const std::string&, const std::string&,
                                            const std::string&)
{
    // No property is stored, but the body is held to the same limits as every XML body.
    std::string body;
    if (!readWebDAVXmlBody(request, response, body)) return true;
    sendWebDAVStatus(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
    return true;
}

}  // namespace Core
}  // namespace Orvane
