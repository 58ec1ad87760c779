#pragma once
// AppRunner: brings the whole platform up on its own thread and takes it down again.

#include "orvane/message/VariantRow.h"
#include "orvane/profile/HTTPAccessLevel.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Orvane {
namespace Platform {
class InstanceLock;
}  // namespace Platform

namespace Data {
class ManagerOwner;
}  // namespace Data

namespace Misc {

class Settings;

/// The platform inside the desktop program's process. The program makes one runner, calls
/// `init` and `start`, then polls it once a second from its own thread (the queries and
/// switches below) and finally calls `stop`. Start-up runs on the runner's thread
/// "AppStarter": crash handling, data root, settings and logging ("logs/orvane.log" of the
/// data root), peer domain, the single-instance guard on the UDP and HTTP ports, the system
/// services, the core plug-in and the optional system plug-ins, the start-up event and the
/// remembered profile's log-in. After start-up the platform runs on its services' threads.
///
/// A runner is started at most once; a new start means a new process. Every member but
/// `run` is called on the program's thread.
class AppRunner : public Poco::Runnable {
public:
    /// Shown to the user instead of a message box when start-up fails: the box's title and
    /// text. Called on the start-up thread; start-up waits until it returns.
    typedef std::function<void(const std::string& title, const std::string& text)> ErrorCallback;

    /// The system's version text (four numbers joined by dots).
    static const char* const SYSTEM_VERSION;

    /// Not started; nothing is done yet.
    AppRunner();
    /// Stops a started platform (see `stop`), waits for a start-up thread that still runs,
    /// then releases the application lock and the HTTP- and UDP-port locks in that order.
    ~AppRunner() override;
    AppRunner(const AppRunner&) = delete;
    AppRunner& operator=(const AppRunner&) = delete;

    /// Keeps the console-logging flag and a copy of the launch settings ("AppRoot" text,
    /// "HttpPort" and "UDPPort" ints, each optional), makes the program's folder the
    /// working folder (relative names such as "core.so" and "domainlist.xml" resolve
    /// there from now on) and, unless switched off, sets the allocator thresholds
    /// (Platform::AllocatorSettings).
    void init(bool consoleLogging, const Data::VariantRow& launchSettings);
    /// Starts the start-up thread and returns once it runs (before start-up is done).
    /// Nothing when started already.
    void start();
    /// Blocks until start-up has finished, done or failed. Each finish releases one waiter.
    void waitForAppStart();
    /// True once start-up completed, or failed after the system services were started (the
    /// core plug-in did not load): then `stop` has something to take down.
    bool startupDone() const { return _startupDone.load(); }
    /// True from `start` until `stop`.
    bool started() const { return _started.load(); }
    /// Always false: nothing asks for a restart this way.
    bool needsRestart() const { return _needsRestart.load(); }
    /// The address of the web interface ("http://127.0.0.1:" or "https://127.0.0.1:" and
    /// the HTTP port); "" until start-up has computed it, unchanged afterwards.
    const std::string& getHomePageURL() const { return _homePageURL; }

    /// The start-up thread's body; called by the thread, not by the program.
    void run() override;

    /// When started: shuts the platform down on the caller's thread (waiting first for a
    /// start-up still under way; nothing to do when start-up failed before the services
    /// started), then reports not started. Nothing when not started. The last log lines
    /// are "Shutting down...GoodBye!" and a line of 38 asterisks; logging ends with it.
    void stop();
    /// Starts the launcher program of the program folder, which waits for this process to
    /// end, applies a staged update and starts the program again; stops nothing. False
    /// when the launcher could not be started.
    bool restart();

    /// Whether some component asked the application to shut down.
    bool shutdownRequested() const;
    /// Whether some component asked the application to restart.
    bool restartRequested() const;

    // The forwarders below reach the local service's managers; the program calls those of
    // the profile and network managers only once start-up is done. With no owner of the
    // managers they answer as if no profile were logged in.

    /// True while no profile is logged in.
    bool isIdle();
    /// Logs the current profile out.
    void logout();
    /// True while the logged-in profile has unread mail or received invitations.
    bool needsUserAttention();
    /// Whether the web interface opens when the program starts.
    bool showUIOnLaunch();
    /// Sets whether the web interface opens when the program starts.
    void showUIOnLaunch(bool show);
    /// Whether desktop notifications are shown.
    bool showNotifications();
    /// Sets whether desktop notifications are shown.
    void showNotifications(bool show);
    /// Whether peer networking is switched on.
    bool isNetworkEnabled();
    /// Switches peer networking on or off.
    void enableNetwork(bool enable);
    /// Whether the network is on line.
    bool isNetworkOnline();
    /// The web access level.
    Defs::HTTPAccessLevel HTTPAccess();
    /// Sets the web access level.
    void HTTPAccess(Defs::HTTPAccessLevel level);
    /// The logged-in profile's network speed limit.
    unsigned int networkSpeedLimit();
    /// Sets the logged-in profile's network speed limit.
    void networkSpeedLimit(unsigned int limit);

    /// Takes the oldest tray notification: title, message, and the home page URL + "/" +
    /// its page path. False, texts untouched, when there is none.
    bool getNextNotificationItem(std::string& title, std::string& message, std::string& url);
    /// The same for the tray alerts.
    bool getNextAlertItem(std::string& title, std::string& message, std::string& url);
    /// True on the first call ever made against the data root ("ini.db" value "ORVANE" /
    /// "INITCOMPLETE" was "0"), false afterwards, also in later runs.
    bool firstTimeRun();
    /// "none" while no profile is logged in; else "zuzevorizo" or "portico", whichever
    /// plug-in of that name is loaded first in that order; else "none".
    std::string getShareApp();
    /// Posts the event "HOTKEY_EVENT" with row "SYSTEM", field "HOTKEY_EVENT" = `key`.
    void generateHotKeyEvent(const std::string& key);

    /// Where the start error goes besides the log (set before `start`); none by default.
    void setErrorCallback(ErrorCallback callback);
    /// Whether `init` sets the allocator thresholds (default true); call before `init`.
    void useAllocatorThresholds(bool use) { _allocatorThresholds = use; }

private:
    /// The start-up steps after the thread-begun signal, the phases below in their order; a
    /// phase that fails reports the failed start-up (`onError`). An exception leaves them.
    void startUp();
    /// POCO's error handler, the crash reporter and the "http" stream factory.
    void installProcessHandlers();
    /// Chooses the data root (launch settings, settings), makes its folder and gives the
    /// settings layers their places and ports. False when the folder cannot be made.
    bool prepareDataRoot(Settings& settings);
    /// The log (`setupLogging` with the settings "LogAsync", "KeepLog", "PurgeCount") and the
    /// crash report's paths. False when the log cannot be written.
    bool startLogging(Settings& settings);
    /// Logs the program folder, the system, the versions, the data root, the host and the
    /// domain list's address.
    void logSystemFacts(const std::string& domainListURL);
    /// The peer domain of the domain list, logged; "" (logged as an error) when there is none.
    std::string findPeerDomain(const std::string& domainListURL);
    /// Logs the plug-in list's address and every settings layer (secrets left out), giving the
    /// miscellaneous layer the data root and the domain, then the build switches.
    void showSettings(Settings& settings, const std::string& domain);
    /// The log level of the setting "LogLevel" ("information" once, the first time).
    void applyLogLevel(Settings& settings);
    /// The error-log folder ("ErrorLogRoot"): made, cleaned, and given to the crash report.
    void prepareErrorLogs(Settings& settings);
    /// The home page address on the loopback interface (HTTPS when the server serves it).
    void setHomePage(Settings& settings);
    /// The single-instance guard: the application's lock (made, not taken), the UDP port's
    /// lock, then the HTTP port's; false (logged, the home page opened) when another process
    /// holds one.
    bool takeInstanceLocks(Settings& settings);
    /// Widens the thread pool and initialises the owner of the data managers; the owner or
    /// null.
    Data::ManagerOwner* initOwner();
    /// The "core" translations and the language of the settings.
    void loadTranslations(Settings& settings);
    /// Starts the system services and the owner's service on the main dispatcher.
    void startSystemServices(Data::ManagerOwner* owner);
    /// The core plug-in (false, logged, when it does not load) and the optional "domain" and
    /// "relay" plug-ins.
    bool loadSystemPlugins();
    /// Posts "BOOT_APP_STARTUP_EVENT", tells the owner the core started and logs the
    /// remembered profile in.
    void logInRememberedProfile(Data::ManagerOwner* owner);
    /// The root logger on the console (console mode) or on data root/"logs"/"orvane.log"
    /// (rotated at 2 MB, purged by `keepLog` and `purgeCount`, written asynchronously when
    /// `async`); `logFolder` becomes that folder with a trailing separator. False when the
    /// folders or the file cannot be made or written.
    bool setupLogging(std::string& logFolder, bool async, const std::string& keepLog,
                      const std::string& purgeCount);
    /// Reports a failed start-up (log, error callback), then marks it finished (done when
    /// `markDone`) and requests a shutdown.
    void onError(bool markDone);
    /// Loads, initialises and starts the system plug-in library `name` of the program
    /// folder; false (logged) at the first step that fails.
    bool loadSystemPlugin(const std::string& name);
    /// Stops the system plug-in `name` when it is loaded.
    void unloadSystemPlugin(const std::string& name);
    /// Ends every plug-in (PluginManager::close) under the session lock: the shutdown step
    /// after the system plug-ins have stopped and before anything they use is shut down.
    void closePlugins();
    /// The shutdown steps of `stop`.
    void shutdown();
    /// Signals the end of start-up: done (when `done`), then the waiter.
    void finishStartup(bool done);
    /// Waits for the start-up thread to end, once per `start` (a no-op when it was not
    /// started or has been joined).
    void joinStartupThread();
    void installCrashReporter();
    void logBuildSwitches();

    Poco::Thread _thread;
    std::atomic<bool> _startupDone;
    std::atomic<bool> _needsRestart;
    std::atomic<bool> _started;
    bool _consoleLogging;
    bool _allocatorThresholds;
    Poco::Event _threadBegun;
    Poco::Event _startupFinished;
    bool _threadToJoin;  ///< started and not joined yet (the launcher's thread only)
    std::string _dataRoot;
    Data::VariantRow _launchSettings;
    std::string _homePageURL;
    std::mutex _homePageMutex;  ///< the home page URL while start-up may still set it
    std::string _programFolder;
    ErrorCallback _errorCallback;
    Poco::AutoPtr<Poco::Channel> _logChannel;
    // Released in the reverse order: the application lock, the HTTP lock, the UDP lock.
    std::shared_ptr<Platform::InstanceLock> _udpLock;
    std::shared_ptr<Platform::InstanceLock> _httpLock;
    std::shared_ptr<Platform::InstanceLock> _appMutex;
};

}  // namespace Misc
}  // namespace Orvane
