/*
 * Answers OPTIONS from the write permission given at construction alone, without looking at the
 * resource or the request.
 */
#include "WebDAVOptionsRequest.h"

#include "WebDAVMethodTable.h"

namespace Orvane {
namespace Core {

WebDAVOptionsRequest::WebDAVOptionsRequest(bool allowWrite) : _allowWrite(allowWrite) {}

// True makes WebDAVProcessor::parseRequest keep the object; false would drop it.
bool WebDAVOptionsRequest::parseRequest(Poco::Net::HTTPServerRequest&) { return true; }

bool WebDAVOptionsRequest::processRequest(Poco::Net::HTTPServerRequest&,
                                          Poco::Net::HTTPServerResponse& response,
                                          const std::string&, const std::string&,
                                          const std::string&)
{
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
    response.add("DAV", "1,2");
    response.add("Allow", webDAVAllowHeader(_allowWrite));
    response.add("MS-Author-Via", "DAV");
    response.add("Accept-Ranges", "bytes");
    // Tells the client that no body follows. The headers must all be set before send(), which
    // writes them out.
    response.setContentLength(0);
    response.send();
    return true;
}

}  // namespace Core
}  // namespace Orvane
