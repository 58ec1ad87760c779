/*
 * Passes the tray program's calls on to the process's AppRunner, so that its callers depend on the
 * RunnerAccess interface alone. Nearly all methods forward directly; start also launches a watcher
 * thread, which records the end of start-up and then tells the caller. The runner is held by
 * reference and must outlive this object.
 */
#include "RunnerAccess.h"

#include "orvane/runner/AppRunner.h"

namespace Orvane {
namespace Tray {

RunnerAccess::~RunnerAccess() = default;

AppRunnerAccess::AppRunnerAccess(Misc::AppRunner& runner) : _runner(runner), _ended(false) {}

// The watcher uses this object's members, so it has to end before they go. The wait lasts until
// waitForAppStart and the callback have returned; if start was never called, there is nothing to
// join.
AppRunnerAccess::~AppRunnerAccess()
{
    if (_watcher.joinable()) _watcher.join();
}

// Call at most once: assigning to a thread that is still joinable ends the process. The settings
// go to the runner before it starts.
void AppRunnerAccess::start(const Data::VariantRow& launchSettings, std::function<void()> finished)
{
    _runner.init(false, launchSettings);
    _runner.start();
    // The callback is captured by copy, as the thread outlives this call and its parameters.
    _watcher = std::thread([this, finished] {
        _runner.waitForAppStart();
        // Set before the callback, so that whoever it wakes already finds startupEnded true.
        _ended = true;
        // An empty function is allowed and skipped; calling it would throw.
        if (finished) finished();
    });
}

bool AppRunnerAccess::startupDone() { return _runner.startupDone(); }
bool AppRunnerAccess::needsRestart() { return _runner.needsRestart(); }
bool AppRunnerAccess::shutdownRequested() { return _runner.shutdownRequested(); }
bool AppRunnerAccess::restartRequested() { return _runner.restartRequested(); }
bool AppRunnerAccess::restart() { return _runner.restart(); }
void AppRunnerAccess::stop() { _runner.stop(); }
bool AppRunnerAccess::isNetworkEnabled() { return _runner.isNetworkEnabled(); }
void AppRunnerAccess::enableNetwork(bool enable) { _runner.enableNetwork(enable); }
bool AppRunnerAccess::isNetworkOnline() { return _runner.isNetworkOnline(); }
bool AppRunnerAccess::isIdle() { return _runner.isIdle(); }
bool AppRunnerAccess::needsUserAttention() { return _runner.needsUserAttention(); }
void AppRunnerAccess::logout() { _runner.logout(); }
bool AppRunnerAccess::showUIOnLaunch() { return _runner.showUIOnLaunch(); }
void AppRunnerAccess::showUIOnLaunch(bool show) { _runner.showUIOnLaunch(show); }
bool AppRunnerAccess::showNotifications() { return _runner.showNotifications(); }
void AppRunnerAccess::showNotifications(bool show) { _runner.showNotifications(show); }

// The interface takes a plain int, which spares its users the runner's header. The cast checks
// nothing, so the caller must pass a value of the enumeration.
void AppRunnerAccess::HTTPAccess(int level)
{
    _runner.HTTPAccess(static_cast<Defs::HTTPAccessLevel>(level));
}

void AppRunnerAccess::networkSpeedLimit(unsigned int limit) { _runner.networkSpeedLimit(limit); }
bool AppRunnerAccess::firstTimeRun() { return _runner.firstTimeRun(); }
std::string AppRunnerAccess::getShareApp() { return _runner.getShareApp(); }

bool AppRunnerAccess::getNextNotificationItem(std::string& key, std::string& text,
                                              std::string& link)
{
    return _runner.getNextNotificationItem(key, text, link);
}

bool AppRunnerAccess::getNextAlertItem(std::string& key, std::string& text, std::string& link)
{
    return _runner.getNextAlertItem(key, text, link);
}

std::string AppRunnerAccess::getHomePageURL() { return _runner.getHomePageURL(); }

void AppRunnerAccess::generateHotKeyEvent(const std::string& key)
{
    _runner.generateHotKeyEvent(key);
}

}  // namespace Tray
}  // namespace Orvane
