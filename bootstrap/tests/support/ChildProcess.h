#pragma once
// Child processes of the tests, started without copying the test process.
//
// A sanitized test process maps a great deal of memory; fork() copies its page tables and
// makes every page it writes afterwards a copy-on-write fault, and a child that closes each
// descriptor up to the limit makes thousands of system calls. posix_spawn() starts the child
// in the parent's memory until it runs the program, and closes the test's descriptors in one
// call: a run of a small tool costs a fraction of what it costs through fork().

#include <Poco/Pipe.h>

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// A started program, waited for when the object goes (unless wait() was called).
class ChildProcess {
public:
    /// Starts `program` (looked up on PATH when it has no "/") with `args`. The pipes given
    /// become its standard input, output and error (their other ends stay with the caller);
    /// without a pipe it shares the test's. None of the test's other descriptors reach it.
    /// `env` entries are set in its environment over the test's own. Throws
    /// std::runtime_error when the program cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 Poco::Pipe* in = nullptr, Poco::Pipe* out = nullptr, Poco::Pipe* err = nullptr,
                 const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Its process id.
    pid_t id() const { return _pid; }
    /// Waits for it to end: its exit code, or 256 + the number of the signal that ended it.
    /// Later calls return the same.
    int wait();

private:
    pid_t _pid = -1;
    bool _waited = false;
    int _status = -1;
};

}  // namespace Test
}  // namespace Orvane
