/*
 * Turns a plug-in name into an archive path and keeps one open reader per path in a map guarded by
 * a mutex. Opening compares the file's present size, time and inode with those stored beside the
 * reader, and replaces the reader when one differs. Callers share ownership, so a replaced reader
 * lives until its last user lets go.
 */
#include "UIArchiveSet.h"

#include "orvane/replies/Exceptions.h"
#include "orvane/replies/VirtualFS.h"

#include <sys/stat.h>

namespace Orvane {
namespace Core {

UIArchiveSet::UIArchiveSet(FolderLookup folders, std::string programFolder)
    : _folders(std::move(folders)), _programFolder(std::move(programFolder))
{
}

std::string UIArchiveSet::archivePath(const std::string& pluginName) const
{
    std::string path = (_folders ? _folders(pluginName) : std::string()) + pluginName + ".zip";
    // With program folder "/opt/app", an empty plug-in folder and the name "Mail", this gives
    // "/opt/app/Mail.zip".
    if (!path.empty() && path[0] != '/' && !_programFolder.empty()) {
        std::string base = _programFolder;
        if (base.back() != '/') base += '/';
        path = base + path;
    }
    return path;
}

std::shared_ptr<Util::VirtualFS> UIArchiveSet::open(const std::string& path)
{
    struct stat info {};
    std::lock_guard<std::mutex> lock(_mutex);
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        _entries.erase(path);
        throw Util::VFSFileLoadFailed("No archive file " + path);
    }
    const long long modifiedNs = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                                 info.st_mtim.tv_nsec;
    auto found = _entries.find(path);
    if (found != _entries.end() && found->second.size == info.st_size &&
        found->second.modifiedNs == modifiedNs && found->second.inode == info.st_ino) {
        return found->second.reader;
    }
    if (found != _entries.end()) _entries.erase(found);

    Entry entry;
    entry.reader = std::make_shared<Util::VirtualFS>();
    ++_opens;
    entry.reader->setArchive(path);
    // These values were read before the archive was opened, so a change in between shows as a
    // mismatch on the next call.
    entry.size = info.st_size;
    entry.modifiedNs = modifiedNs;
    entry.inode = info.st_ino;
    _entries[path] = entry;
    return entry.reader;
}

unsigned long UIArchiveSet::opens() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _opens;
}

}  // namespace Core
}  // namespace Orvane
