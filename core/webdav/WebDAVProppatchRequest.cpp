#include "WebDAVMethods.h"

#include "WebDAVSupport.h"

namespace Orvane {
namespace Core {

bool WebDAVProppatchRequest::processRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response,
                                            const std::string&, const std::string&,
                                            const std::string&)
{
    discardWebDAVBody(request);
    sendWebDAVStatus(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
    return true;
}

}  // namespace Core
}  // namespace Orvane
