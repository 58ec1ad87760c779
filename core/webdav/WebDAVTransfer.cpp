#include "WebDAVTransfer.h"

#include "WebDAVSupport.h"

#include "orvane/util/PathContainment.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <cerrno>
#include <cstdio>

namespace Orvane {
namespace Core {

namespace {

std::string withoutFinalSeparator(const std::string& path)
{
    std::string result = path;
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

}  // namespace

void copyWebDAVResource(const std::string& source, const std::string& destination)
{
    Poco::File from(source);
    if (from.isDirectory()) {
        Poco::File(destination).createDirectory();
        for (Poco::DirectoryIterator it(source), end; it != end; ++it)
            copyWebDAVResource(it->path(), destination + "/" + it.name());
    } else {
        from.copyTo(destination);
    }
}

void transferWebDAVResource(Poco::Net::HTTPServerRequest& request,
                            Poco::Net::HTTPServerResponse& response, const std::string& source,
                            const std::string& destination, bool move, const std::string& className)
{
    typedef Poco::Net::HTTPResponse R;
    runWebDAVOr403(className, source, response, [&] {
        if (source.empty()) throw Poco::InvalidArgumentException("no source named");
        Poco::File from(source);
        if (!from.exists()) {
            sendWebDAVStatus(response, R::HTTP_FORBIDDEN);
            return;
        }
        const std::string target = withoutFinalSeparator(destination);
        if (target.empty()) throw Poco::InvalidArgumentException("no destination named");
        if (Util::isPathInside(target, source) || Util::isPathInside(source, target))
            throw Poco::InvalidArgumentException("source and destination overlap");
        Poco::File to(target);
        if (to.exists()) {
            if (Poco::icompare(Poco::trim(request.get("Overwrite", "T")), "F") == 0) {
                sendWebDAVStatus(response, R::HTTP_PRECONDITION_FAILED);
                return;
            }
            to.remove(true);
        }
        if (!move) {
            copyWebDAVResource(source, target);
        } else if (std::rename(source.c_str(), target.c_str()) != 0) {
            if (errno != EXDEV) throw Poco::FileException("cannot move", source);
            copyWebDAVResource(source, target);
            from.remove(true);
        }
        response.setDate(Poco::File(target).getLastModified());
        sendWebDAVStatus(response, R::HTTP_CREATED);
    });
}

}  // namespace Core
}  // namespace Orvane
