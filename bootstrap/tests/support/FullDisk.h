#pragma once
// FullDisk: while it lives, no file of this process can grow, as on a full disk.

#include <csignal>
#include <sys/resource.h>

namespace Orvane {
namespace Test {

/// Sets the process's file size limit to 0 while it lives: every write that would make a
/// file longer fails (EFBIG, the signal ignored), as writes to a full disk do. Files already
/// written can still be overwritten in place; SQLite's rollback journal cannot be made, so
/// no transaction commits. Process-wide: every thread of the test program is affected.
class FullDisk {
public:
    FullDisk()
    {
        ::getrlimit(RLIMIT_FSIZE, &_saved);
        _handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit none = _saved;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _handler);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    struct rlimit _saved;
    void (*_handler)(int);
};

}  // namespace Test
}  // namespace Orvane
