#pragma once
// HeadlessLauncher: the tray program's one-second poll, without a desktop.

#include "LaunchOptions.h"

#include "orvane/runner/AppRunner.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <iosfwd>
#include <string>

namespace Orvane {
namespace Tray {

/// Runs the platform through an AppRunner as the tray program does, with the tray icon,
/// tool-tips, notifications and alerts going to the log (logger "Orvane") instead of the
/// screen. It polls the runner once a second, and at once when start-up has finished: a
/// shutdown request stops the platform; a restart request stops it and starts the launcher
/// program; SIGINT or SIGTERM stop it. When start-up is done it prints the web interface's
/// address to `out` and opens it in the browser unless "/nobrowser" was given or the
/// profile setting says no.
class HeadlessLauncher {
public:
    /// The signals that end the program, and the one that wakes the poll when start-up has
    /// finished. The program blocks them in every thread (blockSignals) before the runner
    /// starts any.
    static const int WAKE_SIGNAL = SIGUSR1;

    HeadlessLauncher(Misc::AppRunner& runner, const LaunchOptions& options, std::ostream& out);

    /// Blocks SIGINT, SIGTERM and the wake signal in the calling thread and in every thread
    /// it starts from now on; their default actions are restored first (a program started
    /// in the background may inherit them ignored). Call before any other thread exists.
    static void blockSignals();

    /// Starts the runner and polls until the platform has stopped. The exit code: 0, or 1
    /// when start-up ended without completing and without a shutdown request (an exception
    /// of a kind the error handler only notes ended it) or a restart could not start the
    /// launcher program.
    int run();

private:
    /// One poll; false when the program is to end (the platform is stopped then).
    bool tick();
    /// What happens once, when start-up is seen done.
    void onStartupDone();
    /// The tray state's tool-tip text for the runner's present state.
    std::string stateText();
    /// Tells standard error that the restart failed; the exit code becomes 1.
    void reportNoLauncher();
    /// Moves the next notification (and every second tick an alert) to the log.
    void showNextItems();

    Misc::AppRunner& _runner;
    LaunchOptions _options;
    std::ostream& _out;
    std::chrono::steady_clock::time_point _started;
    bool _startupSeen;
    std::atomic<bool> _startupFinished;
    int _exitCode;
    std::string _state;
    unsigned long _ticks;
};

}  // namespace Tray
}  // namespace Orvane
