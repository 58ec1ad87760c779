#include "runner/ChildProcess.h"

#include <Poco/Exception.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace Orvane {
namespace Plugin {

namespace {

/// Owns the spawn attributes and file actions of one start.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&_attr);
        posix_spawn_file_actions_init(&_actions);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&_attr, &none);
        posix_spawnattr_setsigdefault(&_attr, &defaults);
        posix_spawnattr_setpgroup(&_attr, 0);
        posix_spawnattr_setflags(&_attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                             POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_addclosefrom_np(&_actions, 3);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&_actions);
        posix_spawnattr_destroy(&_attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawnattr_t* attr() const { return &_attr; }
    const posix_spawn_file_actions_t* actions() const { return &_actions; }

private:
    posix_spawnattr_t _attr;
    posix_spawn_file_actions_t _actions;
};

/// Milliseconds left until `deadline` (0 when it has passed).
long remainingMs(const Poco::Timestamp& deadline)
{
    const Poco::Timestamp::TimeDiff left = deadline - Poco::Timestamp();
    return left <= 0 ? 0 : static_cast<long>((left + 999) / 1000);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : _pid(0), _running(false)
{
    std::vector<std::string> strings(1, program);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    SpawnSetup setup;
    const int error =
        posix_spawnp(&_pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (error != 0) throw Poco::SystemException(program + ": " + std::strerror(error), error);
    _running = true;
}

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::waitFor(long timeoutMs)
{
    if (!_running) return true;
    Poco::Timestamp deadline;
    deadline += static_cast<Poco::Timestamp::TimeDiff>(timeoutMs) * 1000;
    int status = 0;
#ifdef SYS_pidfd_open
    // The process descriptor turns readable when the child ends: no polling. The child is
    // not reaped yet, so its pid cannot have been reused.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, _pid, 0));
    if (fd >= 0) {
        int ready;
        do {
            pollfd entry = {fd, POLLIN, 0};
            ready = ::poll(&entry, 1, static_cast<int>(remainingMs(deadline)));
        } while (ready < 0 && errno == EINTR);
        ::close(fd);
        if (ready == 0) return false;
        // Ended (or poll failed): reap below, without waiting when it has not ended.
        if (ready > 0) {
            while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
            }
            _running = false;
            return true;
        }
    }
#endif
    for (;;) {
        const pid_t done = ::waitpid(_pid, &status, WNOHANG);
        if (done == _pid || (done < 0 && errno != EINTR)) {
            _running = false;
            return true;
        }
        const long left = remainingMs(deadline);
        if (left == 0) return false;
        Poco::Thread::sleep(std::min(left, 10L));
    }
}

void ChildProcess::kill()
{
    if (!_running) return;
    ::kill(-_pid, SIGKILL);
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _running = false;
}

}  // namespace Plugin
}  // namespace Orvane
