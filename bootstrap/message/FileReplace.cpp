#include "orvane/message/FileReplace.h"

#include "orvane/message/Clock.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Util {

const char* const TEMPORARY_FILE_PREFIX = ".orvane-tmp-";

namespace {

/// A temporary file unchanged for longer than this belongs to no running writer.
const Poco::Timestamp::TimeDiff STALE_AFTER = 60 * Poco::Timestamp::resolution();

std::mutex g_rootMutex;
std::string g_ownerOnlyRoot;

void removeQuietly(const std::string& path)
{
    try {
        Poco::File file(path);
        if (file.exists()) file.remove();
    } catch (...) {
    }
}

/// The canonical form of an existing path ("" when it cannot be resolved).
std::string canonical(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool isBelowOwnerOnlyRoot(const std::string& folder)
{
    std::string root;
    {
        std::lock_guard<std::mutex> lock(g_rootMutex);
        root = g_ownerOnlyRoot;
    }
    if (root.empty()) return false;
    root = canonical(root);
    const std::string inside = canonical(folder);
    if (root.empty() || inside.empty()) return false;
    if (root == "/") return true;
    return inside == root || inside.compare(0, root.size() + 1, root + "/") == 0;
}

/// A temporary file unchanged for less than this and still empty may be one that its writer
/// has just created and not yet locked.
const Poco::Timestamp::TimeDiff JUST_CREATED = 2 * Poco::Timestamp::resolution();

/// The part of a temporary file's name that tells which file it is to replace: 16 hex digits
/// of the FNV-1a hash of that file's name, then "-".
std::string targetTag(const std::string& fileName)
{
    Poco::UInt64 hash = 14695981039346656037ULL;
    for (unsigned char c : fileName) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    static const char digits[] = "0123456789abcdef";
    std::string tag(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) tag[static_cast<std::size_t>(i)] = digits[hash & 15];
    return tag + "-";
}

Poco::Timestamp changedAt(const struct stat& st)
{
    return Poco::Timestamp::fromEpochTime(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1000;
}

/// Removes the temporary file `name` in the open folder `dirFd` unless a writer holds it, it
/// is not a regular file, or `keep` says so of its status. True when it was removed.
template <typename Keep>
bool removeUnheld(int dirFd, const char* name, Keep keep)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool removed = false;
    struct stat opened;
    struct stat named;
    // The writer holds its lock from creation to rename: a lock taken here finds a file that
    // nobody writes any more. It is removed only while it is still the file of that name.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && !keep(opened) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == opened.st_ino &&
        named.st_dev == opened.st_dev)
        removed = ::unlinkat(dirFd, name, 0) == 0;
    ::close(fd);
    return removed;
}

/// Removes, in the open folder `dirFd`, the helper's temporary files that no writer holds
/// and that are unchanged for longer than STALE_AFTER or, with a `tag`, were meant to
/// replace that file. Sub-folders are searched down to `depth` more levels (not through
/// symbolic links). The folder descriptor is closed. Returns how many were removed.
std::size_t sweepFolder(int dirFd, int depth, const std::string& tag)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    const Poco::Timestamp now = Clock::now();
    const std::size_t prefixLength = std::strlen(TEMPORARY_FILE_PREFIX);
    std::size_t removed = 0;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, TEMPORARY_FILE_PREFIX, prefixLength) == 0) {
            const bool forTarget = !tag.empty() &&
                                   std::strncmp(name + prefixLength, tag.c_str(), tag.size()) == 0;
            if (removeUnheld(::dirfd(dir), name, [&](const struct stat& st) {
                    const Poco::Timestamp::TimeDiff age = now - changedAt(st);
                    if (forTarget) return st.st_size == 0 && age < JUST_CREATED;
                    return age <= STALE_AFTER;
                }))
                ++removed;
        } else if (depth > 0 && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
                   (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)) {
            folders.push_back(name);
        }
    }
    for (const std::string& name : folders) {
        const int fd =
            ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) removed += sweepFolder(fd, depth - 1, std::string());
    }
    ::closedir(dir);
    return removed;
}

/// Opens a folder for sweepFolder; -1 when it cannot be opened.
int openFolder(const std::string& folder)
{
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

/// The mode the new file gets, when it is decided here (else the umask decides).
bool decidedMode(const std::string& path, const std::string& folder, bool ownerOnly, mode_t& mode)
{
    struct stat st;
    if (ownerOnly) {
        mode = 0600;
    } else if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 0777;
    } else if (isBelowOwnerOnlyRoot(folder)) {
        mode = 0600;
    } else {
        return false;
    }
    return true;
}

/// A new, empty file of the helper in `folder`, meant to replace the file `target`; its
/// descriptor in `fd`, locked until closed.
std::string createTemporaryIn(const std::string& folder, const std::string& target, mode_t mode,
                              int& fd)
{
    const std::string unique = Poco::Path(Poco::TemporaryFile::tempName(folder)).getFileName();
    const std::string temporary =
        Poco::Path(Poco::Path(folder), TEMPORARY_FILE_PREFIX + targetTag(target) + unique)
            .toString();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw Poco::CreateFileException(temporary, errno);
    ::flock(fd, LOCK_EX);
    return temporary;
}

/// Closes a descriptor when it goes out of scope.
struct ClosedAtEnd {
    int fd;
    ~ClosedAtEnd()
    {
        if (fd >= 0) ::close(fd);
    }
};

/// Gives the written temporary file its final mode (when decided) and syncs it to disk; 0, or
/// the error number of the step that failed.
int finishTemporary(const std::string& temporary, bool modeDecided, mode_t mode)
{
    // A failure that leaves no error number still is one.
    const auto failed = [] { return errno != 0 ? errno : EIO; };
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed();
    int error = 0;
    if (modeDecided && mode != 0600 && ::fchmod(fd, mode) != 0)
        error = failed();
    else if (::fsync(fd) != 0)
        error = failed();
    ::close(fd);
    return error;
}

/// Syncs the folder so that a rename in it survives a power cut. Some file systems cannot
/// sync a folder; the file itself is on disk by then, so that is not reported.
void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool replaceFile(const std::string& path,
                 const std::function<bool(const std::string& temporaryPath)>& write, bool ownerOnly,
                 int* syncError)
{
    if (syncError) *syncError = 0;
    const std::string folder = Poco::Path(path).absolute().parent().toString();
    removeLeftTemporaries(path);
    mode_t mode = 0;
    const bool modeDecided = decidedMode(path, folder, ownerOnly, mode);
    ClosedAtEnd held{-1};
    const std::string temporary = createTemporaryIn(folder, Poco::Path(path).getFileName(),
                                                    modeDecided ? 0600 : 0666, held.fd);
    try {
        if (!write(temporary)) {
            removeQuietly(temporary);
            return false;
        }
        const int error = finishTemporary(temporary, modeDecided, mode);
        if (error != 0) {
            removeQuietly(temporary);
            if (syncError) *syncError = error;
            return false;
        }
        Poco::File(temporary).renameTo(path);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    syncFolder(folder);
    return true;
}

void removeLeftTemporaries(const std::string& path)
{
    const Poco::Path target = Poco::Path(path).absolute();
    const int fd = openFolder(target.parent().toString());
    if (fd >= 0) sweepFolder(fd, 0, targetTag(target.getFileName()));
}

std::size_t removeStaleTemporaries(const std::string& folder, int depth)
{
    const int fd = openFolder(folder);
    return fd >= 0 ? sweepFolder(fd, depth, std::string()) : 0;
}

bool removeUnheldOlderThan(const std::string& path, Poco::Timestamp::TimeDiff age)
{
    const Poco::Path file = Poco::Path(path).absolute();
    const int fd = openFolder(file.parent().toString());
    if (fd < 0) return false;
    const Poco::Timestamp now = Clock::now();
    const bool removed = removeUnheld(fd, file.getFileName().c_str(), [&](const struct stat& st) {
        return now - changedAt(st) <= age;
    });
    ::close(fd);
    return removed;
}

bool replaceFileWith(const std::string& path, const std::string& bytes, bool ownerOnly)
{
    return replaceFile(
        path,
        [&bytes](const std::string& temporary) {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        return static_cast<bool>(out);
        },
        ownerOnly);
}

void setOwnerOnlyRoot(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_ownerOnlyRoot = folder;
}

}  // namespace Util
}  // namespace Orvane
