// Linux implementation of Orvane::Platform::copyFileContent: copy_file_range(2), with
// read(2) and write(2) of 1 MiB blocks where the file systems refuse it.

#include "orvane/platform/FileCopy.h"

#include "FileErrors.h"

#include <Poco/Exception.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace Orvane {
namespace Platform {

namespace {

/// Closes the descriptor when the copy ends, however it ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor()
    {
        if (_fd >= 0) ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

/// Whether copy_file_range failed only because these files cannot use it.
bool unsupported(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP ||
           error == EBADF;
}

constexpr std::size_t kFileCopyBlock = 1 << 20;

/// The rest of `in` appended to `out` through a buffer of one block; false when `stop` (when
/// given) asked to end before a block.
bool copyThroughBuffer(int in, int out, const std::string& from, const std::string& to,
                       const std::function<bool()>* stop)
{
    std::vector<char> buffer(kFileCopyBlock);
    for (;;) {
        if (stop && (*stop)()) return false;
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            raiseFileError(errno, from);
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, got - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                raiseFileError(errno, to);
            }
            done += put;
        }
    }
}

/// The copy of both entry points: blocks of `block` bytes, `stop` asked before each when given.
bool copyContent(const std::string& from, const std::string& to, std::size_t block,
                 const std::function<bool()>* stop)
{
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) raiseFileError(errno, from);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) raiseFileError(errno, from);
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
    if (out.get() < 0) raiseFileError(errno, to);
    for (;;) {
        if (stop && (*stop)()) return false;
        const ssize_t moved = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, block, 0);
        if (moved == 0) return true;
        if (moved > 0) continue;
        if (errno == EINTR) continue;
        if (!unsupported(errno)) raiseFileError(errno, to);
        // Both offsets moved with what was copied: the buffer goes on from there.
        return copyThroughBuffer(in.get(), out.get(), from, to, stop);
    }
}

}  // namespace

void copyFileContent(const std::string& from, const std::string& to)
{
    copyContent(from, to, std::size_t(1) << 30, nullptr);
}

bool copyFileContent(const std::string& from, const std::string& to,
                     const std::function<bool()>& stopRequested)
{
    return copyContent(from, to, kFileCopyBlock, &stopRequested);
}

}  // namespace Platform
}  // namespace Orvane
