#pragma once
// SpawnSetup: the one way this process starts a child (posix_spawn), shared by the launchers.

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Platform {

/// The attributes and file actions of one posix_spawn call. Every child gets an empty signal
/// mask, SIGPIPE at its default action, and no open file of this process above descriptor 2
/// except those that dup() places there; it runs in a process group (or a session) of its own
/// so that a kill reaches whatever it starts in turn.
class SpawnSetup {
public:
    /// How the child is grouped.
    enum class Group {
        OwnProcessGroup,  ///< a new process group led by the child
        OwnSession        ///< a new session (no controlling terminal)
    };

    explicit SpawnSetup(Group group);
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    /// The child's descriptor `target` becomes a copy of this process's `source`.
    void dup(int source, int target);
    /// The child's descriptor `target` is "path" opened with `flags`.
    void open(int target, const char* path, int flags);
    /// The child starts in `folder` (opened files and a relative program name are taken from
    /// there).
    void changeDirectory(const std::string& folder);

    /// Starts `program` (looked up on this process's PATH unless it holds a "/") with
    /// `args` after the program name and `environment` ("NAME=value") as its whole
    /// environment. The child's pid, or the errno value of the failure as a negative number.
    /// Once per object.
    pid_t spawn(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment);

    /// This process's environment as "NAME=value" entries.
    static std::vector<std::string> processEnvironment();

private:
    posix_spawnattr_t _attr;
    posix_spawn_file_actions_t _actions;
};

}  // namespace Platform
}  // namespace Orvane
