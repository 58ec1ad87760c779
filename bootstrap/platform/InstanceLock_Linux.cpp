// Linux implementation of Orvane::Platform::InstanceLock: flock on a file in the runtime
// folder.

#include "orvane/platform/InstanceLock.h"

#include <Poco/Exception.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Orvane {
namespace Platform {

namespace {

bool validName(const std::string& name)
{
    if (name.empty() || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string runtimeFolder()
{
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value && value[0] == '/') {
        std::string folder(value);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    return std::string();
}

std::string privateTmpFolder() { return "/tmp/orvane-" + std::to_string(::getuid()); }

[[noreturn]] void fail(const std::string& what, int error)
{
    throw Poco::SystemException(what + ": " + std::strerror(error));
}

/// Makes the private folder below /tmp when missing and checks that it is this user's
/// alone: a real folder (not a link), owned by the user, writable by no one else.
void ensurePrivateFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir " + folder, errno);
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0) fail("lstat " + folder, errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 022) != 0)
        throw Poco::SystemException("lock folder " + folder + " is not this user's alone");
}

}  // namespace

InstanceLock::InstanceLock(const std::string& name) : _name(name), _fd(-1)
{
    if (!validName(name)) throw Poco::InvalidArgumentException("lock name", name);
}

InstanceLock::~InstanceLock()
{
    if (_fd >= 0) ::close(_fd);  // closing the last descriptor releases the flock
}

std::string InstanceLock::lockFolder()
{
    const std::string runtime = runtimeFolder();
    return runtime.empty() ? privateTmpFolder() : runtime;
}

std::string InstanceLock::path() const { return lockFolder() + "/" + _name + ".lock"; }

bool InstanceLock::tryLock()
{
    if (_fd >= 0) return true;
    if (runtimeFolder().empty()) ensurePrivateFolder(privateTmpFolder());
    const std::string file = path();
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("open " + file, errno);
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return false;
        fail("flock " + file, error);
    }
    _fd = fd;
    return true;
}

}  // namespace Platform
}  // namespace Orvane
