#include "ProcessWatch.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace Orvane {
namespace Launcher {

namespace {

const std::chrono::milliseconds POLL(20);

}  // namespace

ProcessWatch::ProcessWatch(const Platform::LauncherHandOver& handOver)
    : _pid(handOver.pid), _startTime(handOver.startTime)
{
}

bool ProcessWatch::running() const
{
    unsigned long long startTime = 0;
    return Platform::LauncherHandOver::startTimeOf(_pid, startTime) && startTime == _startTime;
}

bool ProcessWatch::waitForEnd(long milliseconds) const
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(milliseconds);
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(POLL);
    }
    return true;
}

bool ProcessWatch::terminate() const
{
    // A descriptor of the process holding the id now, checked to be ours afterwards: the
    // signal then reaches that process or, if it has ended meanwhile, nobody.
    const long pidfd = syscall(SYS_pidfd_open, static_cast<pid_t>(_pid), 0);
    if (pidfd < 0) {
        if (errno != ENOSYS) return false;  // gone already
        return running() && ::kill(static_cast<pid_t>(_pid), SIGTERM) == 0;
    }
    const int fd = static_cast<int>(pidfd);
    bool sent = false;
    if (running()) sent = syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) == 0;
    ::close(fd);
    return sent;
}

}  // namespace Launcher
}  // namespace Orvane
