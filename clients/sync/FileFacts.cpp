#include "FileFacts.h"

#include <Poco/Exception.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace Orvane {
namespace Sync {

namespace {

/// Whether the mode grants `owner`, `group` or `other` to this process, as Poco::File
/// decides it: the owner's bit for the owner, the group's bit for the group, else the
/// others' bit (root may always).
bool grants(const struct stat& st, mode_t owner, mode_t group, mode_t other)
{
    static const uid_t user = ::geteuid();
    static const gid_t userGroup = ::getegid();
    if (st.st_uid == user) return (st.st_mode & owner) != 0;
    if (st.st_gid == userGroup) return (st.st_mode & group) != 0;
    return (st.st_mode & other) != 0 || user == 0;
}

/// The facts of an entry from its lstat (`st`) and, for a link, a stat of its target
/// (`follow`); `exists` false when that fails.
template <class Follow>
FileFacts factsOf(struct stat& st, Follow follow)
{
    FileFacts facts;
    facts.link = S_ISLNK(st.st_mode);
    if (facts.link && !follow(st)) return facts;
    facts.exists = true;
    facts.directory = S_ISDIR(st.st_mode);
    facts.readable = grants(st, S_IRUSR, S_IRGRP, S_IROTH);
    facts.writable = grants(st, S_IWUSR, S_IWGRP, S_IWOTH);
    facts.size = static_cast<Poco::Int64>(st.st_size);
    // Whole seconds, as Poco::File::getLastModified answers.
    facts.modified = Poco::Timestamp::fromEpochTime(st.st_mtime);
    return facts;
}

}  // namespace

FileFacts FileFacts::of(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return FileFacts();
    return factsOf(st, [&path](struct stat& target) { return ::stat(path.c_str(), &target) == 0; });
}

FileFacts FileFacts::at(int folderFd, const std::string& name)
{
    struct stat st;
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FileFacts();
    return factsOf(st, [folderFd, &name](struct stat& target) {
        return ::fstatat(folderFd, name.c_str(), &target, 0) == 0;
    });
}

OpenFolder::OpenFolder(const std::string& path)
    : _fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

OpenFolder::~OpenFolder()
{
    if (_fd >= 0) ::close(_fd);
}

std::vector<FolderItem> listFolder(const std::string& path)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) throw Poco::FileException("cannot list the folder", path);
    std::vector<FolderItem> items;
    while (const struct dirent* entry = ::readdir(dir.get())) {
        const std::string name(entry->d_name);
        if (name == "." || name == "..") continue;
        FolderItem::Kind kind = FolderItem::Unknown;
        switch (entry->d_type) {
        case DT_DIR:
            kind = FolderItem::Directory;
            break;
        case DT_LNK:
            kind = FolderItem::Link;
            break;
        case DT_UNKNOWN:
            break;
        default:
            kind = FolderItem::Other;
        }
        items.push_back(FolderItem{name, kind});
    }
    return items;
}

}  // namespace Sync
}  // namespace Orvane
