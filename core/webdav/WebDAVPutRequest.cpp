#include "WebDAVPutRequest.h"

#include "WebDAVSupport.h"

#include "orvane/message/FileReplace.h"
#include "orvane/platform/FileModes.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace Orvane {
namespace Core {

namespace {
const std::string PUT_CLASS_NAME = "Orvane::Core::WebDAVPutRequest::processRequest";
const std::size_t COPY_BUFFER = 245760;

/// True for the errors of a write that found no room: a full disk, a quota, a size limit.
bool isNoRoom(int code) { return code == ENOSPC || code == EDQUOT || code == EFBIG; }
}  // namespace

WebDAVPutRequest::WebDAVPutRequest() : putLength(0) {}

bool WebDAVPutRequest::processRequest(Poco::Net::HTTPServerRequest& request,
                                      Poco::Net::HTTPServerResponse& response,
                                      const std::string& resourcePath, const std::string&,
                                      const std::string&)
{
    typedef Poco::Net::HTTPResponse R;
    runWebDAVOr403(PUT_CLASS_NAME, resourcePath, response, [&] {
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
        // has arrived: a transfer cut short leaves the old content in place. A disk without
        // room for it is answered 507, the old content kept.
        int writeError = 0;
        bool stored = false;
        try {
            stored = Util::replaceFile(resourcePath, [&](const std::string& temporary) {
                // Unbuffered: each block of the copy buffer goes to the file in one write.
                std::ofstream out;
                out.rdbuf()->pubsetbuf(nullptr, 0);
                out.open(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
                if (!out) throw Poco::CreateFileException(temporary);
                std::vector<char> buffer(COPY_BUFFER);
                while (body.good()) {
                    body.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                    const std::streamsize got = body.gcount();
                    if (got <= 0) break;
                    received += got;
                    if (!out.write(buffer.data(), got)) {
                        writeError = errno;
                        return false;
                    }
                }
                out.close();
                if (!out.good()) writeError = errno;
                if (!out.good() || body.bad()) return false;
                return !request.hasContentLength() || received == request.getContentLength64();
            });
        } catch (const Poco::Exception& e) {
            if (!isNoRoom(e.code())) throw;
            writeError = e.code();
        }
        if (!stored && isNoRoom(writeError)) {
            webDAVTrace("Exception " + PUT_CLASS_NAME + " for " + resourcePath +
                        " no room left to store the body");
            sendWebDAVStatus(response, R::HTTP_INSUFFICIENT_STORAGE);
            return;
        }
        if (!stored)
            throw Poco::WriteFileException("the body was not stored whole (" +
                                           std::to_string(received) + " bytes read)");
        putLength = received;
        Util::setCustomPermissions(resourcePath, false);
        sendWebDAVStatus(response, R::HTTP_NO_CONTENT);
    });
    return true;
}

}  // namespace Core
}  // namespace Orvane
