#pragma once
// TrayLauncher: the tray program's start-up, one-second poll, menu commands, toasts and
// alerts.

#include "LaunchOptions.h"
#include "RunnerAccess.h"
#include "SystemTray.h"

#include "orvane/platform/DesktopShell.h"

#include <Poco/Timestamp.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace Orvane {
namespace Tray {

/// Runs the platform through the runner and shows it on the desktop shell. Each tick polls
/// the runner: before start-up is seen, for its end (done, a restart need, a shutdown
/// request); afterwards, for shutdown and restart requests and the state the icon shows. It
/// moves one notification at a time to a toast (shown for five ticks), an alert on every
/// second tick (at most ten open), keeps the log-on start and the maker's values, and
/// carries out the menu's commands. When start-up is seen done it prints "Orvane is running:
/// open " and the home page to `out`. Everything runs on the shell's thread.
class TrayLauncher : public Platform::DesktopShellListener {
public:
    // The state icons.
    static const int ICON_ONLINE = 107;
    static const int ICON_IDLE = 131;
    static const int ICON_NETWORK = 134;
    static const int ICON_ATTENTION = 135;
    /// The title of every toast and alert.
    static const char* const ALERT_TITLE;
    /// Ticks a toast stays.
    static const int TOAST_TICKS = 5;
    static const std::size_t MAX_ALERTS = 10;
    /// Seconds after the first log-in seen that the share application is checked after.
    static const Poco::Int64 SHARE_APP_DELAY = 60;

    typedef std::function<void(const std::string& url)> BrowserOpener;

    /// `programFolder` is where "launcher" lies; `openBrowser` opens a web address.
    TrayLauncher(Platform::DesktopShell& shell, RunnerAccess& runner, const LaunchOptions& options,
                 std::ostream& out, const std::string& programFolder, BrowserOpener openBrowser);
    ~TrayLauncher() override;

    /// Puts the icon up, starts the platform and makes the toast window ready; false (with
    /// exitCode() 1, a started platform stopped again) when the icon or the toast window
    /// cannot be made.
    bool start();
    /// start, then the shell's loop; the exit code.
    int run();
    /// 0, or 1 when the icon or the toast window could not be made, start-up ended without
    /// being done and without a shutdown request, or a restart found no launcher program.
    int exitCode() const { return _exitCode; }
    /// The program is ending: the platform is stopped and the loop told to end.
    bool ending() const { return _ending; }

    // DesktopShellListener
    void tick() override;
    Platform::Menu menuOpening() override;
    bool command(int id) override;
    void hotKey() override;
    void toastClicked(const std::string& link) override;
    void alertClicked(int alert, const std::string& link) override;
    void alertClosed(int alert) override;

private:
    /// Once, when start-up is seen done.
    void OnStartupDone();
    /// The home page in the browser.
    void OpenBrowser();
    /// Takes the toast window, the alerts and the icon down, stops the platform and tells
    /// the loop to end.
    void ShutdownApp();
    /// The status poll after start-up: icon and tool-tip when they change, the share
    /// application check.
    void poll();
    /// The toast countdown, or the next notification.
    void ShowNextNotification();
    void ShowToast(const std::string& text);
    void ShowAlert(const std::string& text);
    /// Tells standard error that the restart failed; the exit code becomes 1.
    void reportNoLauncher();
    TrayMenuState menuState();

    Platform::DesktopShell& _shell;
    RunnerAccess& _runner;
    LaunchOptions _options;
    std::ostream& _out;
    std::string _programFolder;
    BrowserOpener _openBrowser;
    LocalSystemTray _tray;
    std::chrono::steady_clock::time_point _started;
    bool _startupSeen;
    bool _networkDisabled;
    bool _idle;
    bool _online;
    bool _openBrowserOnLaunch;
    int _currentIcon;
    Poco::Timestamp _loginTime;
    bool _loginTimeTaken;
    bool _shareAppDone;
    unsigned long _ticks;
    bool _showNotifications;
    std::string _currentLink;
    int _countdown;
    std::vector<int> _alerts;
    bool _ending;
    int _exitCode;
};

}  // namespace Tray
}  // namespace Orvane
