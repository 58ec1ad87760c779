/*
 * Answers MKCOL by creating the folder and then asking the disk whether it is there. Unlike DELETE
 * and LOCK it catches exceptions itself, and each path that ends in a throw is traced and refused
 * with 403.
 */
#include "WebDAVMethods.h"

#include "WebDAVSupport.h"

#include "orvane/platform/FileModes.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

namespace Orvane {
namespace Core {

namespace {
const std::string MKCOL_CLASS_NAME = "Orvane::Core::WebDAVMkcolRequest::processRequest";
}

bool WebDAVMkcolRequest::processRequest(Poco::Net::HTTPServerRequest&,
                                        Poco::Net::HTTPServerResponse& response,
                                        const std::string& resourcePath, const std::string&,
                                        const std::string&)
{
    typedef Poco::Net::HTTPResponse R;
    try {
        if (resourcePath.empty()) throw Poco::InvalidArgumentException("no folder named");
        Poco::File folder(resourcePath);
        // Must come before createDirectories, which accepts an existing folder silently, so that
        // the conflict could no longer be told from a success.
        if (folder.exists()) {
            webDAVTrace(MKCOL_CLASS_NAME + " " + resourcePath +
                        " already exists, sending HTTP_CONFLICT");
            sendWebDAVStatus(response, R::HTTP_CONFLICT, false);
            return true;
        }
        folder.createDirectories();
        // Names only the last folder; parents created on the way are not passed to it.
        Util::setCustomPermissions(resourcePath, false);
        if (folder.exists()) {
            webDAVTrace(MKCOL_CLASS_NAME + " " + resourcePath +
                        " Created OK, sending HTTP_CREATED");
            response.setDate(folder.getLastModified());
            sendWebDAVStatus(response, R::HTTP_CREATED, false);
        } else {
            webDAVTrace(MKCOL_CLASS_NAME + " " + resourcePath +
                        " unable to create, sending HTTP_FORBIDDEN");
            sendWebDAVStatus(response, R::HTTP_FORBIDDEN, false);
        }
    } catch (const Poco::Exception& e) {
        webDAVTrace("Exception " + MKCOL_CLASS_NAME + " for " + resourcePath + " " +
                    e.displayText());
        // A throw may come after the answer has gone out, and a second status must not follow the
        // first.
        if (!response.sent()) sendWebDAVStatus(response, R::HTTP_FORBIDDEN, false);
    } catch (...) {
        webDAVTrace("Unknown Exception " + MKCOL_CLASS_NAME);
        if (!response.sent()) sendWebDAVStatus(response, R::HTTP_FORBIDDEN, false);
    }
    return true;
}

}  // namespace Core
}  // namespace Orvane
