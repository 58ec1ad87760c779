#pragma once
// File permission helpers of the tests: a umask for one test, and a file's mode.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace Orvane {
namespace Test {

/// Sets the process's umask while it lives and restores the former one afterwards.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : _former(::umask(mask)) {}
    ~ScopedUmask() { ::umask(_former); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t _former;
};

/// The permission bits of a file (as `stat` reports them), or -1 when it does not exist.
inline int modeOf(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

}  // namespace Test
}  // namespace Orvane
