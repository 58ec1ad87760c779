#pragma once
// PortLock: tests that bind one fixed port take turns, across test processes.

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Orvane {
namespace Test {

/// Holds a machine-wide lock named after `port` while it lives (flock on a file in /tmp),
/// waiting until no other test holds it. Take it before binding the port and keep it until
/// the server on it has stopped.
class PortLock {
public:
    explicit PortLock(int port)
    {
        const std::string path = "/tmp/orvane-test-port-" + std::to_string(port) + ".lock";
        _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (_fd < 0 || ::flock(_fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
    }
    ~PortLock() { ::close(_fd); }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int _fd = -1;
};

}  // namespace Test
}  // namespace Orvane
