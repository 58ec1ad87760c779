/*
 * Answers DELETE with one step run under runWebDAVOrRefuse, to which a throw from the check or
 * from the disk is left.
 */
#include "WebDAVMethods.h"

#include "WebDAVSupport.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

namespace Orvane {
namespace Core {

namespace {
const std::string CLASS_NAME = "Orvane::Core::WebDAVDeleteRequest::processRequest";
}

bool WebDAVDeleteRequest::processRequest(Poco::Net::HTTPServerRequest&,
                                         Poco::Net::HTTPServerResponse& response,
                                         const std::string& resourcePath, const std::string&,
                                         const std::string&)
{
    typedef Poco::Net::HTTPResponse R;
    runWebDAVOrRefuse(CLASS_NAME, resourcePath, response, [&] {
        // Neither the top level nor the root of the disk can be removed.
        if (resourcePath.empty() || isWebDAVDiskRoot(resourcePath))
            throw Poco::InvalidArgumentException("the top level cannot be removed");
        Poco::File file(resourcePath);
        // Poco::File::remove throws for a path that is not there, so the test lets a missing path
        // reach the 204 too. The argument true makes it remove a folder's contents as well.
        if (file.exists()) file.remove(true);
        sendWebDAVStatus(response, R::HTTP_NO_CONTENT);
    });
    return true;
}

}  // namespace Core
}  // namespace Orvane
