#pragma once
// ProcessWatch: waiting for the Orvane process that asked for the restart.

#include "orvane/platform/LauncherHandOver.h"

namespace Orvane {
namespace Launcher {

/// The process a hand-over names: the one with that id and that start time, so that a
/// process that has since been given the same id is never waited for nor signalled.
class ProcessWatch {
public:
    explicit ProcessWatch(const Platform::LauncherHandOver& handOver);

    /// True while the process runs (one that has ended and waits to be reaped has ended).
    bool running() const;
    /// Waits until the process has ended or `milliseconds` have passed; true when it ended.
    bool waitForEnd(long milliseconds) const;
    /// Sends the process SIGTERM; false when it is no longer running or cannot be signalled.
    bool terminate() const;

private:
    long _pid;
    unsigned long long _startTime;
};

}  // namespace Launcher
}  // namespace Orvane
