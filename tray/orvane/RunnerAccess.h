#pragma once
// RunnerAccess: what the tray program uses of the platform's runner.

#include "orvane/message/VariantRow.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace Orvane {
namespace Misc {
class AppRunner;
}  // namespace Misc

namespace Tray {

/// The runner's members the tray program calls, all on the program's thread.
class RunnerAccess {
public:
    virtual ~RunnerAccess();

    /// Hands the launch settings over (no console logging) and starts the platform;
    /// `finished` is called on another thread once start-up has finished, done or not.
    virtual void start(const Data::VariantRow& launchSettings, std::function<void()> finished) = 0;
    /// Start-up has finished, done or failed.
    virtual bool startupEnded() = 0;
    virtual bool startupDone() = 0;
    virtual bool needsRestart() = 0;
    virtual bool shutdownRequested() = 0;
    virtual bool restartRequested() = 0;
    /// Starts the launcher program; false when it could not be started.
    virtual bool restart() = 0;
    virtual void stop() = 0;

    virtual bool isNetworkEnabled() = 0;
    virtual void enableNetwork(bool enable) = 0;
    virtual bool isNetworkOnline() = 0;
    virtual bool isIdle() = 0;
    virtual bool needsUserAttention() = 0;
    virtual void logout() = 0;
    virtual bool showUIOnLaunch() = 0;
    virtual void showUIOnLaunch(bool show) = 0;
    virtual bool showNotifications() = 0;
    virtual void showNotifications(bool show) = 0;
    virtual void HTTPAccess(int level) = 0;
    virtual void networkSpeedLimit(unsigned int limit) = 0;
    virtual bool firstTimeRun() = 0;
    virtual std::string getShareApp() = 0;
    virtual bool getNextNotificationItem(std::string& key, std::string& text,
                                         std::string& link) = 0;
    virtual bool getNextAlertItem(std::string& key, std::string& text, std::string& link) = 0;
    virtual std::string getHomePageURL() = 0;
    virtual void generateHotKeyEvent(const std::string& key) = 0;
};

/// RunnerAccess over the process's AppRunner.
class AppRunnerAccess : public RunnerAccess {
public:
    explicit AppRunnerAccess(Misc::AppRunner& runner);
    /// Waits for the start-up watcher.
    ~AppRunnerAccess() override;

    void start(const Data::VariantRow& launchSettings, std::function<void()> finished) override;
    bool startupEnded() override { return _ended; }
    bool startupDone() override;
    bool needsRestart() override;
    bool shutdownRequested() override;
    bool restartRequested() override;
    bool restart() override;
    void stop() override;
    bool isNetworkEnabled() override;
    void enableNetwork(bool enable) override;
    bool isNetworkOnline() override;
    bool isIdle() override;
    bool needsUserAttention() override;
    void logout() override;
    bool showUIOnLaunch() override;
    void showUIOnLaunch(bool show) override;
    bool showNotifications() override;
    void showNotifications(bool show) override;
    void HTTPAccess(int level) override;
    void networkSpeedLimit(unsigned int limit) override;
    bool firstTimeRun() override;
    std::string getShareApp() override;
    bool getNextNotificationItem(std::string& key, std::string& text, std::string& link) override;
    bool getNextAlertItem(std::string& key, std::string& text, std::string& link) override;
    std::string getHomePageURL() override;
    void generateHotKeyEvent(const std::string& key) override;

private:
    Misc::AppRunner& _runner;
    std::thread _watcher;
    std::atomic<bool> _ended;
};

}  // namespace Tray
}  // namespace Orvane
