#pragma once
// UIArchiveSet: the open interface archives, one reader per archive file.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace Orvane {
namespace Util {
class VirtualFS;
}  // namespace Util

namespace Core {

/// Keeps one Util::VirtualFS per archive path, so that requests for different plug-ins never
/// switch each other's archive. An archive whose file changed (other size, time or file, as
/// a plug-in update leaves it) is opened anew; readers still holding the old one finish on
/// it. All members may be called from any thread.
class UIArchiveSet {
public:
    /// Gives the folder of a plug-in (ending in "/"; "" when none is started).
    using FolderLookup = std::function<std::string(const std::string& pluginName)>;

    /// `folders` names the plug-ins' folders, `programFolder` is where relative archive paths
    /// count from.
    UIArchiveSet(FolderLookup folders, std::string programFolder);

    /// The archive file of a plug-in: its folder + name + ".zip", below the program folder
    /// when that path is relative.
    std::string archivePath(const std::string& pluginName) const;

    /// The open reader of the archive at `path`, opened (or reopened) as needed. Throws
    /// Util::VFSFileLoadFailed when the file is missing, and what VirtualFS::setArchive
    /// throws when it is not a zip archive; nothing is kept then.
    std::shared_ptr<Util::VirtualFS> open(const std::string& path);

    /// How many times an archive file was opened (for tests of reuse).
    unsigned long opens() const;

private:
    struct Entry {
        std::shared_ptr<Util::VirtualFS> reader;
        off_t size = 0;
        long long modifiedNs = 0;
        ino_t inode = 0;
    };

    FolderLookup _folders;
    std::string _programFolder;
    mutable std::mutex _mutex;
    std::map<std::string, Entry> _entries;
    unsigned long _opens = 0;
};

/// getZipFile on the given archives.
void getZipFileFrom(UIArchiveSet& archives, Poco::Net::HTTPServerRequest& request,
                    Poco::Net::HTTPServerResponse& response, const std::string& pluginName,
                    const std::string& fileName);

/// serveUI on the given archives.
void serveUIFrom(UIArchiveSet& archives, Poco::Net::HTTPServerRequest& request,
                 Poco::Net::HTTPServerResponse& response);

}  // namespace Core
}  // namespace Orvane
