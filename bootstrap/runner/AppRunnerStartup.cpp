// AppRunner: the start-up thread and what it sets up (logging, crash handling, the
// single-instance guard, the system services and plug-ins).

#include "orvane/runner/AppRunner.h"

#include "AsyncLogChannel.h"

#include "orvane/context/ErrorUtil.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/EventNotifierServiceAccessor.h"
#include "orvane/dispatch/TimerServiceAccessor.h"
#include "orvane/message/FileReplace.h"
#include "orvane/message/Message.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/platform/BrowserLauncher.h"
#include "orvane/platform/CrashHandler.h"
#include "orvane/platform/Folders.h"
#include "orvane/platform/InstanceLock.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/runner/DomainListLoader.h"
#include "orvane/runner/ErrorHandler.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/MiscSettings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/Sleeper.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/Environment.h>
#include <Poco/ErrorHandler.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPStreamFactory.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SharedLibrary.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>
#include <Poco/URIStreamOpener.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace Orvane {
namespace Misc {

namespace {

const char* const kStartErrorTitle = "Orvane Start Error";
const char* const kStartErrorText =
    "Unable to start Orvane!\r- Check if Orvane is already running in your system tray\n"
    "- Orvane could have crashed, in that case stop Orvane in the Task Manager and restart\n"
    "- orvane.log may contain more information on this error\n";

// Poco's root logger has no channel by default, so messages written before startLogging installs
// one are dropped.
Poco::Logger& startupLogger() { return Poco::Logger::root(); }

// The name is a path relative to the working directory, which AppRunner::init sets to the program
// folder. The same name is the key by which shutdown stops the plug-in, so both places have to
// build it alike.
std::string systemPluginFile(const char* base) { return base + Poco::SharedLibrary::suffix(); }

// -- what the crash handler reads --------------------------------------------------------------
// Set on the start-up thread before a crash could need them: the log folder (ending in a
// separator), the working folder and the error-log folder, and the absolute paths the crash
// report uses, made from them here because a crashing process must not build texts.

std::string g_logFolder;
// Set by installCrashReporter, before the first path is made absolute.
std::string g_workingFolder;
// Empty until prepareErrorLogs has read the setting; the first round of crash paths is made
// without it.
std::string g_errorLogFolder;
// Empty as long as there is no log file, which onCrashReport takes as having nothing to attach.
std::string g_crashLogSource;
std::string g_crashLogCopy;
std::string g_crashErrorFolder;

// Turns "logs/orvane.log" with the working folder "/opt/app" into "/opt/app/logs/orvane.log". An
// empty path stays empty, so that a folder not yet known can still be recognised by the crash
// handler instead of turning into the working folder.
std::string absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/') return path;
    return g_workingFolder + "/" + path;
}

// Called twice: by startLogging, when the log folder is known, and by prepareErrorLogs, when the
// error-log folder is too. With console logging the log folder stays empty, and no path is set at
// all. Any change to one of the folders needs another call, as the crash handler reads only the
// finished paths.
void updateCrashPaths()
{
    if (g_logFolder.empty()) return;
    g_crashLogSource = absolute(g_logFolder + "orvane.log");
    g_crashLogCopy = absolute(g_logFolder + "crashreport.log");
    g_crashErrorFolder = absolute(g_errorLogFolder);
    Platform::CrashHandler::setRecordPath(
        absolute(g_logFolder + Platform::CrashHandler::RECORD_FILE_NAME));
}

/// The pre-report handler: attaches a copy of the log and the error logs.
void onCrashReport(Platform::CrashReport& report)
{
    // True for a crash before startLogging is through, and for the whole run when the log goes to
    // the console.
    if (g_crashLogSource.empty()) return;
    Platform::CrashReport::copyFile(g_crashLogSource.c_str(), g_crashLogCopy.c_str());
    report.addLogFile(g_crashLogCopy.c_str());
    if (!g_crashErrorFolder.empty()) report.addMatchingFiles(g_crashErrorFolder.c_str(), "Elog.");
}

/// The launch settings' text field, "" when absent or of another type.
std::string launchText(const Data::VariantRow& launch, const char* name)
{
    const Data::VariantField* field = launch.find(name);
    if (!field || field->type() != Data::VariantField::TYPE_STRING) return std::string();
    return field->getString();
}

/// The launch settings' int field, -1 when absent or of another type.
int launchPort(const Data::VariantRow& launch, const char* name)
{
    const Data::VariantField* field = launch.find(name);
    if (!field || field->type() != Data::VariantField::TYPE_INT) return -1;
    return field->getInt();
}

/// Settings whose values are secrets and never reach the log.
bool isSecretSetting(const std::string& key)
{
    const std::string lower = Poco::toLower(key);
    // Matched anywhere in the lower-cased key, so "ProxyPassword" is held back through "password".
    // A new secret setting whose name has none of these words would be written to the log, so the
    // list has to grow with it.
    for (const char* word : {"passphrase", "password", "secret", "privatekey"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

/// Logs a settings layer one line per key, secrets left out.
void showLayer(const SettingsLayer& layer)
{
    Data::VariantRow row = layer.getRow();
    // Both branches supply the key for the next round. Calling getNextIndex after a removal as
    // well would step over an entry, which would then go to the log unchecked.
    for (const std::string* key = row.getFirstIndex(); key;)
        key = isSecretSetting(*key) ? row.removeCurrentEntry() : row.getNextIndex();
    std::ostringstream text;
    row.toString(text);
    // The row's text spans several lines; split up, each becomes a log message with its own time
    // and thread prefix.
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);) startupLogger().information(line);
}

/// Makes `channel` the root startupLogger's, at trace level, and that of every startupLogger made
/// so far (loggers made later inherit the root's).
void installRootChannel(const Poco::AutoPtr<Poco::Channel>& channel)
{
    // root() creates the root logger if there is none yet, whereas the static calls below reach
    // only loggers that exist already; the empty name matches them all. Trace level holds until
    // applyLogLevel sets the configured one, so that the messages of early start-up are kept.
    Poco::Logger::root().setChannel(channel);
    Poco::Logger::root().setLevel(Poco::Message::PRIO_TRACE);
    Poco::Logger::setChannel("", channel);
    Poco::Logger::setLevel("", Poco::Message::PRIO_TRACE);
}

/// Takes the named port lock without waiting; false when another holder has it or locking
/// failed.
bool takeLock(const std::shared_ptr<Platform::InstanceLock>& lock)
{
    try {
        return lock->tryLock();
    } catch (const Poco::Exception& e) {
        // Counts the same as a lock held elsewhere: takeInstanceLocks returns false and start-up
        // ends.
        startupLogger().error("Locking " + lock->name() + " failed: " + e.displayText());
        return false;
    }
}

}  // namespace

// Body of the thread that AppRunner::start launches. However start-up ends, finishStartup has to
// be called once: here for an exception, in onError for a failed step, or at the end of startUp.
// Without it waitForAppStart would block for good.
void AppRunner::run()
{
    // Comes first because start() waits for it; that call returns once the thread runs, not when
    // start-up is complete.
    _threadBegun.set();
    try {
        startUp();
    } catch (...) {
        // The error handler decides about the shutdown; waiters learn that start-up ended.
        finishStartup(false);
        // Poco's thread code catches what leaves run() and passes it to the registered
        // Poco::ErrorHandler.
        throw;
    }
}

// Runs the steps in the order they depend on each other: the data root holds the log, the log
// takes the messages of all later steps, the peer domain is needed for the last settings layer,
// and the instance locks are held before any service starts. A failed step ends the sequence
// through onError. Its argument becomes _startupDone, which shutdown() tests: with false it only
// joins this thread, with true it also takes down services and plug-ins.
void AppRunner::startUp()
{
    installProcessHandlers();
    Settings& settings = *Orvane::Settings();
    if (!prepareDataRoot(settings)) return onError(false);
    if (!startLogging(settings)) return onError(false);
    const std::string domainListURL = settings.getSetting("DomainListURL").getString();
    logSystemFacts(domainListURL);
    const std::string domain = findPeerDomain(domainListURL);
    if (domain.empty()) return onError(false);
    // Runs before applyLogLevel, so the settings are logged even when the configured level would
    // suppress information messages.
    showSettings(settings, domain);
    applyLogLevel(settings);
    prepareErrorLogs(settings);
    // Has to precede the locks, since a lock that cannot be had opens this address in the browser.
    setHomePage(settings);
    if (!takeInstanceLocks(settings)) return onError(false);
    Data::ManagerOwner* const owner = initOwner();
    loadTranslations(settings);
    startSystemServices(owner);
    // From here on the system services are running, so a failure is marked as done to make
    // shutdown() stop them.
    if (!loadSystemPlugins()) return onError(true);
    logInRememberedProfile(owner);
    // Signalled only after the login attempt, so whoever waits in waitForAppStart finds that
    // attempt finished.
    finishStartup(true);
}

void AppRunner::installProcessHandlers()
{
    // Lives for the rest of the process: POCO calls it from any thread until the end.
    static ErrorHandler* const errorHandler = new ErrorHandler();
    Poco::ErrorHandler::set(errorHandler);
    installCrashReporter();
    // Registering a second factory for a scheme makes Poco throw, hence the test.
    if (!Poco::URIStreamOpener::defaultOpener().supportsScheme("http"))
        Poco::Net::HTTPStreamFactory::registerFactory();
}

// Settles where all data lives, in two rounds: a root is chosen with the launch settings' wish,
// the configuration is initialised with it, and then the AppRoot setting in force is read back and
// replaces the first choice. Later steps use only the second value. False when the folder cannot
// be made.
bool AppRunner::prepareDataRoot(Settings& settings)
{
    _dataRoot = settings.chooseDataRoot(launchText(_launchSettings, "AppRoot"));
    settings.getConfig()->init(_dataRoot);
    _dataRoot = settings.getSetting("AppRoot").getString();
    if (!Platform::Folders::makeFolder(_dataRoot)) return false;
    // A port missing from the launch settings is passed as -1. The folder was made just before, so
    // this layer finds it in place.
    settings.getConfigEx()->init(_dataRoot, launchPort(_launchSettings, "UDPPort"),
                                 launchPort(_launchSettings, "HttpPort"));
    return true;
}

bool AppRunner::startLogging(Settings& settings)
{
    std::string logFolder;
    if (!setupLogging(logFolder, settings.getBool("LogAsync", true),
                      settings.getString("KeepLog", "1 days"),
                      settings.getString("PurgeCount", "5")))
        return false;
    // Still empty when logging goes to the console; updateCrashPaths then does nothing.
    g_logFolder = logFolder;
    updateCrashPaths();
    return true;
}

void AppRunner::logSystemFacts(const std::string& domainListURL)
{
    startupLogger().information("Orvane Working Directory: " + _programFolder);
    startupLogger().information("Running on OS : " + Poco::Environment::osName());
    startupLogger().information("Running on OS Version : " + Poco::Environment::osVersion());
    startupLogger().information("Running on OS Arch : " + Poco::Environment::osArchitecture());
    startupLogger().information(std::string("Running System Version : ") + SYSTEM_VERSION);
    startupLogger().information("Running Message Version : " + Data::Message().getVersion());
    // The day this source file was compiled. A partial build that leaves the file alone keeps the
    // older date.
    startupLogger().information(std::string("Built on : ") + __DATE__);
    startupLogger().information("Using AppRoot : " + _dataRoot);
    startupLogger().information("Host Name : " + Poco::Environment::nodeName());
    startupLogger().information("Using DomainListURL : " + domainListURL);
}

// Returns the domain by which the misc settings are initialised. An empty result is logged here,
// and startUp turns it into a start error.
std::string AppRunner::findPeerDomain(const std::string& domainListURL)
{
    const std::string domain = DomainListLoader("", _dataRoot, domainListURL).getProfileDomain();
    startupLogger().information("Using PeerDomain : " + domain);
    if (domain.empty()) startupLogger().error("Invalid PeerDomain. Aborting!");
    return domain;
}

// Does more than log: the misc layer is initialised here because it needs the peer domain, so
// settings kept in that layer should not be read before this step.
void AppRunner::showSettings(Settings& settings, const std::string& domain)
{
    startupLogger().information("Using PluginListURL : " +
                                settings.getSetting("PluginListURL").getString());
    showLayer(*settings.getConfig());
    showLayer(*settings.getConfigEx());
    settings.getMisc()->init(_dataRoot, domain);
    showLayer(*settings.getMisc());
    logBuildSwitches();
}

void AppRunner::applyLogLevel(Settings& settings)
{
    IniConfigManager& ini = *settings.getIniConfigManager();
    // loadTranslations reads the language from this same file later on and relies on it being
    // initialised here.
    ini.init();
    // Happens once per ini file. On the first run the marker is absent, reads as "0", and LogLevel
    // is saved as "information"; on later runs the marker is "1" and a level chosen since then is
    // left alone.
    if (ini.getConfigValue("ORVANE", "TRACELEVEL_CHANGED", "0") == "0") {
        settings.getConfigEx()->setValue("LogLevel", std::string("information"));
        settings.getConfigEx()->save();
        ini.setConfigValue("ORVANE", "TRACELEVEL_CHANGED", "1");
    }
    // An unknown level name makes parseLevel throw, which leaves startUp and ends start-up through
    // run().
    const int level = Poco::Logger::parseLevel(settings.getSetting("LogLevel").getString());
    // The root's level is inherited by loggers made later; the static call changes those that
    // exist, which installRootChannel had put at trace.
    Poco::Logger::root().setLevel(level);
    Poco::Logger::setLevel("", level);
}

void AppRunner::prepareErrorLogs(Settings& settings)
{
    g_errorLogFolder = settings.getSetting("ErrorLogRoot").getString();
    // Second round, now with the error-log folder, so that a crash report can attach its files.
    updateCrashPaths();
    // The result is not tested: start-up goes on without this folder, unlike the log folder, whose
    // failure ends it.
    Platform::Folders::makeFolder(g_errorLogFolder);
    Util::ErrorUtil::cleanErrorLogs();
}

void AppRunner::setHomePage(Settings& settings)
{
    const int httpPort = settings.getSetting("HttpPort").getInt();
    std::string homePage;
    if (Orvane::SSLSettings()->isHTTPS()) {
        homePage = "https://127.0.0.1:";
        startupLogger().information("    SSL ENABLED");
    } else {
        homePage = "http://127.0.0.1:";
    }
    // Notification and alert items are fetched on the callers' threads, which read the address
    // under this mutex.
    std::lock_guard<std::mutex> lock(_homePageMutex);
    _homePageURL = homePage + std::to_string(httpPort);
}

// Guards the ports rather than the program: the lock names contain the port numbers, so instances
// set to different ports do not block each other, while sharing either the UDP or the HTTP port is
// enough to stop the second one. The locks are members and stay held after this method returns.
// Stale temporaries are removed only once both are held, because a file being replaced by a
// running instance must not be taken for a leftover.
bool AppRunner::takeInstanceLocks(Settings& settings)
{
    _appMutex = std::make_shared<Platform::InstanceLock>("OrvaneApplicationMutex");
    _udpLock = std::make_shared<Platform::InstanceLock>(
        "Orvane-udp-" + std::to_string(settings.getSetting("UDPPort").getInt()));
    if (!takeLock(_udpLock)) {
        // The user who starts the program again is sent to the page of the configured HTTP port.
        // No mutex is needed for this read, as the address was set on this same thread.
        Util::launchDefaultBrowser(_homePageURL);
        startupLogger().error(
            "Unable to lock name, check if another process is already running with same UDP "
            "Port " +
            _udpLock->name());
        return false;
    }
    const int httpPort = settings.getSetting("HttpPort").getInt();
    _httpLock = std::make_shared<Platform::InstanceLock>("Orvane-http-" + std::to_string(httpPort));
    if (!takeLock(_httpLock)) {
        Util::launchDefaultBrowser(_homePageURL);
        startupLogger().error("Unable to lock name, check if another process is already running" +
                              _httpLock->name());
        return false;
    }
    // Leftovers of a run killed while replacing a file: data root, profiles, two levels below.
    Util::removeStaleTemporaries(_dataRoot, 4);
    return true;
}

Data::ManagerOwner* AppRunner::initOwner()
{
    // Raises the upper limit of Poco's shared pool; threads are still created only on demand. Done
    // before the services start, which may draw on the pool.
    Poco::ThreadPool::defaultPool().addCapacity(20);
    Data::ManagerOwner* owner = Data::ManagerOwner::get();
    // Without a registered owner start-up continues; the later steps test the pointer again, and
    // the login step reports the missing profile manager as an error.
    if (owner) owner->init(_programFolder);
    return owner;
}

// Picks the language from the ini file, then from the DefaultLanguage setting, then "english"; an
// empty text counts as not set at each stage. A missing translation archive is logged and does not
// stop start-up.
void AppRunner::loadTranslations(Settings& settings)
{
    if (!Orvane::PoManager()->addMasterPoVfs("translations.zip", "core"))
        startupLogger().error("Failed to load Master translations PO Directory");
    std::string language =
        settings.getIniConfigManager()->getConfigValue("Settings", "Language", "");
    if (language.empty()) language = settings.getString("DefaultLanguage", "");
    if (language.empty()) language = "english";
    startupLogger().trace("Setting language to " + language);
    Orvane::PoManager()->setLanguage(language);
}

// Connects the services to one dispatcher, before any plug-in is loaded. AppRunner::shutdown keeps
// the matching rule in reverse: plug-ins are closed first, then the services, and the dispatchers
// last.
void AppRunner::startSystemServices(Data::ManagerOwner* owner)
{
    System::MessageDispatcher* dispatcher = Orvane::Dispatcher();
    Orvane::SyncProxyService()->startup(dispatcher);
    Orvane::TimerService()->startup(dispatcher);
    Orvane::EventNotifierService()->startup(dispatcher);
    Orvane::StatsService()->startup(dispatcher);
    if (owner) owner->startup(dispatcher);
}

// Only the core plug-in decides the result. The domain and relay plug-ins are optional, and core
// comes first, so neither is tried when it fails.
bool AppRunner::loadSystemPlugins()
{
    if (!loadSystemPlugin(systemPluginFile("core"))) {
        startupLogger().error("Unable to load Orvane Core. Exiting Orvane");
        return false;
    }
    if (!loadSystemPlugin(systemPluginFile("domain")))
        startupLogger().trace("Continuing without Domain Plugin..");
    if (!loadSystemPlugin(systemPluginFile("relay")))
        startupLogger().trace("Continuing without Relay Plugin..");
    return true;
}

// Announces the start and then tries the remembered login. Nothing here can fail start-up by its
// result: a missing login is an information message, while a missing profile manager or a refused
// login is an error message.
void AppRunner::logInRememberedProfile(Data::ManagerOwner* owner)
{
    Orvane::Dispatcher()->postMessage(
        Util::MessageUtil::createNewEventMessage("BOOT_APP_STARTUP_EVENT"));
    if (owner) owner->onCoreStarted();
    // Holds up the end of start-up as well, since finishStartup is called only after this method.
    Util::Sleeper::sleep(500);
    Data::ProfileManager* profiles = owner ? owner->getProfileManager() : nullptr;
    // With no login remembered the owner logs in from the browser: nothing has failed.
    if (profiles && !profiles->hasRememberedLogin())
        Poco::Logger::get("AppStarter").information("No Remembered Profile to Login");
    else if (!profiles || !profiles->loginProfile(_dataRoot))
        Poco::Logger::get("AppStarter").error("Unable to Login with Profile Credentials!");
}

// Builds the chain from the loggers through the formatter to the file or console, and keeps its
// head in _logChannel so that shutdown() can close it and drain what is queued. The loggers are
// switched over last, after everything that can fail. logFolder is filled only when a log file is
// used, and false means that start-up must end.
bool AppRunner::setupLogging(std::string& logFolder, bool async, const std::string& keepLog,
                             const std::string& purgeCount)
{
    try {
        // Gives lines such as "14:05:09:042 [3] [AppStarter]:I: text": time with milliseconds,
        // thread number, thread name, first letter of the priority, message.
        Poco::AutoPtr<Poco::PatternFormatter> formatter(
            new Poco::PatternFormatter("%H:%M:%S:%i [%I] [%T]:%q: %t"));
        formatter->setProperty("times", "local");
        Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter));

        // Leaves before any folder is made. The purge settings and the async flag play no part
        // here; console output goes through the asynchronous channel in either case.
        if (_consoleLogging) {
            Poco::AutoPtr<Poco::Channel> console(new Poco::ConsoleChannel());
            formatting->setChannel(new AsyncLogChannel(console));
            formatting->open();
            installRootChannel(Poco::AutoPtr<Poco::Channel>(formatting));
            _logChannel = formatting;
            startupLogger().information("***********STARTING*****ORVANE**********");
            return true;
        }

        Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel());
        // A new file is begun at about 2 megabytes; the two purge properties then limit the age
        // and the number of the archived files.
        file->setProperty(Poco::FileChannel::PROP_ROTATION, "2 M");
        file->setProperty(Poco::FileChannel::PROP_PURGEAGE, keepLog);
        file->setProperty(Poco::FileChannel::PROP_PURGECOUNT, purgeCount);

        const std::string folder = _dataRoot + "/logs";
        if (!Platform::Folders::makeFolder(folder)) return false;
        if (!Platform::Folders::makeFolder(folder + "/errorlogs")) return false;

        const std::string logFile = folder + "/orvane.log";
        Poco::File existing(logFile);
        // A log that exists but cannot be written ends start-up here. The probe opens for reading
        // and writing, which neither empties the file nor creates one; a file that is absent
        // passes, as the channel creates it.
        if (existing.exists()) {
            if (!existing.canWrite()) return false;
            std::fstream probe(logFile, std::ios::in | std::ios::out | std::ios::binary);
            if (!probe) return false;
        }

        file->setProperty(Poco::FileChannel::PROP_PATH, logFile);
        if (async)
            formatting->setChannel(new AsyncLogChannel(file));
        else
            formatting->setChannel(file);
        // If opening throws, the catch blocks below return false while the loggers still have
        // their former channel.
        formatting->open();
        installRootChannel(Poco::AutoPtr<Poco::Channel>(formatting));
        _logChannel = formatting;
        startupLogger().trace("***********STARTING*****ORVANE**********");
        // The separator is needed because updateCrashPaths appends file names directly.
        logFolder = folder + "/";
        return true;
    } catch (const Poco::Exception&) {
        // Nothing is logged, since the log is what failed; the caller reports through onError.
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// Common end of a failed step: logs, tells the callback, requests the shutdown and releases the
// waiters. markDone says whether services are already running and have to be taken down by
// shutdown().
void AppRunner::onError(bool markDone)
{
    startupLogger().error(std::string(kStartErrorTitle) + ": " + kStartErrorText);
    if (_errorCallback) {
        try {
            // Runs on the start-up thread, and waiters are released only after it returns, so a
            // callback that blocks delays them.
            _errorCallback(kStartErrorTitle, kStartErrorText);
        } catch (...) {
            // What the callback does is its own affair.
        }
    }
    _needsRestart = false;
    // Set before finishStartup, so that a thread woken from waitForAppStart already sees the
    // request.
    Orvane::RequestApplicationShutdown(true);
    finishStartup(markDone);
}

// Takes a plug-in through load, init and start, in that order, and stops at the first stage that
// fails. Earlier stages are not undone here; closePlugins ends whatever a failed start left
// behind. A missing file is only traced, because it is normal for the optional plug-ins.
bool AppRunner::loadSystemPlugin(const std::string& name)
{
    if (!Poco::File(name).exists()) {
        startupLogger().trace("Failed to locate plugin: " + name);
        return false;
    }
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    std::string error;
    if (!plugins->loadPlugin(name, "", std::vector<std::string>(), error)) {
        startupLogger().error("Failed to load plugin: " + name);
        return false;
    }
    if (!plugins->initPlugin(name)) {
        startupLogger().error("Failed to init plugin: " + name);
        return false;
    }
    if (!plugins->startPlugin(name)) {
        startupLogger().error("Failed to start plugin: " + name);
        return false;
    }
    return true;
}

// Installed before the data root and the log exist, so a crash in the first steps is still
// reported, though without log files. The working folder is stored first, as later paths are made
// absolute with it.
void AppRunner::installCrashReporter()
{
    g_workingFolder = _programFolder;
    Platform::CrashReportSettings crash;
    crash.appName = "Orvane";
    crash.appVersion = SYSTEM_VERSION;
    crash.dialogMessage = "Orvane has encountered an unrecoverable error and needs to close!";
    crash.dialogDetails =
        "To fix this issue, please submit the crash related information to us by clicking on "
        "Submit Bug. To view information on what is contained in the report, you can click on "
        "More...";
    crash.flags = 1;
    crash.supportURL = "https://orvane.invalid/support";
    crash.supportServer = "crashreport.orvane.invalid";
    crash.supportPort = 9999;
    Platform::CrashHandler::install(crash, onCrashReport);
}

void AppRunner::logBuildSwitches()
{
    // Fixed texts, not read from the macros they name: changing a switch or a default elsewhere
    // does not change what is logged here, so the line has to be edited along with it.
    static const char* const kSwitches[] = {
        "ORVANE_WIN32",
        "DEFAULT_CHECK_UPDATE_INTERVAL = 7 * 24",
        "DEFAULT_KEEP_LOG = \"1 days\"",
        "DEFAULT_EXPLORER_BIT_RATE = \"64\"",
        "DEFAULT_FILETRANSFER_CHUNKSIZE = 1024 * 1024;",
        "DEFAULT_ALLOW_REMOTE_ADMIN = false",
        "ORVANE_NO_HINT_REMOTE = 1",
        "ORVANE_SHOW_DESKTOP_AS_ROOTS = 1",
        "ORVANE_ENABLE_OPENID_LOGIN = ORVANE_ENABLE_OPENID_LOGIN",
        "ORVANE_ENABLE_ORVANEMAIL = ORVANE_ENABLE_ORVANEMAIL",
        "ORVANE_SHOW_MACID_IN_LOG = ORVANE_SHOW_MACID_IN_LOG",
        "ORVANE_NO_PROCESS_FILE_LOCK = ORVANE_NO_PROCESS_FILE_LOCK",
        "ORVANE_SUICIDE_ON_SHUTDOWN = ORVANE_SUICIDE_ON_SHUTDOWN",
        "ORVANE_NO_ATOMIC_INCREMENT = ORVANE_NO_ATOMIC_INCREMENT",
        "ORVANE_HTTP_ACCESS_ALL = ORVANE_HTTP_ACCESS_ALL",
        "ORVANE_SET_MOUNTEDDRIVEPATH_USERDATA = ORVANE_SET_MOUNTEDDRIVEPATH_USERDATA",
        "ORVANE_SAVE_PASSWORD = ORVANE_SAVE_PASSWORD",
        "ORVANE_CHECK_FREESPACE_BEFORE_UPDATE = ORVANE_CHECK_FREESPACE_BEFORE_UPDATE",
        "ORVANE_ALLOW_REMOTEADMIN_NO_PROFILE = ORVANE_ALLOW_REMOTEADMIN_NO_PROFILE",
        "ORVANE_ALLOW_REMOTEADMIN_DEFAULT = ORVANE_ALLOW_REMOTEADMIN_DEFAULT",
        "ORVANE_SHOW_MOUNTED_USBDRIVES_AS_ROOTS = ORVANE_SHOW_MOUNTED_USBDRIVES_AS_ROOTS",
        "ORVANE_CUSTOM_MHTONS = ORVANE_CUSTOM_MHTONS",
        "ORVANE_LOW_POWER_CPU = ORVANE_LOW_POWER_CPU",
        "ORVANE_SINGLE_TRANSCODING_PROCESS = ORVANE_SINGLE_TRANSCODING_PROCESS",
        "ORVANE_REQUIRE_PLUGADMIN_PWDCHANGE = ORVANE_REQUIRE_PLUGADMIN_PWDCHANGE",
        "ORVANE_READ_DISKUSAGE_PERIODIC = ORVANE_READ_DISKUSAGE_PERIODIC",
        "ORVANE_EMBEDDED_DEVICE = ORVANE_EMBEDDED_DEVICE",
        "ORVANE_LOAD_ADMINPLUGIN = ORVANE_LOAD_ADMINPLUGIN",
        "ORVANE_USE_CUSTOM_NETWORK_NAME = ORVANE_USE_CUSTOM_NETWORK_NAME",
        "ORVANE_NO_UPNP = ORVANE_NO_UPNP",
        "ORVANE_DISABLE_ADAPTIVE_HEARTBEAT = ORVANE_DISABLE_ADAPTIVE_HEARTBEAT",
        "ORVANE_MIN_PASSWORD_STRENGTH = 8",
        "DEFAULT_LOOKUP_UPDATE_INTERVAL = 480",
        "ORVANE_SET_CUSTOM_FILE_PERMISSIONS = ORVANE_SET_CUSTOM_FILE_PERMISSIONS",
        "ORVANE_NO_LOCAL_ROOTS = ORVANE_NO_LOCAL_ROOTS",
        "ORVANE_DISABLE_RELAY_IF_INACTIVE = ORVANE_DISABLE_RELAY_IF_INACTIVE",
        "ORVANE_USE_RELAY_INACTIVEHOURS = ORVANE_USE_RELAY_INACTIVEHOURS",
        "ORVANE_ALLOW_NEWACCOUNT_RECOVERY = ORVANE_ALLOW_NEWACCOUNT_RECOVERY",
        "ORVANE_DISABLE_P2P = ORVANE_DISABLE_P2P",
    };
    // Parentheses matter: with braces the compiler would take 33 and '-' as two characters instead
    // of a count and a fill character.
    const std::string dashes(33, '-');
    startupLogger().information(dashes);
    for (const char* line : kSwitches) startupLogger().information(line);
    startupLogger().information(dashes);
}

}  // namespace Misc
}  // namespace Orvane
