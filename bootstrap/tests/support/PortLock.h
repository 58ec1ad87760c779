#pragma once
// PortLock: tests that bind one fixed port take turns, across test processes; reservedPort:
// a port no other test and no outgoing connection takes before the program binds it.

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Orvane {
namespace Test {

/// The file whose lock stands for `port` between test processes.
inline std::string portLockPath(int port)
{
    return "/tmp/orvane-test-port-" + std::to_string(port) + ".lock";
}

/// Holds a machine-wide lock named after `port` while it lives (flock on a file in /tmp),
/// waiting until no other test holds it. Take it before binding the port and keep it until
/// the server on it has stopped.
class PortLock {
public:
    explicit PortLock(int port)
    {
        const std::string path = portLockPath(port);
        _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (_fd < 0 || ::flock(_fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
    }
    ~PortLock() { ::close(_fd); }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int _fd = -1;
};

/// A loopback port (UDP when `udp`) for a program that a test starts and that binds it
/// later. Taken below the range the system hands out for outgoing connections, so that no
/// connection made meanwhile (by this test or any other) can take it first, and held by a
/// machine-wide lock (the one PortLock takes) until this process ends, so that no other test
/// picks it. Without room below that range: one the system has just handed out.
inline int reservedPort(bool udp)
{
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    // Clear of the fixed ports some tests bind (below 24470).
    const int first = 24500;
    const int type = udp ? SOCK_DGRAM : SOCK_STREAM;
    auto bindable = [type](int port) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof address;
        int found = -1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            found = ntohs(address.sin_port);
        ::close(fd);
        return found;
    };
    if (low - first < 1000) return bindable(0);
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(first, low - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(random);
        const int lock = ::open(portLockPath(port).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0) continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0 || bindable(port) != port) {
            ::close(lock);
            continue;
        }
        // The lock stays held (its descriptor open) until the process ends.
        return port;
    }
    return bindable(0);
}

}  // namespace Test
}  // namespace Orvane
