#pragma once
// ChildProcess: a program the caller starts and waits for, within a deadline.

#include "orvane/platform/PipedProcess.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Plugin {

/// A program started with an argument vector (never through a shell), found on PATH unless
/// its name holds a "/". It inherits the environment and the standard input, output and
/// error, but no other open file, and runs in a process group of its own. A child that is
/// still running when the object goes is killed and reaped.
class ChildProcess {
public:
    /// Starts `program` with `args` after the program name. Throws Poco::SystemException
    /// when it cannot be started (not found, not executable, ...).
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Waits until the program ends or `timeoutMs` milliseconds have passed. True when it
    /// ended (it is then reaped).
    bool waitFor(long timeoutMs);

    /// Kills the program's process group and reaps the program. Nothing when it has ended.
    void kill();

private:
    Platform::PipedProcess _process;
};

}  // namespace Plugin
}  // namespace Orvane
