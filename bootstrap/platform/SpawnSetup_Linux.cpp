// Linux implementation of Orvane::Platform::SpawnSetup.

#include "platform/SpawnSetup.h"

#include <signal.h>

// POSIX leaves it to the program to declare this variable itself.
extern char** environ;

namespace Orvane {
namespace Platform {

// Blocked and ignored signals survive an exec, so the mask and the SIGPIPE action must be set
// explicitly for the child.
SpawnSetup::SpawnSetup(Group group)
{
    posix_spawnattr_init(&_attr);
    posix_spawn_file_actions_init(&_actions);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&_attr, &none);
    posix_spawnattr_setsigdefault(&_attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == Group::OwnSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        // Group id 0 means the child's own pid. The session branch needs no such call, because a
        // new session already makes the child leader of a new group.
        posix_spawnattr_setpgroup(&_attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    // A stored attribute takes effect only when its flag is set here.
    posix_spawnattr_setflags(&_attr, flags);
}

SpawnSetup::~SpawnSetup()
{
    posix_spawn_file_actions_destroy(&_actions);
    posix_spawnattr_destroy(&_attr);
}

void SpawnSetup::dup(int source, int target)
{
    posix_spawn_file_actions_adddup2(&_actions, source, target);
}

void SpawnSetup::open(int target, const char* path, int flags)
{
    posix_spawn_file_actions_addopen(&_actions, target, path, flags, 0);
}

// File actions run in the child in the order they were added, so a relative path given to open()
// is resolved in this folder only if this call came first.
void SpawnSetup::changeDirectory(const std::string& folder)
{
    posix_spawn_file_actions_addchdir_np(&_actions, folder.c_str());
}

pid_t SpawnSetup::spawn(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment)
{
    if (program.empty()) return -ENOENT;
    // Closing is the last action, after the dup2s and opens have placed 0, 1 and 2.
    posix_spawn_file_actions_addclosefrom_np(&_actions, 3);

    // Both string vectors must be complete before pointers into them are taken, since growth could
    // move the strings. "ls" with {"-l"} gives argv {"ls", "-l", nullptr}.
    std::vector<std::string> strings(1, program);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    std::vector<std::string> entries(environment);
    std::vector<char*> envp;
    for (std::string& s : entries) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int error =
        posix_spawnp(&pid, program.c_str(), &_actions, &_attr, argv.data(), envp.data());
    // posix_spawnp returns the error number instead of setting errno.
    return error == 0 ? pid : -error;
}

std::vector<std::string> SpawnSetup::processEnvironment()
{
    std::vector<std::string> entries;
    // The null check covers an environment emptied with clearenv().
    for (char** entry = environ; entry && *entry; ++entry) entries.push_back(*entry);
    return entries;
}

}  // namespace Platform
}  // namespace Orvane
