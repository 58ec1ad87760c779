/*
 * Runs the tray program as a set of callbacks on the desktop shell's loop. start() has to succeed
 * first; from then on tick() carries the runner's state to the icon, toasts and alerts, and
 * command() carries menu choices back to the runner. tick() has two phases split by _startupSeen:
 * waiting for start-up to end, then polling. Endings after a successful start go through
 * ShutdownApp(), which sets _ending, and then _shell.quit(_exitCode), so a failure has to set
 * _exitCode before quit is called. Once _ending is set, ticks, commands and the hot key do
 * nothing.
 */
#include "TrayLauncher.h"

#include "RunAtStartup.h"

#include "orvane/message/Clock.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <iostream>
#include <ostream>

namespace Orvane {
namespace Tray {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("Orvane"); }

const char* const STARTING_TOOLTIP = "Orvane Starting up";
const char* const ABOUT_TITLE = "About Orvane";
const char* const ABOUT_TEXT = "Orvane version: 2.33.0.15716";
const char* const HOT_KEY = "PRINTSCREEN";

// The commands that have no menu entry.
const int LOGOUT = 106;
const int OPEN_BROWSER = 107;
const int WEB_ACCESS_LOCAL = 1036;
const int WEB_ACCESS_ALL = 1037;

/// The speed limit each command sets.
bool speedLimitOf(int id, unsigned int& limit)
{
    static const struct {
        int id;
        unsigned int limit;
    } limits[] = {{1032, 0},      {1033, 15000},  {1034, 30000},  {1038, 50000},  {1039, 70000},
                  {1040, 100000}, {1041, 200000}, {1042, 500000}, {1043, 1000000}};
    // Ids match exactly: 1034 gives 30000, while 1035 is not in the table and leaves `limit`
    // untouched.
    for (const auto& entry : limits) {
        if (entry.id == id) {
            limit = entry.limit;
            return true;
        }
    }
    return false;
}

}  // namespace

const char* const TrayLauncher::ALERT_TITLE = "Orvane Alert";

// The tray gets a callback rather than values. It may capture `this` although _tray is built
// before the flags below it, because the state is asked for only when the menu opens.
TrayLauncher::TrayLauncher(Platform::DesktopShell& shell, RunnerAccess& runner,
                           const LaunchOptions& options, std::ostream& out,
                           const std::string& programFolder, BrowserOpener openBrowser)
    : _shell(shell),
      _runner(runner),
      _options(options),
      _out(out),
      _programFolder(programFolder),
      _openBrowser(std::move(openBrowser)),
      _tray(
          shell,
          [this] {
    return menuState();
          }),
_startupSeen(false), _networkDisabled(true), _idle(true), _online(false),
_openBrowserOnLaunch(true), _currentIcon(ICON_IDLE), _loginTimeTaken(false), _shareAppDone(false),
_ticks(0), _showNotifications(true), _countdown(0), _ending(false), _exitCode(0)
{
}

// The shell is held by reference and outlives the launcher, so it must not keep a pointer to a
// destroyed listener.
TrayLauncher::~TrayLauncher() { _shell.setListener(nullptr); }

bool TrayLauncher::start()
{
    _shell.setListener(this);
    // A present log-on start follows the program to the folder it runs from now.
    if (GetRunAtStartup()) SetRunAtStartup(true, _programFolder);
    // The icon comes before the runner: a refusal here returns with nothing to stop.
    if (!_tray.Create(STARTING_TOOLTIP, ICON_IDLE)) {
        logger().error("The tray icon cannot be shown; not starting");
        _exitCode = 1;
        return false;
    }
    _started = std::chrono::steady_clock::now();
    // The wake callback captures the shell alone, so it does not depend on the launcher.
    Platform::DesktopShell& shell = _shell;
    _runner.start(_options.launchSettings, [&shell] { shell.wake(); });
    // The runner is already started here, so this failure has to take the icon down and stop the
    // runner, unlike the one above.
    if (!_shell.prepareToasts()) {
        logger().error("The notification window cannot be made; stopping");
        _exitCode = 1;
        _ending = true;
        _tray.RemoveIcon();
        _runner.stop();
        return false;
    }
    return true;
}

int TrayLauncher::run()
{
    if (!start()) return _exitCode;
    _shell.run();
    return _exitCode;
}

void TrayLauncher::tick()
{
    if (_ending) return;
    if (!_startupSeen) {
        if (_runner.startupDone() && _runner.needsRestart()) {
            // The launcher is asked to start before the platform stops.
            if (!_runner.restart()) reportNoLauncher();
            ShutdownApp();
            _shell.quit(_exitCode);
            return;
        }
        // Tested ahead of the failure branch below, so a shutdown request during start-up ends
        // with the exit code unchanged instead of 1.
        if (_runner.shutdownRequested()) {
            ShutdownApp();
            _shell.quit(_exitCode);
            return;
        }
        if (_runner.startupDone()) {
            // The saved switches replace the constructor's defaults here, before the browser
            // decision uses the first one. The status poll starts with the next tick.
            _openBrowserOnLaunch = _runner.showUIOnLaunch();
            _startupSeen = true;
            _showNotifications = _runner.showNotifications();
            OnStartupDone();
            if (_openBrowserOnLaunch && !_options.noBrowser) OpenBrowser();
        } else if (_runner.startupEnded() && !_runner.startupDone()) {
            logger().error("Start-up ended before it was done; stopping");
            _exitCode = 1;
            ShutdownApp();
            _shell.quit(_exitCode);
            return;
        }
    } else {
        // Read before ShutdownApp() stops the runner, because the answer is needed afterwards.
        // When both requests are present, the restart is still carried out.
        const bool restart = _runner.restartRequested();
        if (_runner.shutdownRequested() || restart) {
            // The platform stops before the launcher is asked to start.
            ShutdownApp();
            if (restart && !_runner.restart()) reportNoLauncher();
            _shell.quit(_exitCode);
            return;
        }
        poll();
    }
    ShowNextNotification();
    // Odd ticks stop here, so alerts are asked for on ticks 2, 4, 6 and so on.
    if (++_ticks % 2 != 0) return;
    std::string key, text;
    if (_runner.getNextAlertItem(key, text, _currentLink)) ShowAlert(text);
}

void TrayLauncher::poll()
{
    _networkDisabled = !_runner.isNetworkEnabled();
    _idle = _runner.isIdle();
    _online = _runner.isNetworkOnline();
    // The time is taken once, at the first poll that is not idle; a later log-out does not reset
    // it.
    if (!_idle && !_loginTimeTaken) {
        _loginTime = Util::Clock::now();
        _loginTimeTaken = true;
    }
    // The division gives whole seconds, so 60.9 s counts as 60 and does not pass; the check first
    // runs at 61 s, and only while logged in.
    if (!_idle && !_shareAppDone &&
        (Util::Clock::now() - _loginTime) / Poco::Timestamp::resolution() > SHARE_APP_DELAY) {
        CheckShareApp(_runner.getShareApp());
        _shareAppDone = true;
    }

    int icon;
    std::string tooltip;
    // The order decides: being logged out hides a disabled network, and attention is looked at
    // only when logged in with a working network.
    if ((_networkDisabled || !_online) && !_idle) {
        icon = ICON_NETWORK;
        tooltip = _networkDisabled ? "Orvane (Logged In, Network Disabled)"
                                   : "Orvane (Logged In, Unable to Connect)";
    } else if (_idle) {
        icon = ICON_IDLE;
        tooltip = "Orvane (Not Logged In)";
    } else if (_runner.needsUserAttention()) {
        icon = ICON_ATTENTION;
        tooltip = "Orvane (Logged in, Orvane Events need Attention)";
    } else {
        icon = ICON_ONLINE;
        tooltip = "Orvane (Logged In, Online)";
    }
    // _currentIcon starts as the icon given to Create, so the shell is asked only for real
    // changes. The tool-tip is compared separately because ICON_NETWORK has two texts.
    if (icon != _currentIcon) {
        _tray.SetIcon(icon);
        _currentIcon = icon;
    }
    if (tooltip != _tray.GetTooltipText()) _tray.SetTooltipText(tooltip);
}

void TrayLauncher::OnStartupDone()
{
    if (_runner.firstTimeRun()) SetRunAtStartup(true, _programFolder);
    const std::string url = _runner.getHomePageURL();
    WriteLocation(url, _programFolder);
    if (!_shell.registerHotKey())
        logger().information("The hot key Ctrl+Alt+Print is not available");
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - _started)
                             .count();
    logger().information("Start-up done in " + std::to_string(ms) + " ms; home page " + url);
    // std::endl flushes, so a program reading the output through a pipe sees the line at once.
    _out << "Orvane is running: open " << url << " (started in " << ms << " ms)" << std::endl;
}

void TrayLauncher::OpenBrowser()
{
    if (_openBrowser) _openBrowser(_runner.getHomePageURL());
}

// Sets _ending first, so a tick or command arriving during the teardown does nothing. The loop
// itself ends only when the caller then calls _shell.quit.
void TrayLauncher::ShutdownApp()
{
    _ending = true;
    _shell.closeToasts();
    for (int alert : _alerts) _shell.closeAlert(alert);
    _alerts.clear();
    _tray.RemoveIcon();
    _runner.stop();
}

void TrayLauncher::reportNoLauncher()
{
    std::cerr << "orvane: the launcher program could not be started; not restarting" << std::endl;
    _exitCode = 1;
}

void TrayLauncher::ShowNextNotification()
{
    // While a toast is up no new notification is read. One shown on tick 10 is hidden on tick 15,
    // and the next is asked for on tick 16.
    if (_countdown > 0) {
        if (--_countdown == 0) _shell.hideToast();
        return;
    }
    std::string key, text;
    if (_runner.getNextNotificationItem(key, text, _currentLink)) ShowToast(text);
}

void TrayLauncher::ShowToast(const std::string& text)
{
    // Returning before the countdown is set means that, with notifications off, one item is read
    // and dropped per tick instead of waiting to appear later.
    if (!_showNotifications) return;
    _shell.showToast(ALERT_TITLE, text, _currentLink);
    _countdown = TOAST_TICKS;
}

void TrayLauncher::ShowAlert(const std::string& text)
{
    if (!_showNotifications || _alerts.size() >= MAX_ALERTS) return;
    const int n = static_cast<int>(_alerts.size());
    // Each open alert shifts the next by 20 both ways: with three open and a work area starting at
    // 0,0, the new one goes to 260,260.
    const Platform::ScreenArea area = _shell.workArea();
    const int alert = _shell.showAlert(ALERT_TITLE, text, _currentLink, area.left + 200 + 20 * n,
                                       area.top + 200 + 20 * n, 200, 100);
    // Only a positive number stands for an open alert; anything else must not use up one of the
    // MAX_ALERTS places.
    if (alert > 0) _alerts.push_back(alert);
}

TrayMenuState TrayLauncher::menuState()
{
    TrayMenuState state;
    state.startupDone = _runner.startupDone();
    state.networkDisabled = _networkDisabled;
    // Before start-up is done the log-on entry is not looked up and reads as off.
    state.runAtStartup = state.startupDone && GetRunAtStartup();
    state.openBrowserOnLaunch = _openBrowserOnLaunch;
    state.showNotifications = _showNotifications;
    return state;
}

Platform::Menu TrayLauncher::menuOpening() { return _tray.menu(); }

// True means the id was dealt with, even if nothing was done, as while ending; false is kept for
// unknown ids. Speed limits are looked up first, as their ids have no case in the switch.
bool TrayLauncher::command(int id)
{
    if (_ending) return true;
    unsigned int limit = 0;
    if (speedLimitOf(id, limit)) {
        _runner.networkSpeedLimit(limit);
        return true;
    }
    switch (id) {
    case LocalSystemTray::ABOUT:
        _shell.showAbout(ABOUT_TITLE, ABOUT_TEXT);
        return true;
    case LocalSystemTray::SHUTDOWN:
        ShutdownApp();
        _shell.quit(_exitCode);
        return true;
    case LOGOUT:
        _runner.logout();
        ShowToast("Profile Logged out");
        return true;
    case OPEN_BROWSER:
        OpenBrowser();
        return true;
    case LocalSystemTray::RUN_AT_STARTUP:
        SetRunAtStartup(!GetRunAtStartup(), _programFolder);
        return true;
    case LocalSystemTray::NETWORK_ENABLE:
        ShowToast("Network Enabled");
        // Set here as well as by poll(), so a menu opened before the next tick already shows the
        // new state.
        _networkDisabled = false;
        _runner.enableNetwork(true);
        return true;
    case LocalSystemTray::NETWORK_DISABLE:
        // Tests the old value, so it has to precede the assignment: disabling twice shows one
        // toast.
        if (!_networkDisabled) ShowToast("Network Disabled");
        _networkDisabled = true;
        _runner.enableNetwork(false);
        return true;
    case LocalSystemTray::OPEN_BROWSER_ON_LAUNCH:
        _openBrowserOnLaunch = !_openBrowserOnLaunch;
        _runner.showUIOnLaunch(_openBrowserOnLaunch);
        return true;
    case LocalSystemTray::SHOW_NOTIFICATIONS:
        _showNotifications = !_showNotifications;
        _runner.showNotifications(_showNotifications);
        return true;
    case WEB_ACCESS_LOCAL:
        ShowToast("Orvane Web Access set to Local only");
        _runner.HTTPAccess(1);
        return true;
    case WEB_ACCESS_ALL:
        ShowToast("Orvane Web Access set to All");
        _runner.HTTPAccess(10);
        return true;
    case CSystemTray::OPEN_COMMAND:
        if (_runner.startupDone()) OpenBrowser();
        return true;
    default:
        return false;
    }
}

void TrayLauncher::hotKey()
{
    if (!_ending) _runner.generateHotKeyEvent(HOT_KEY);
}

void TrayLauncher::toastClicked(const std::string& link)
{
    if (!link.empty() && _openBrowser) _openBrowser(link);
}

void TrayLauncher::alertClicked(int, const std::string& link)
{
    if (!link.empty() && _openBrowser) _openBrowser(link);
}

void TrayLauncher::alertClosed(int alert)
{
    // Frees a place under MAX_ALERTS. A number no longer in the list, as after ShutdownApp()
    // cleared it, is ignored.
    const auto found = std::find(_alerts.begin(), _alerts.end(), alert);
    if (found != _alerts.end()) _alerts.erase(found);
}

}  // namespace Tray
}  // namespace Orvane
