// Linux implementation of Orvane::Platform::ProcessLauncher: posix_spawn and a reaper thread.

#include "orvane/platform/ProcessLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace Orvane {
namespace Platform {

namespace {

/// Owns the spawn attributes and file actions for one launch.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&_attr);
        posix_spawn_file_actions_init(&_actions);
        posix_spawnattr_setflags(&_attr, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_addopen(&_actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&_actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&_actions, 2, "/dev/null", O_WRONLY, 0);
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

void reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool ProcessLauncher::launchDetached(const std::string& program,
                                     const std::vector<std::string>& args)
{
    return launchDetached(program, args, {});
}

bool ProcessLauncher::launchDetached(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& environment)
{
    if (program.empty()) return false;
    // The process environment without the names `environment` sets, then `environment`.
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : environment)
            if (added.compare(0, added.find('=') + 1, name) == 0) replaced = true;
        if (!replaced) entries.push_back(text);
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& s : entries) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    std::vector<std::string> strings;
    strings.reserve(args.size() + 1);
    strings.push_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    SpawnSetup setup;
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(),
                     envp.data()) != 0)
        return false;
    try {
        std::thread(reap, pid).detach();
    } catch (...) {
        // No thread to spare: the child stays a zombie until the process ends.
    }
    return true;
}

bool ProcessLauncher::openWithDefaultHandler(const std::string& url)
{
    return launchDetached("xdg-open", {url});
}

}  // namespace Platform
}  // namespace Orvane
