// Linux implementation of Orvane::Platform::ProcessLauncher: SpawnSetup and a reaper thread.

#include "orvane/platform/ProcessLauncher.h"

#include "platform/SpawnSetup.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace Orvane {
namespace Platform {

namespace {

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
    for (const std::string& text : SpawnSetup::processEnvironment()) {
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : environment)
            if (added.compare(0, added.find('=') + 1, name) == 0) replaced = true;
        if (!replaced) entries.push_back(text);
    }
    entries.insert(entries.end(), environment.begin(), environment.end());

    SpawnSetup setup(SpawnSetup::Group::OwnSession);
    setup.open(0, "/dev/null", O_RDONLY);
    setup.open(1, "/dev/null", O_WRONLY);
    setup.open(2, "/dev/null", O_WRONLY);
    const pid_t pid = setup.spawn(program, args, entries);
    if (pid < 0) return false;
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
