/*
 * Replaces a file by filling a temporary sibling, syncing it and renaming it over the target, so a
 * failure before the rename leaves the old content in place.
 */
#include "common/FileWriter.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Services {

void writeFileWhole(const std::string& path, const std::string& bytes, bool ownerOnly)
{
    const Poco::Path target(path);
    Poco::Path temporary(target);
    // The same folder means the same file system, which rename needs to replace the target in one
    // step.
    temporary.setFileName("." + target.getFileName() + ".XXXXXX");
    std::string name = temporary.toString();
    const int fd = ::mkstemp(&name[0]);  // mode 0600
    if (fd < 0)
        throw Poco::FileException("cannot create a file beside " + path, std::strerror(errno));

    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A signal before any byte was written is no failure; a partial write just moves the
        // offset on.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so the final name is not given to data still waiting to reach the
    // disk.
    const bool ok = written == bytes.size() && (ownerOnly || ::fchmod(fd, 0644) == 0) &&
                    ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || std::rename(name.c_str(), path.c_str()) != 0) {
        // Taken before unlink, which may set errno itself.
        const std::string reason = std::strerror(errno);
        ::unlink(name.c_str());
        throw Poco::FileException("cannot write " + path, reason);
    }
}

}  // namespace Services
}  // namespace Orvane
