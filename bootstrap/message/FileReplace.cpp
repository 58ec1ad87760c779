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

/// Removes the helper's temporary files in `folder` that nobody changed for a minute.
void removeStaleTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const Poco::Timestamp now = Clock::now();
    const std::size_t prefixLength = std::strlen(TEMPORARY_FILE_PREFIX);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, TEMPORARY_FILE_PREFIX, prefixLength) != 0) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        const Poco::Timestamp changed = Poco::Timestamp::fromEpochTime(st.st_mtim.tv_sec) +
                                        st.st_mtim.tv_nsec / 1000;
        if (now - changed > STALE_AFTER) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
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

/// A new, empty file with a unique name of the helper in `folder`.
std::string createTemporaryIn(const std::string& folder, mode_t mode)
{
    const std::string unique = Poco::Path(Poco::TemporaryFile::tempName(folder)).getFileName();
    const std::string temporary =
        Poco::Path(Poco::Path(folder), TEMPORARY_FILE_PREFIX + unique).toString();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw Poco::CreateFileException(temporary, errno);
    ::close(fd);
    return temporary;
}

/// Gives the written temporary file its final mode (when decided) and syncs it to disk.
bool finishTemporary(const std::string& temporary, bool modeDecided, mode_t mode)
{
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = !modeDecided || mode == 0600 || ::fchmod(fd, mode) == 0;
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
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
                 const std::function<bool(const std::string& temporaryPath)>& write, bool ownerOnly)
{
    const std::string folder = Poco::Path(path).absolute().parent().toString();
    removeStaleTemporaries(folder);
    mode_t mode = 0;
    const bool modeDecided = decidedMode(path, folder, ownerOnly, mode);
    const std::string temporary = createTemporaryIn(folder, modeDecided ? 0600 : 0666);
    try {
        if (!write(temporary) || !finishTemporary(temporary, modeDecided, mode)) {
            removeQuietly(temporary);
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
