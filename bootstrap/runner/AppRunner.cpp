#include "orvane/runner/AppRunner.h"

#include "orvane/context/FolderUtil.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/EventNotifierServiceAccessor.h"
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/dispatch/TimerServiceAccessor.h"
#include "orvane/platform/AllocatorSettings.h"
#include "orvane/platform/InstanceLock.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/runner/SystemPatcher.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/SettingsAccessor.h"
#include "runner/SessionLock.h"

#include <Poco/Logger.h>
#include <Poco/SharedLibrary.h>

namespace Orvane {
namespace Misc {

const char* const AppRunner::SYSTEM_VERSION = "0.1.0.0";

namespace {

Poco::Logger& logger() { return Poco::Logger::root(); }

Data::ProfileManager* profileManager()
{
    Data::ManagerOwner* owner = Data::ManagerOwner::get();
    return owner ? owner->getProfileManager() : nullptr;
}

Data::NetworkManager* networkManager()
{
    Data::ManagerOwner* owner = Data::ManagerOwner::get();
    return owner ? owner->getNetworkManager() : nullptr;
}

/// The system plug-in library of that base name ("core" gives "core.so").
std::string systemPlugin(const char* base) { return base + Poco::SharedLibrary::suffix(); }

}  // namespace

AppRunner::AppRunner()
    : _thread("AppStarter"),
      _startupDone(false),
      _needsRestart(false),
      _started(false),
      _consoleLogging(false),
      _allocatorThresholds(true),
      _threadBegun(true),
      _startupFinished(true),
      _threadToJoin(false)
{
}

AppRunner::~AppRunner()
{
    try {
        if (_started) stop();
        joinStartupThread();
    } catch (...) {
        // A destructor lets nothing escape.
    }
}

void AppRunner::init(bool consoleLogging, const Data::VariantRow& launchSettings)
{
    _consoleLogging = consoleLogging;
    _launchSettings = launchSettings;
    _programFolder = Util::setWorkingDirectoryToExePath();
    if (_allocatorThresholds) Platform::AllocatorSettings::applyThresholds();
}

void AppRunner::start()
{
    if (_started) return;
    _thread.start(*this);
    _threadToJoin = true;
    _threadBegun.wait();
    _started = true;
}

void AppRunner::waitForAppStart() { _startupFinished.wait(); }

void AppRunner::setErrorCallback(ErrorCallback callback) { _errorCallback = std::move(callback); }

void AppRunner::finishStartup(bool done)
{
    if (done) _startupDone = true;
    _startupFinished.set();
}

// -- shutdown and restart ------------------------------------------------------------------

void AppRunner::stop()
{
    if (!_started) return;
    shutdown();
    _started = false;
}

void AppRunner::joinStartupThread()
{
    if (!_threadToJoin) return;
    _thread.join();
    _threadToJoin = false;
}

void AppRunner::shutdown()
{
    // The start-up thread still runs its last steps after it has signalled the end of start-up
    // (and may be in the middle of start-up): it ends before anything is taken down.
    joinStartupThread();
    if (!_startupDone) return;

    logger().information("Shutting down Orvane");
    Orvane::ApplicationExiting(true);
    Orvane::Dispatcher()->postMessage(
        Util::MessageUtil::createNewEventMessage("BOOT_APP_SHUTDOWN_EVENT"));
    Data::ManagerOwner* owner = Data::ManagerOwner::get();
    if (owner) owner->processLogout();

    unloadSystemPlugin(systemPlugin("domain"));
    logger().trace("Domain Plugin unloaded");
    unloadSystemPlugin(systemPlugin("relay"));
    logger().trace("Relay Plugin unloaded");
    unloadSystemPlugin(systemPlugin("core"));
    closePlugins();

    Orvane::StatsService()->shutdown();
    Orvane::TimerService()->shutdown();
    Orvane::EventNotifierService()->shutdown();
    Orvane::SyncProxyService()->shutdown();
    if (owner) owner->shutdown();

    logger().information("Shutting Deferrerd Message Dispatcher");
    Orvane::DeferredDispatcher()->shutdownAll();
    logger().information("Shutting Message Dispatcher");
    Orvane::Dispatcher()->shutdownAll();

    logger().information("Shutting down...GoodBye!");
    logger().information("**************************************");
    Poco::Logger::shutdown();
    if (_logChannel) {
        _logChannel->close();  // drains the asynchronous channel's queue into the file
        _logChannel = nullptr;
    }
}

void AppRunner::unloadSystemPlugin(const std::string& name)
{
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    if (!plugins->isPluginLoaded(name)) return;  // a missing optional plug-in: stopped
    if (!plugins->stopPlugin(name)) logger().error("Failed to stop System plugin..");
}

void AppRunner::closePlugins()
{
    // The teardown's order, and the lifetime rule it keeps: a plug-in's services and threads
    // read the local service and its managers, the settings, the system services and the
    // dispatchers. Every plug-in therefore ends here, while all of those still run: its
    // services are shut down (also those that a failed start left running) and their
    // threads joined, and its library is closed. Only then are the system services, the
    // local service and the dispatchers shut down, and only at the process's exit are the
    // process-wide instances destroyed, in no fixed order among themselves; by then no
    // plug-in thread is left to read them.
    Patch::SessionLock lock;
    Orvane::PluginManager()->close();
}

bool AppRunner::restart() { return Patch::SystemPatcher().restart(); }

bool AppRunner::shutdownRequested() const { return Orvane::RequestApplicationShutdown(); }

bool AppRunner::restartRequested() const { return Orvane::RequestApplicationRestart(); }

// -- forwarders -----------------------------------------------------------------------------

bool AppRunner::isIdle()
{
    Data::ProfileManager* profiles = profileManager();
    return !profiles || !profiles->isProfileLoggedIn();
}

void AppRunner::logout()
{
    if (Data::ProfileManager* profiles = profileManager()) profiles->logoutProfile();
}

bool AppRunner::needsUserAttention()
{
    Data::ProfileManager* profiles = profileManager();
    return profiles && profiles->needsUserAttention();
}

bool AppRunner::showUIOnLaunch()
{
    Data::ProfileManager* profiles = profileManager();
    return profiles && profiles->showUIOnLaunch();
}

void AppRunner::showUIOnLaunch(bool show)
{
    if (Data::ProfileManager* profiles = profileManager()) profiles->showUIOnLaunch(show);
}

bool AppRunner::showNotifications()
{
    Data::ProfileManager* profiles = profileManager();
    return profiles && profiles->showNotifications();
}

void AppRunner::showNotifications(bool show)
{
    if (Data::ProfileManager* profiles = profileManager()) profiles->showNotifications(show);
}

bool AppRunner::isNetworkEnabled()
{
    Data::NetworkManager* network = networkManager();
    return network && network->networkEnable();
}

void AppRunner::enableNetwork(bool enable)
{
    if (Data::NetworkManager* network = networkManager()) network->networkEnable(enable);
}

bool AppRunner::isNetworkOnline()
{
    Data::NetworkManager* network = networkManager();
    return network && network->isOnline();
}

Defs::HTTPAccessLevel AppRunner::HTTPAccess()
{
    Data::NetworkManager* network = networkManager();
    return network ? network->HTTPAccess() : Defs::HTTP_ACCESS_NONE;
}

void AppRunner::HTTPAccess(Defs::HTTPAccessLevel level)
{
    if (Data::NetworkManager* network = networkManager()) network->HTTPAccess(level);
}

unsigned int AppRunner::networkSpeedLimit()
{
    Data::NetworkManager* network = networkManager();
    return network ? network->networkSpeedLimit() : 0;
}

void AppRunner::networkSpeedLimit(unsigned int limit)
{
    if (Data::NetworkManager* network = networkManager()) network->networkSpeedLimit(limit);
}

bool AppRunner::getNextNotificationItem(std::string& title, std::string& message, std::string& url)
{
    std::string t, m, page;
    if (!Orvane::AppNotificationQueue()->getNextItem(t, m, page)) return false;
    std::lock_guard<std::mutex> lock(_homePageMutex);
    title = t;
    message = m;
    url = _homePageURL + "/" + page;
    return true;
}

bool AppRunner::getNextAlertItem(std::string& title, std::string& message, std::string& url)
{
    std::string t, m, page;
    if (!Orvane::AppAlertQueue()->getNextItem(t, m, page)) return false;
    std::lock_guard<std::mutex> lock(_homePageMutex);
    title = t;
    message = m;
    url = _homePageURL + "/" + page;
    return true;
}

bool AppRunner::firstTimeRun()
{
    const boost::shared_ptr<IniConfigManager>& ini = Orvane::Settings()->getIniConfigManager();
    const std::string value = ini->getConfigValue("ORVANE", "INITCOMPLETE", "0");
    ini->setConfigValue("ORVANE", "INITCOMPLETE", "1");
    return value == "0";
}

std::string AppRunner::getShareApp()
{
    if (isIdle()) return "none";
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    if (plugins->isPluginNameLoaded("zuzevorizo")) return "zuzevorizo";
    if (plugins->isPluginNameLoaded("portico")) return "portico";
    return "none";
}

void AppRunner::generateHotKeyEvent(const std::string& key)
{
    Data::MessagePtr event = Util::MessageUtil::createNewEventMessage("HOTKEY_EVENT");
    (*event)["SYSTEM"]["HOTKEY_EVENT"] = key;
    Orvane::Dispatcher()->postMessage(event);
}

}  // namespace Misc
}  // namespace Orvane
