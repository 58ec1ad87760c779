#include "WebDAVPutRequest.h"

#include "WebDAVSupport.h"

#include "orvane/message/FileReplace.h"
#include "orvane/platform/FileModes.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <sstream>

namespace Orvane {
namespace Core {

namespace {
const std::string PUT_CLASS_NAME = "Orvane::Core::WebDAVPutRequest::processRequest";
}  // namespace

WebDAVPutRequest::WebDAVPutRequest() : putLength(0) {}

bool WebDAVPutRequest::processRequest(Poco::Net::HTTPServerRequest& request,
                                      Poco::Net::HTTPServerResponse& response,
                                      const std::string& resourcePath, const std::string&,
                                      const std::string&)
{
    typedef Poco::Net::HTTPResponse R;
    runWebDAVOrRefuse(PUT_CLASS_NAME, resourcePath, response, [&] {
        if (resourcePath.empty()) throw Poco::InvalidArgumentException("no file named");
        std::istringstream none;
        std::istream& body = hasWebDAVBody(request) ? request.stream() : none;
        Poco::Int64 received = 0;
        Poco::File target(resourcePath);
        if (target.exists() && target.isDirectory()) {
            sendWebDAVStatus(response, R::HTTP_FORBIDDEN, false);
            return;
        }
        // The body goes to a temporary file that replaces the target only once all of it
        // has arrived: a transfer cut short leaves the old content in place, and so does a
        // disk without room for it (answered 507), whether a write or the sync finds it.
        int syncError = 0;
        const bool stored = Util::replaceFile(
            resourcePath,
            [&](const std::string& temporary) {
            received = writeWebDAVFile(body, temporary);
            if (body.bad()) return false;
            return !request.hasContentLength() || received == request.getContentLength64();
            },
            false, &syncError);
        if (!stored)
            throw Poco::WriteFileException("the body was not stored whole (" +
                                               std::to_string(received) + " bytes read)",
                                           syncError);
        putLength = received;
        Util::setCustomPermissions(resourcePath, false);
        sendWebDAVStatus(response, R::HTTP_NO_CONTENT);
    });
    return true;
}

}  // namespace Core
}  // namespace Orvane
