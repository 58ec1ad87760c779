// Linux implementation of Orvane::Platform::copyFileContent: the source's data ranges
// (lseek(2) SEEK_DATA and SEEK_HOLE) copied with copy_file_range(2), with pread(2) and
// pwrite(2) of 1 MiB blocks where the file systems refuse it; holes stay holes.

#include "orvane/platform/FileCopy.h"

#include "FileErrors.h"

#include <Poco/Exception.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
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

/// `length` bytes at `offset` of `in` written at the same offset of `out` through `buffer`,
/// made one block long at its first use and kept for the file's other ranges; false when
/// `stop` (when given) asked to end before a block. A source that ends early ends the range
/// there.
bool copyThroughBuffer(int in, int out, off_t offset, off_t length, std::vector<char>& buffer,
                       const std::string& from, const std::string& to,
                       const std::function<bool()>* stop)
{
    if (buffer.empty()) buffer.resize(kFileCopyBlock);
    for (off_t end = offset + length; offset < end;) {
        if (stop && (*stop)()) return false;
        const std::size_t want =
            static_cast<std::size_t>(std::min<off_t>(end - offset, kFileCopyBlock));
        const ssize_t got = ::pread(in, buffer.data(), want, offset);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            raiseFileError(errno, from);
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(out, buffer.data() + done, got - done, offset + done);
            if (put < 0) {
                if (errno == EINTR) continue;
                raiseFileError(errno, to);
            }
            done += put;
        }
        offset += got;
    }
    return true;
}

/// Copies one range of data, `length` bytes at `offset`, to the same offset of `out`, in
/// blocks of `block` bytes inside the kernel while `inKernel` holds (cleared, and the rest
/// taken through a buffer, when these files cannot use it); false when `stop` asked to end.
bool copyRange(int in, int out, off_t offset, off_t length, std::size_t block, bool& inKernel,
               std::vector<char>& buffer, const std::string& from, const std::string& to,
               const std::function<bool()>* stop)
{
    const off_t end = offset + length;
    while (inKernel && offset < end) {
        if (stop && (*stop)()) return false;
        loff_t inOffset = offset;
        loff_t outOffset = offset;
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(end - offset, block));
        const ssize_t moved = ::copy_file_range(in, &inOffset, out, &outOffset, want, 0);
        if (moved == 0) return true;
        if (moved > 0) {
            offset += moved;
            continue;
        }
        if (errno == EINTR) continue;
        if (!unsupported(errno)) raiseFileError(errno, to);
        inKernel = false;
    }
    // The buffer is made only for bytes left to copy: a data root holds many small files.
    if (offset >= end) return true;
    return copyThroughBuffer(in, out, offset, end - offset, buffer, from, to, stop);
}

/// The copy of both entry points: only the source's data is copied, range by range as
/// SEEK_DATA and SEEK_HOLE find it (all of it where the file system cannot tell), so the
/// holes of a sparse file stay holes; blocks of `block` bytes, `stop` asked before each when
/// given.
bool copyContent(const std::string& from, const std::string& to, std::size_t block,
                 const std::function<bool()>* stop)
{
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) raiseFileError(errno, from);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) raiseFileError(errno, from);
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
    if (out.get() < 0) raiseFileError(errno, to);
    bool inKernel = true;
    std::vector<char> buffer;
    off_t position = 0;
    for (;;) {
        off_t data = ::lseek(in.get(), position, SEEK_DATA);
        off_t hole = -1;
        if (data < 0) {
            if (errno == ENXIO) break;  // no data from here to the end
            if (errno != EINVAL && errno != EOPNOTSUPP) raiseFileError(errno, from);
            // The file system cannot tell: everything from here is data.
            data = position;
            hole = std::numeric_limits<off_t>::max();
        } else {
            hole = ::lseek(in.get(), data, SEEK_HOLE);
            if (hole < 0) raiseFileError(errno, from);
        }
        if (!copyRange(in.get(), out.get(), data, hole - data, block, inKernel, buffer, from, to,
                       stop))
            return false;
        if (hole == std::numeric_limits<off_t>::max()) break;
        position = hole;
    }
    // A hole at the end has no data to copy: the length makes it.
    const off_t length = std::max<off_t>(st.st_size, position);
    if (::ftruncate(out.get(), length) != 0) raiseFileError(errno, to);
    return true;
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
