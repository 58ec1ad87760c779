#include "ExpandZip.h"

#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace Orvane {
namespace Core {

namespace {

const char* const CONTEXT = "Orvane::Core::expandZip";
const std::size_t COPY_BUFFER = 8192;

Poco::Logger& logger() { return Poco::Logger::get("CoreHTTPHandlers"); }

/// A failure that the Part's log calls unknown (an archive that does not open, a missing
/// entry).
struct ExpansionFailed {};

/// Creates `folder` with its parents when it does not exist; logs when it still does not.
void makeFolder(const std::string& folder)
{
    if (folder.empty()) return;
    Poco::File dir(folder);
    if (dir.exists()) return;
    try {
        dir.createDirectories();
    } catch (const Poco::Exception&) {
    }
    if (!dir.exists()) logger().error("Failed Expanding Zip directory!");
}

/// Writes one entry's bytes to `path` (created or truncated, never through a link).
void writeEntry(std::istream& data, const std::string& path)
{
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw Poco::CreateFileException(path + ": " + std::strerror(errno));
    char block[COPY_BUFFER];
    bool failed = false;
    while (!failed && data.good()) {
        data.read(block, sizeof block);
        std::streamsize left = data.gcount();
        const char* from = block;
        while (left > 0) {
            const ssize_t n = ::write(fd, from, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = true;
                break;
            }
            from += n;
            left -= n;
        }
    }
    const int error = errno;
    ::close(fd);
    if (failed) throw Poco::WriteFileException(path + ": " + std::strerror(error));
    if (data.bad()) throw Poco::DataFormatException("Damaged zip entry " + path);
}

}  // namespace

void expandZip(const std::string& zipPath)
{
    try {
        std::string zipName, folder, target;
        Util::splitFolder(zipPath, zipName, folder);
        Util::addEndingSeparator(Util::convertPathToNative(folder), target);

        std::ifstream in(zipPath.c_str(), std::ios::binary);
        if (!in.good()) throw ExpansionFailed();
        {
            const Poco::Zip::ZipArchive archive(in);
            for (auto entry = archive.fileInfoBegin(); entry != archive.fileInfoEnd(); ++entry) {
                const std::string& name = entry->first;
                logger().trace("==== Expanding " + name);
                const std::string native = Util::convertPathToNative(name);
                if (!Util::isSafeEntryName(name) ||
                    !Util::isPathInside(target + native, target.empty() ? "." : target)) {
                    logger().error(std::string(CONTEXT) + ": Entry " + name +
                                   " would be written outside " + target + "; skipped");
                    continue;
                }
                if (entry->second.isFile()) {
                    const auto header = archive.findHeader(native);
                    if (header == archive.headerEnd()) {
                        logger().trace(std::string(CONTEXT) + ": File " + name +
                                       " is not found in archive ");
                        throw ExpansionFailed();
                    }
                    std::string leaf, entryFolder, nativeFolder;
                    Util::splitFolder(native, leaf, entryFolder);
                    Util::addEndingSeparator(entryFolder, nativeFolder);
                    if (!nativeFolder.empty()) makeFolder(target + nativeFolder);
                    in.clear();
                    Poco::Zip::ZipInputStream data(in, header->second, true);
                    writeEntry(data, target + native);
                } else if (entry->second.isDirectory()) {
                    makeFolder(target + native);
                }
            }
        }
        in.close();
        Poco::File(zipPath).remove();
    } catch (const Poco::Exception& e) {
        logger().error(std::string(CONTEXT) +
                       " Caught UnHandled std::exception : " + e.displayText());
    } catch (const std::exception& e) {
        logger().error(std::string(CONTEXT) + " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        logger().error(std::string(CONTEXT) + " Caught UnHandled Unknown Exception ");
    }
}

}  // namespace Core
}  // namespace Orvane
