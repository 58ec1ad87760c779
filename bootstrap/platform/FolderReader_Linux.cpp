// Linux implementation of Orvane::Platform::FolderReader: readdir, the entry types it gives,
// and fstatat where a look is needed.

#include "orvane/platform/FolderReader.h"

#include "FileErrors.h"

#include <Poco/Exception.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace Orvane {
namespace Platform {

namespace {

/// Closes the folder stream when the read ends, however it ends.
class FolderStream {
public:
    explicit FolderStream(const std::string& path) : _dir(opendir(path.c_str()))
    {
        if (!_dir) raiseFileError(errno, path);
    }
    ~FolderStream() { closedir(_dir); }
    FolderStream(const FolderStream&) = delete;
    FolderStream& operator=(const FolderStream&) = delete;
    DIR* get() const { return _dir; }

private:
    DIR* _dir;
};

std::string joined(const std::string& folder, const std::string& name)
{
    return folder + (folder.empty() || folder.back() != '/' ? "/" : "") + name;
}

/// Fills the entry's kind, size and time from one fstatat of `path` (relative to the open
/// folder `fd`, or absolute with AT_FDCWD); `flags` as fstatat takes them.
void look(int fd, const std::string& path, const std::string& folder, FolderEntry& entry,
          int flags = 0)
{
    struct stat st;
    if (fstatat(fd, path.c_str(), &st, flags) != 0) {
        entry.error = joined(folder, entry.name) + ": " + std::strerror(errno);
        return;
    }
    if (S_ISDIR(st.st_mode))
        entry.kind = FolderEntry::KIND_DIRECTORY;
    else if (S_ISREG(st.st_mode))
        entry.kind = FolderEntry::KIND_FILE;
    else
        entry.kind = FolderEntry::KIND_OTHER;
    entry.size = static_cast<Poco::Int64>(st.st_size);
    entry.modified = Poco::Timestamp::fromEpochTime(st.st_mtime);
    entry.examined = true;
}

}  // namespace

bool isHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

void FolderReader::read(const std::string& folder,
                        const std::function<bool(const FolderEntry&)>& visit, Detail detail)
{
    FolderStream stream(folder.empty() ? std::string(".") : folder);
    const int fd = dirfd(stream.get());
    FolderEntry entry;
    for (;;) {
        errno = 0;
        struct dirent* item = readdir(stream.get());
        if (!item) {
            if (errno != 0) raiseFileError(errno, folder);
            break;
        }
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        entry = FolderEntry();
        entry.name = name;
        entry.hidden = isHiddenName(entry.name);
        if (detail == DETAIL_KIND && item->d_type == DT_DIR)
            entry.kind = FolderEntry::KIND_DIRECTORY;
        else if (detail == DETAIL_KIND && item->d_type == DT_REG)
            entry.kind = FolderEntry::KIND_FILE;
        else
            look(fd, entry.name, folder, entry, detail == DETAIL_ENTRY ? AT_SYMLINK_NOFOLLOW : 0);
        if (!visit(entry)) break;
    }
}

void FolderReader::examine(const std::string& folder, FolderEntry& entry)
{
    entry.error.clear();
    entry.examined = false;
    look(AT_FDCWD, joined(folder, entry.name), folder, entry);
}

}  // namespace Platform
}  // namespace Orvane
