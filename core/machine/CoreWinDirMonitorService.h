#pragma once
// CoreWinDirMonitorService: tells registered services when names change below their folders.

#include "orvane/dispatch/Service.h"
#include "orvane/platform/FolderWatchSet.h"
#include "orvane/util/JoinableThread.h"

#include <Poco/Mutex.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// The service "DirMonitorService". Local services (source, role and location 100) register
/// folders with "REGISTER_FOLDER", and drop them with "UNREGISTER_FOLDER" and
/// "UNREGISTER_ALL_FOLDERS" (row "DirMonitorService", fields "SERVICE_NAME" and
/// "FOLDER_NAME"); nothing is answered. Whenever a file or folder is created, deleted or
/// renamed anywhere below a registered folder, every service registered for it receives
/// "DIR_CHANGED_NOTIFICATION" (row "PAYLOAD_DATA", field "CHANGED_FOLDER_NAME": the folder as
/// it was registered), one per folder for each batch of changes read at once; a registration
/// sends one such notification to every service of that folder as soon as the watch covers
/// it. Writes to existing files send nothing.
///
/// The monitor thread waits on one watch over every registered folder; a registry change
/// wakes it to arm the watch anew. Lock order: the service lock before the watch lock; the
/// monitor thread takes the watch lock alone and never holds it while it waits.
class CoreWinDirMonitorService : public System::Service, public Poco::Runnable {
public:
    CoreWinDirMonitorService();
    ~CoreWinDirMonitorService() override;

    bool init(const std::string& path) override;
    const std::string& name() const override;
    /// Registers with the dispatcher and starts the monitor thread.
    bool startup(System::MessageDispatcher* dispatcher) override;
    /// Unregisters from the dispatcher, ends the monitor thread, waits for it and drops the
    /// watch.
    bool shutdown() override;
    void onMessage(const void* sender, Data::MessagePtr& message) override;

    /// The monitor loop; returns once shutdown() asks it to.
    void run() override;

    /// How long the monitor waits before it tries again to watch folders that could not be
    /// watched (or that went away), in milliseconds.
    static const long RETRY_MS = 5000;

private:
    /// Waits for the monitor thread to end, when it was started.
    void joinMonitor();
    void handle(Data::MessagePtr& message);
    void registerDirectory(const std::string& service, const std::string& folder);
    void unregisterDirectory(const std::string& service, const std::string& folder);
    void unregisterAllDirectories(const std::string& service);
    void watchDirectories();
    void waitDirEvents(long timeoutMs);
    /// Tells every service registered for `folder` (of those in `only`, when given).
    void notifyDirChange(const std::string& folder, const std::set<std::string>* only = nullptr);
    void signalBreak();

    Util::JoinableThread _thread;
    System::MessageDispatcher* _dispatcher;
    Poco::FastMutex _serviceLock;
    const std::string _name;

    Poco::Mutex m_watchLock;  // re-entrant
    std::map<std::string, std::set<std::string>> m_watchMap;
    bool _rebuild;  ///< the registry changed since the watch was armed (under m_watchLock)
    /// A registration's notice: the folder and its services at that moment.
    struct FirstNotice {
        std::string folder;
        std::set<std::string> services;
    };
    std::vector<FirstNotice> _firstNotices;  ///< waiting for the next arming (under m_watchLock)

    std::unique_ptr<Platform::FolderWatchSet> _watch;  ///< the monitor thread's alone
    std::set<std::string> _unwatched;  ///< folders that could not be watched, already logged
    std::atomic<bool> _stopping;
};

}  // namespace Core
}  // namespace Orvane
