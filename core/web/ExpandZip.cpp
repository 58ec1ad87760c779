#include "ExpandZip.h"

#include "WebSettings.h"

#include "orvane/platform/Folders.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace Orvane {
namespace Core {

namespace {

const char* const kContext = "Orvane::Core::expandZip";
const std::size_t kCopyBuffer = 8192;
/// An archive may always expand to this many times its own size.
const Poco::UInt64 kExpansionRatio = 20;
/// The expanded total when "MaxGZipInflatedSize" is missing or not above 0.
const int kDefaultExpandedBytes = 256 * 1024 * 1024;

Poco::Logger& expandZipLogger() { return Poco::Logger::get("CoreHTTPHandlers"); }

/// A failure that the log calls unknown (an archive that does not open, a missing
/// entry).
struct ExpansionFailed {};

/// Creates `folder` with its parents when it does not exist; logs when it still does not.
void makeFolder(const std::string& folder)
{
    if (folder.empty() || Platform::Folders::makeFolder(folder)) return;
    if (!Poco::File(folder).exists()) expandZipLogger().error("Failed Expanding Zip directory!");
}

/// The bytes the entries of one archive may still write.
class ExpansionBudget {
public:
    explicit ExpansionBudget(Poco::UInt64 limit) : _left(limit) {}
    /// Takes `bytes` from what is left; false (taking nothing) when they do not fit.
    bool take(Poco::UInt64 bytes)
    {
        if (bytes > _left) return false;
        _left -= bytes;
        return true;
    }

private:
    Poco::UInt64 _left;
};

/// Writes one entry's bytes to `path` (created or truncated, never through a link) within
/// `budget`. A failed entry is removed.
void writeEntry(std::istream& data, const std::string& path, ExpansionBudget& budget)
{
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw Poco::CreateFileException(path + ": " + std::strerror(errno));
    char block[kCopyBuffer];
    int error = 0;
    bool tooLarge = false;
    try {
        while (error == 0 && !tooLarge && data.good()) {
            data.read(block, sizeof block);
            std::streamsize left = data.gcount();
            if (!budget.take(static_cast<Poco::UInt64>(left))) {
                tooLarge = true;
                break;
            }
            const char* from = block;
            while (left > 0) {
                const ssize_t n = ::write(fd, from, static_cast<size_t>(left));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    error = errno;
                    break;
                }
                from += n;
                left -= n;
            }
        }
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    ::close(fd);
    if (error == 0 && !tooLarge && !data.bad()) return;
    ::unlink(path.c_str());
    if (tooLarge) throw Poco::RangeException("Expanded entries larger than allowed at " + path);
    if (error != 0) throw Poco::WriteFileException(path + ": " + std::strerror(error));
    throw Poco::DataFormatException("Damaged zip entry " + path);
}

}  // namespace

Poco::UInt64 zipExpansionLimit(Poco::UInt64 archiveBytes)
{
    const Poco::UInt64 setting =
        static_cast<Poco::UInt64>(positiveSetting("MaxGZipInflatedSize", kDefaultExpandedBytes));
    return std::max(setting, archiveBytes * kExpansionRatio);
}

bool expandZip(const std::string& zipPath)
{
    try {
        std::string zipName, folder, target;
        Util::splitFolder(zipPath, zipName, folder);
        Util::addEndingSeparator(Util::convertPathToNative(folder), target);

        std::ifstream in(zipPath.c_str(), std::ios::binary);
        if (!in.good()) throw ExpansionFailed();
        ExpansionBudget budget(zipExpansionLimit(Poco::File(zipPath).getSize()));
        bool skipped = false;
        {
            const Poco::Zip::ZipArchive archive(in);
            for (auto entry = archive.fileInfoBegin(); entry != archive.fileInfoEnd(); ++entry) {
                const std::string& name = entry->first;
                expandZipLogger().trace("==== Expanding " + name);
                const std::string native = Util::convertPathToNative(name);
                if (!Util::isSafeEntryName(name) ||
                    !Util::isPathInside(target + native, target.empty() ? "." : target)) {
                    expandZipLogger().error(std::string(kContext) + ": Entry " + name +
                                            " would be written outside " + target + "; skipped");
                    skipped = true;
                    continue;
                }
                if (entry->second.isFile()) {
                    const auto header = archive.findHeader(native);
                    if (header == archive.headerEnd()) {
                        expandZipLogger().trace(std::string(kContext) + ": File " + name +
                                                " is not found in archive ");
                        throw ExpansionFailed();
                    }
                    std::string leaf, entryFolder, nativeFolder;
                    Util::splitFolder(native, leaf, entryFolder);
                    Util::addEndingSeparator(entryFolder, nativeFolder);
                    if (!nativeFolder.empty()) makeFolder(target + nativeFolder);
                    in.clear();
                    Poco::Zip::ZipInputStream data(in, header->second, true);
                    writeEntry(data, target + native, budget);
                } else if (entry->second.isDirectory()) {
                    makeFolder(target + native);
                }
            }
        }
        in.close();
        // An archive not wholly expanded stays, so that nothing of the upload is lost.
        if (skipped) return false;
        Poco::File(zipPath).remove();
        return true;
    } catch (const Poco::Exception& e) {
        expandZipLogger().error(std::string(kContext) +
                                " Caught UnHandled std::exception : " + e.displayText());
    } catch (const std::exception& e) {
        expandZipLogger().error(std::string(kContext) +
                                " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        expandZipLogger().error(std::string(kContext) + " Caught UnHandled Unknown Exception ");
    }
    return false;
}

}  // namespace Core
}  // namespace Orvane
