#pragma once
// FSAppRunner: owns the sync client: its database, sync folder, identity, configuration
// and worker.

#include "FSSyncDB.h"
#include "FSWorker.h"
#include "OrvaneConnector.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Orvane {
namespace Sync {

/// The sync client as its host drives it. The constructor prepares the sync folder
/// "OrvaneSync" in the user's documents folder (the first time: "desktop.ini", "sync.ico"
/// from the icon folder, and a link "OrvaneSync" on the desktop when the desktop folder
/// exists and has no such entry), opens "syncclient.db" in the data folder and makes the
/// client's identity once: the friendly name (the host name's ASCII letters and digits, or a
/// constellation name and digits) and the client ID (a UUID). The configuration lives in the
/// database's CONFIG rows of KEY "config"; the password is kept only as its SHA-1.
/// start() builds a fresh worker, which runs when a server URL and a profile are configured.
/// Standalone (not embedded), the client writes its own log "syncclient.log" in the data
/// folder and keeps its notices for getNextNotice().
///
/// The host calls it from more than one thread (a handler thread and the thread that loads
/// and unloads it): every public operation takes the runner's lock.
class FSAppRunner {
public:
    /// Throws Poco::CreateFileException (code 42) when the sync folder cannot be prepared.
    /// `syncFolder`, when given, takes the place of "OrvaneSync" in the documents folder (a
    /// host that runs several clients on one account).
    FSAppRunner(const std::string& iconFolder, const std::string& dataPath, bool embedded,
                const std::string& syncFolder = std::string());
    virtual ~FSAppRunner();
    FSAppRunner(const FSAppRunner&) = delete;
    FSAppRunner& operator=(const FSAppRunner&) = delete;

    /// Stops any worker and makes a new one; it runs when "url" and "profile" are set.
    /// Always true.
    bool start();
    /// Stops and drops the worker; always true.
    bool stop();
    const std::string& getSyncPath() const { return _syncPath; }
    /// Whether a worker was started and is not being stopped. Takes no lock: it answers at
    /// once while another thread starts or stops the client.
    bool isRunning() const { return _running; }
    /// Wakes the worker, when there is one, for its usual checks (FSWorker::wake).
    void wake();
    /// One map: "url", "profile", "password" (always empty), "sha1password", "remoteans",
    /// "hostname", "friendlyname", "os"; empty without a database.
    SyncConfigList getConfig();
    /// Stops, stores the first map (a profile change empties the store and the activity log;
    /// an empty "friendlyname" keeps the stored one; a non-empty "password" is stored as its
    /// SHA-1 "sha1password"), and starts again.
    void setConfig(const SyncConfigList& config);
    /// The configured "url"; empty without a database.
    std::string getServerURL();
    /// The oldest notice of a standalone client; false when there is none.
    bool getNextNotice(std::string& title, std::string& text, std::string& extra);
    /// The client database.
    boost::shared_ptr<FSSyncDB> getDatabase() const { return _db; }

    /// How the runner makes its workers; tests put recording ones in.
    typedef std::function<std::shared_ptr<FSWorker>(const std::string& syncPath,
                                                    const std::string& dataPath,
                                                    const boost::shared_ptr<FSSyncDB>& db)>
        WorkerFactory;
    void setWorkerFactory(WorkerFactory factory);

    /// A friendly name from a host name: its 7-bit ASCII letters and digits; when none, one of
    /// sixteen constellation names followed by the digits of three random numbers.
    static std::string friendlyNameFor(const std::string& nodeName);

private:
    bool startLocked();
    void stopLocked();
    SyncConfigList getConfigLocked();
    bool prepareSyncFolder(const std::string& iconFolder);
    void setUpClientLog();

    boost::shared_ptr<FSSyncDB> _db;
    std::shared_ptr<FSWorker> _worker;
    const std::string _dataPath;
    std::string _syncPath;
    const bool _embedded;
    std::recursive_mutex _mutex;
    std::atomic<bool> _running{false};
    WorkerFactory _factory;
};

}  // namespace Sync
}  // namespace Orvane
