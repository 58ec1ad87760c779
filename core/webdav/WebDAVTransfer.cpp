#include "WebDAVTransfer.h"

#include "WebDAVSupport.h"

#include "orvane/message/FileReplace.h"
#include "orvane/platform/FileCopy.h"
#include "orvane/util/PathContainment.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace Orvane {
namespace Core {

namespace {

std::string withoutFinalSeparator(const std::string& path)
{
    std::string result = path;
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

/// Gives the copy the source's permissions within those the new file was given, its read
/// bits reaching to the execute bits, as a copy made with cp has.
void keepPermissions(const std::string& source, const std::string& copy)
{
    struct stat from;
    struct stat to;
    if (::stat(source.c_str(), &from) != 0 || ::stat(copy.c_str(), &to) != 0) return;
    const mode_t allowed = (to.st_mode & 0777) | ((to.st_mode & 0444) >> 2);
    ::chmod(copy.c_str(), from.st_mode & allowed);
}

/// Copies the file whole or not at all. (Poco::File::copyTo reports a copy that a size limit
/// cut short as done, and a full disk at times under another error.)
void copyFile(const std::string& source, const std::string& destination)
{
    int syncError = 0;
    const bool copied = Util::replaceFile(
        destination,
        [&](const std::string& temporary) {
        Platform::copyFileContent(source, temporary);
        keepPermissions(source, temporary);
        return true;
        },
        false, &syncError);
    if (!copied) throw Poco::WriteFileException("cannot copy", destination, syncError);
}

/// copyWebDAVResource, or, when it fails, nothing new at `destination`: what the copy made
/// there is removed; a file it was to replace stays as it was.
void copyWholeOrNothing(const std::string& source, const std::string& destination)
{
    const bool existed = Poco::File(destination).exists();
    try {
        copyWebDAVResource(source, destination);
    } catch (...) {
        try {
            Poco::File made(destination);
            if (!existed && made.exists()) made.remove(true);
        } catch (const Poco::Exception& e) {
            webDAVTrace("Cannot remove the incomplete copy " + destination + " " + e.displayText());
        }
        throw;
    }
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
        copyFile(source, destination);
    }
}

void transferWebDAVResource(Poco::Net::HTTPServerRequest& request,
                            Poco::Net::HTTPServerResponse& response, const std::string& source,
                            const std::string& destination, bool move, const std::string& className)
{
    typedef Poco::Net::HTTPResponse R;
    runWebDAVOrRefuse(className, source, response, [&] {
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
            // A file onto a file is replaced whole or not at all by the copy or the rename.
            if (to.isDirectory() || from.isDirectory()) to.remove(true);
        }
        if (!move) {
            copyWholeOrNothing(source, target);
        } else if (std::rename(source.c_str(), target.c_str()) != 0) {
            if (errno != EXDEV) throw Poco::FileException("cannot move", source);
            copyWholeOrNothing(source, target);
            from.remove(true);
        }
        response.setDate(Poco::File(target).getLastModified());
        sendWebDAVStatus(response, R::HTTP_CREATED);
    });
}

}  // namespace Core
}  // namespace Orvane
