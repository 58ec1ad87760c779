/*
 * Answers UNLOCK with a fixed 204: the request, its paths and its lock token go unread, so even a
 * made-up token succeeds.
 */
#include "WebDAVMethods.h"

#include "WebDAVSupport.h"

namespace Orvane {
namespace Core {

bool WebDAVUnlockRequest::processRequest(Poco::Net::HTTPServerRequest&,
                                         Poco::Net::HTTPServerResponse& response,
                                         const std::string&, const std::string&, const std::string&)
{
    sendWebDAVStatus(response, Poco::Net::HTTPResponse::HTTP_NO_CONTENT);
    return true;
}

}  // namespace Core
}  // namespace Orvane
