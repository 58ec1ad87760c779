/*
 * Watches folders for other services and tells the registered ones when a folder of theirs
 * changes. Requests arrive on the dispatcher's thread and only edit the registry; the monitor
 * thread copies the folder names, arms the watch set and sends the notifications. signalBreak()
 * links the two: it sets _rebuild and wakes the waiting thread, which then arms anew. m_watchLock
 * guards the map, the flag and the pending first notices, while _serviceLock keeps message
 * handling and the end of the monitor apart. Where both are held, _serviceLock is taken first.
 */
#include "CoreWinDirMonitorService.h"

#include "orvane/context/ErrorUtil.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/message/ErrorLog.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <boost/make_shared.hpp>

#include <exception>

namespace Orvane {
namespace Core {

namespace {

const char* const kDirMonitorRow = "DirMonitorService";
const char* const kDirMonitorOnMessage = "Orvane::Core::CoreWinDirMonitorService::onMessage";
const char* const kDirMonitorWatch = "Orvane::Core::CoreWinDirMonitorService::watchDirectories";
const char* const kDirMonitorWait = "Orvane::Core::CoreWinDirMonitorService::waitDirEvents";

Poco::Logger& dirMonitorLogger() { return Poco::Logger::get("DirMonitorService"); }

/// True when the request comes from a local service of the system.
bool fromLocalService(const Data::MessagePtr& message)
{
    return Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL,
                                     Data::AuthKey::AUTH_ROLE_OWNER,
                                     Data::AuthKey::AUTH_LOCATION_LOCAL);
}

}  // namespace

CoreWinDirMonitorService::CoreWinDirMonitorService()
    : _dispatcher(nullptr),
      _name("DirMonitorService"),
      _rebuild(false),
      _watch(new Platform::FolderWatchSet),
      _stopping(false)
{
}

CoreWinDirMonitorService::~CoreWinDirMonitorService()
{
    // The flag goes up before the wake, so the woken thread finds it and leaves its loop instead
    // of waiting again.
    _stopping = true;
    _watch->wake();
    joinMonitor();
}

bool CoreWinDirMonitorService::init(const std::string&) { return true; }

void CoreWinDirMonitorService::joinMonitor()
{
    // The join orders the thread's last look at the watches before their release.
    _thread.join();
}

const std::string& CoreWinDirMonitorService::name() const { return _name; }

bool CoreWinDirMonitorService::startup(System::MessageDispatcher* dispatcher)
{
    _dispatcher = dispatcher;
    registerWith(dispatcher);
    // The flag is cleared and the dispatcher stored before the thread starts, because the thread
    // reads both.
    _stopping = false;
    _thread.setName(_name);
    _thread.start(*this);
    return true;
}

bool CoreWinDirMonitorService::shutdown()
{
    // Not under the service lock: the dispatcher thread that must take the unregistration
    // may be waiting for it in onMessage.
    if (_dispatcher != nullptr) unregisterFrom(_dispatcher);
    Poco::FastMutex::ScopedLock lock(_serviceLock);
    // The monitor never takes the service lock, so it can be joined while it is held.
    _stopping = true;
    _watch->wake();
    joinMonitor();
    _watch->disarm();
    return true;
}

void CoreWinDirMonitorService::onMessage(const void*, Data::MessagePtr& message)
{
    // Lets one message through at a time, and none while shutdown() stops the monitor.
    Poco::FastMutex::ScopedLock lock(_serviceLock);
    try {
        handle(message);
    } catch (const Poco::Exception& e) {
        dirMonitorLogger().error(std::string(kDirMonitorOnMessage) +
                                 " Caught UnHandled Poco::Exception : " + e.name() + ": " +
                                 e.className() + " : " + e.message());
    } catch (const std::exception& e) {
        dirMonitorLogger().error(std::string(kDirMonitorOnMessage) +
                                 " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        dirMonitorLogger().error(std::string(kDirMonitorOnMessage) +
                                 " Caught UnHandled Unknown Exception ");
    }
}

void CoreWinDirMonitorService::handle(Data::MessagePtr& message)
{
    const std::string& operation = message->getOperation();
    if (operation == "REGISTER_FOLDER") {
        if (!fromLocalService(message)) {
            dirMonitorLogger().error(
                "CoreWinDirMonitorService: Failed Authentication for MO_REGISTER_FOLDER");
            return;
        }
        Data::VariantRow& row = (*message)[kDirMonitorRow];
        const std::string service = row["SERVICE_NAME"].getString();
        const std::string folder = row["FOLDER_NAME"].getString();
        Poco::File file(folder);
        // The order matters: Poco::File needs a path that is not empty for exists(), and
        // isDirectory() throws for a path that is not there.
        if (!folder.empty() && file.exists() && file.isDirectory()) {
            dirMonitorLogger().information("[" + std::string(kDirMonitorOnMessage) + "][" + folder +
                                           "] for [" + service + "]");
            registerDirectory(service, folder);
            dirMonitorLogger().trace("[" + std::string(kDirMonitorOnMessage) +
                                     "] Raising one-time  dir change notification for [" + folder +
                                     "]");
        } else {
            dirMonitorLogger().error("[" + std::string(kDirMonitorOnMessage) + "] Directory [" +
                                     folder + "] does not exist or is not a directory. Ignoring");
        }
    } else if (operation == "UNREGISTER_FOLDER") {
        if (!fromLocalService(message)) {
            dirMonitorLogger().error(
                "CoreWinDirMonitorService: Failed Authentication for MO_UNREGISTER_FOLDER");
            return;
        }
        // No look at the disk here, unlike registering: a folder that has been deleted meanwhile
        // can still be taken off the list.
        Data::VariantRow& row = (*message)[kDirMonitorRow];
        const std::string service = row["SERVICE_NAME"].getString();
        const std::string folder = row["FOLDER_NAME"].getString();
        dirMonitorLogger().information("Stop monitoring [" + folder + "] for [" + service + "]");
        unregisterDirectory(service, folder);
    } else if (operation == "UNREGISTER_ALL_FOLDERS") {
        if (!fromLocalService(message)) {
            dirMonitorLogger().error(
                "CoreWinDirMonitorService: Failed Authentication for MO_UNREGISTER_ALL_FOLDERS");
            return;
        }
        const std::string service = (*message)[kDirMonitorRow]["SERVICE_NAME"].getString();
        dirMonitorLogger().information("Stop monitoring all dirs for [" + service);
        unregisterAllDirectories(service);
    } else {
        // An unknown operation is kept as an error log whose id also goes into the logger line, so
        // the two can be matched; the message itself is handed over with it.
        auto log = boost::make_shared<Util::ErrorLog>(_name + "::BOOT_ERR_DIR_MONITOR_UNKNOWN_OP",
                                                      kDirMonitorOnMessage);
        dirMonitorLogger().error(std::string(kDirMonitorOnMessage) + ":" + _name +
                                 ":Unknown Operation [" + operation + "] received." + "Error 0x" +
                                 Poco::NumberFormatter::formatHex(log->logId()) + " logged");
        Util::ErrorUtil::commitLogWithMessage(log, _name, message);
    }
}

void CoreWinDirMonitorService::registerDirectory(const std::string& service,
                                                 const std::string& folder)
{
    Poco::Mutex::ScopedLock lock(m_watchLock);
    // The first service for a folder creates the entry. Registering twice changes nothing in the
    // set, but the folder is armed and announced once more, and the notice lists all its services,
    // so those registered earlier are told again too.
    std::set<std::string>& services = m_watchMap[folder];
    services.insert(service);
    // The one-time notice goes out once the watch covers the folder, so that whatever a
    // service finds in its first look, a change after it is told.
    _firstNotices.push_back({folder, services});
    signalBreak();
}

void CoreWinDirMonitorService::unregisterDirectory(const std::string& service,
                                                   const std::string& folder)
{
    Poco::Mutex::ScopedLock lock(m_watchLock);
    auto found = m_watchMap.find(folder);
    // A folder leaves the map with its last service, so the next arming no longer asks for it.
    // With services A and B, removing A keeps the entry and removing B then erases it.
    if (found != m_watchMap.end() && found->second.erase(service) != 0 && found->second.empty())
        m_watchMap.erase(found);
    signalBreak();
}

void CoreWinDirMonitorService::unregisterAllDirectories(const std::string& service)
{
    // unregisterDirectory() takes the same lock again inside the loop, which works because
    // Poco::Mutex is recursive; a FastMutex could deadlock here.
    Poco::Mutex::ScopedLock lock(m_watchLock);
    for (auto it = m_watchMap.begin(); it != m_watchMap.end();) {
        // Copied, because erasing the entry destroys its key while the call below still refers to
        // the name.
        const std::string folder = it->first;
        ++it;  // unregisterDirectory may drop the folder just left
        unregisterDirectory(service, folder);
    }
}

void CoreWinDirMonitorService::signalBreak()
{
    // Under m_watchLock.
    _rebuild = true;
    _watch->wake();
}

void CoreWinDirMonitorService::run()
{
    dirMonitorLogger().trace(_name + "  service started...");
    watchDirectories();
}

void CoreWinDirMonitorService::watchDirectories()
{
    // Outlives a single pass: it is set only when arming, and later passes compare it with what is
    // still armed.
    std::size_t wanted = 0;
    while (!_stopping) {
        std::set<std::string> folders;
        std::vector<FirstNotice> firstNotices;
        bool rebuild = false;
        {
            Poco::Mutex::ScopedLock lock(m_watchLock);
            rebuild = _rebuild;
            // Taken and cleared in one locked step, so a change made after this point sets the
            // flag again and gets a pass of its own. First notices are queued under the same lock
            // as the flag is set, so taking them only on a rebuild leaves none behind.
            _rebuild = false;
            if (rebuild) {
                for (const auto& entry : m_watchMap) folders.insert(entry.first);
                firstNotices.swap(_firstNotices);
            }
        }
        if (rebuild) {
            // Arming a large tree takes a while: it runs without the lock, and a registry
            // change meanwhile arms once more.
            const std::map<std::string, int> failed = _watch->arm(folders);
            std::set<std::string> unwatched;
            for (const auto& failure : failed) {
                unwatched.insert(failure.first);
                // Every failure goes into the new set, but only one that was not there last time
                // is logged. A folder failing on three armings in a row gives one line; once it
                // has armed, a later failure is logged again.
                if (_unwatched.count(failure.first) != 0) continue;  // logged already
                dirMonitorLogger().error("[" + std::string(kDirMonitorWatch) + "] Error " +
                                         std::to_string(failure.second) +
                                         " registering watch handles for dir [" + failure.first +
                                         "]");
            }
            _unwatched.swap(unwatched);
            wanted = folders.size();
            for (const FirstNotice& notice : firstNotices)
                notifyDirChange(notice.folder, &notice.services);
        }
        // Folders that could not be watched, or that went away, are tried again after a
        // pause.
        const bool retry = _watch->armedFolders().size() < wanted;
        // With 3 folders wanted and 2 armed, the wait is limited to RETRY_MS and its timeout asks
        // for a new arming. With all armed, -1 is passed and no retry is due.
        waitDirEvents(retry ? RETRY_MS : -1);
    }
}

void CoreWinDirMonitorService::waitDirEvents(long timeoutMs)
{
    std::set<std::string> changed;
    switch (_watch->wait(changed, timeoutMs)) {
    case Platform::FolderWatchSet::WOKEN:
        // Nothing more to do: whoever woke the thread had set _rebuild or _stopping first, and the
        // loop in watchDirectories() looks at both.
        dirMonitorLogger().trace("[" + std::string(kDirMonitorWait) + "] Break event received! ");
        break;
    case Platform::FolderWatchSet::CHANGED:
        for (const std::string& folder : changed) {
            dirMonitorLogger().trace("[" + std::string(kDirMonitorWait) +
                                     "] notifying dir change for [" + folder + "]");
            notifyDirChange(folder);
        }
        break;
    case Platform::FolderWatchSet::TIMEOUT: {
        Poco::Mutex::ScopedLock lock(m_watchLock);
        // The wait was limited only because a folder was missing, so the next pass arms all
        // folders anew.
        _rebuild = true;
        break;
    }
    case Platform::FolderWatchSet::FAILED: {
        // Nothing is known of any folder: no notification, the watch is armed anew.
        dirMonitorLogger().error("[" + std::string(kDirMonitorWait) +
                                 "] Waiting for dir changes failed; watching anew");
        Poco::Mutex::ScopedLock lock(m_watchLock);
        _rebuild = true;
        break;
    }
    }
}

void CoreWinDirMonitorService::notifyDirChange(const std::string& folder,
                                               const std::set<std::string>* only)
{
    Poco::Mutex::ScopedLock lock(m_watchLock);
    auto found = m_watchMap.find(folder);
    // The folder may have been unregistered between the event and this lookup, so a missing entry
    // is normal and simply sends nothing.
    if (found == m_watchMap.end() || _dispatcher == nullptr) return;
    // Runs over the services registered now, with `only` as a filter: a service named in a first
    // notice that has unregistered since is not told. Posting happens under m_watchLock, so no
    // other thread can change the set halfway through.
    for (const std::string& service : found->second) {
        if (only != nullptr && only->count(service) == 0) continue;
        Data::MessagePtr notice =
            Util::MessageUtil::createNewMessage(service, "DIR_CHANGED_NOTIFICATION");
        (*notice)["PAYLOAD_DATA"]["CHANGED_FOLDER_NAME"] = folder;
        dirMonitorLogger().information(
            "Orvane::Core::CoreWinDirMonitorService::notifyDirChange: Sending "
            "DIR_CHANGED_NOTIFICATION for folder " +
            folder + " to service [" + service + "]");
        notice->setAuthKey(Util::MessageUtil::internalKey());
        _dispatcher->postMessage(notice);
    }
}

}  // namespace Core
}  // namespace Orvane
