/*
 * Runs the platform from a loop on the calling thread, which waits up to a second for a signal and
 * then polls the runner. A helper thread waits for start-up to end and wakes the loop with a
 * signal. Until start-up is seen done, a poll looks for its outcome; after that it looks for
 * shutdown and restart requests and logs changes of state. blockSignals has to come before run,
 * because sigtimedwait collects signals that are blocked and pending.
 */
#include "HeadlessLauncher.h"

#include "orvane/platform/BrowserLauncher.h"

#include <Poco/Logger.h>

#include <pthread.h>
#include <unistd.h>

#include <iostream>
#include <ostream>
#include <thread>

namespace Orvane {
namespace Tray {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("Orvane"); }

// One set serves both the blocking and the waiting; a signal in just one of them would be either
// never collected or delivered with its default action.
sigset_t handledSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, HeadlessLauncher::WAKE_SIGNAL);
    return set;
}

}  // namespace

HeadlessLauncher::HeadlessLauncher(Misc::AppRunner& runner, const LaunchOptions& options,
                                   std::ostream& out)
    : _runner(runner),
      _options(options),
      _out(out),
      _startupSeen(false),
      _startupFinished(false),
      _exitCode(0),
      _ticks(0)
{
}

void HeadlessLauncher::blockSignals()
{
    // An ignored signal may be discarded instead of staying pending, and the wait in run would
    // then miss it.
    for (int signal : {SIGINT, SIGTERM, static_cast<int>(WAKE_SIGNAL)}) ::signal(signal, SIG_DFL);
    const sigset_t set = handledSignals();
    // New threads inherit this mask, which is why it must be set before any of them starts.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int HeadlessLauncher::run()
{
    _runner.init(false, _options.launchSettings);
    // Taken after init, so the reported start-up time leaves the handing over of the settings out.
    _started = std::chrono::steady_clock::now();
    _runner.start();
    // Wakes the poll as soon as start-up has finished, done or failed.
    std::thread waiter([this] {
        _runner.waitForAppStart();
        // Set before the signal is sent, so that the poll it wakes already sees the flag.
        _startupFinished = true;
        ::kill(::getpid(), WAKE_SIGNAL);
    });

    const sigset_t set = handledSignals();
    for (;;) {
        const timespec second = {1, 0};
        // A timeout (-1) and the wake signal both fall through to tick; the termination signals
        // bypass it and leave the exit code at 0.
        const int signal = sigtimedwait(&set, nullptr, &second);
        if (signal == SIGINT || signal == SIGTERM) {
            _runner.stop();
            break;
        }
        if (!tick()) break;
    }
    // Needed on every way out of the loop, since destroying a joinable thread ends the process. It
    // blocks until waitForAppStart has returned.
    waiter.join();
    return _exitCode;
}

bool HeadlessLauncher::tick()
{
    if (!_startupSeen) {
        // A restart found necessary by start-up is handled ahead of a shutdown request and before
        // onStartupDone, so no address is printed and no browser opened.
        if (_runner.startupDone() && _runner.needsRestart()) {
            const bool restarting = _runner.restart();
            _runner.stop();
            if (!restarting) reportNoLauncher();
            return false;
        }
        if (_runner.shutdownRequested()) {
            _runner.stop();
            return false;
        }
        if (_runner.startupDone()) {
            onStartupDone();
        } else if (_startupFinished) {
            // Start-up has ended with neither completion nor a shutdown request, so waiting longer
            // would bring nothing.
            logger().error("Start-up ended before it was done; stopping");
            _runner.stop();
            _exitCode = 1;
            return false;
        }
    } else {
        // Read before stop, as the answer is still needed afterwards to choose between ending and
        // restarting.
        const bool restart = _runner.restartRequested();
        if (_runner.shutdownRequested() || restart) {
            _runner.stop();
            if (restart && !_runner.restart()) reportNoLauncher();
            return false;
        }
        const std::string state = stateText();
        // Logs changes only. The stored text starts empty and stateText never returns an empty
        // one, so the first poll after start-up logs the state.
        if (state != _state) {
            _state = state;
            logger().information("Tray: " + state);
        }
    }
    showNextItems();
    return true;
}

void HeadlessLauncher::onStartupDone()
{
    _startupSeen = true;
    const bool openBrowser = _runner.showUIOnLaunch();
    _runner.showNotifications();
    _runner.firstTimeRun();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - _started)
                             .count();
    const std::string& url = _runner.getHomePageURL();
    logger().information("Start-up done in " + std::to_string(ms) + " ms; home page " + url);
    _out << "Orvane is running: open " << url << " (started in " << ms << " ms)" << std::endl;
    if (openBrowser && !_options.noBrowser) Util::launchDefaultBrowser(url);
}

void HeadlessLauncher::reportNoLauncher()
{
    // Logging has ended with the platform.
    std::cerr << "orvane: the launcher program could not be started; not restarting" << std::endl;
    _exitCode = 1;
}

std::string HeadlessLauncher::stateText()
{
    // Being idle wins over the network states, and a disabled network over an offline one: idle
    // with the network disabled still reads "Not Logged In".
    const bool networkDisabled = !_runner.isNetworkEnabled();
    const bool idle = _runner.isIdle();
    const bool online = _runner.isNetworkOnline();
    if ((networkDisabled || !online) && !idle)
        return networkDisabled ? "Orvane (Logged In, Network Disabled)"
                               : "Orvane (Logged In, Unable to Connect)";
    if (idle) return "Orvane (Not Logged In)";
    if (_runner.needsUserAttention()) return "Orvane (Logged in, Orvane Events need Attention)";
    return "Orvane (Logged In, Online)";
}

void HeadlessLauncher::showNextItems()
{
    std::string title, message, url;
    if (_runner.getNextNotificationItem(title, message, url))
        logger().information("Notification: " + title + ": " + message + " (" + url + ")");
    // The tick test comes first, so on odd ticks no alert is taken from the runner. At most one
    // notification and one alert are moved per poll, and polls caused by the wake signal count as
    // ticks.
    if (++_ticks % 2 == 0 && _runner.getNextAlertItem(title, message, url))
        logger().information("Alert: " + message);
}

}  // namespace Tray
}  // namespace Orvane
