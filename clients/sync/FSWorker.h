#pragma once
// FSWorker: the sync client's engine, one thread that runs timed sync cycles.

#include "FSMonitor.h"
#include "FSSyncRecord.h"
#include "FSSyncDB.h"
#include "FolderCacheActivity.h"
#include "OrvaneConnector.h"
#include "RefreshLockActivity.h"
#include "RequestsInFlight.h"
#include "SyncWorkQueue.h"

#include "orvane/dispatch/NotificationQueue.h"
#include "orvane/profile/DataSyncRecord.h"

#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

/// The worker's thread ("Sync") waits on its work queue in slices of "SyncQueueWaitMs"
/// (5000), keeps the scan of the sync folder going, and runs a sync cycle whenever the whole
/// seconds since the last one pass the interval: "SyncIntervalSeconds" (60; the steps may
/// set "SyncBusyIntervalSeconds", 240), or while local changes are pending a fresh random
/// 0 to "SyncRandomPauseMaxSeconds" (29) at each pass; an interval of 0 runs a cycle at
/// every pass. A cycle takes the lock, fetches and applies the delta (download half),
/// uploads local changes in a transaction (upload half) and releases the lock, with the
/// lock refresher running in between. No cycle runs while a folder scan runs, and a scan
/// starts only between cycles, after the first accepted delta, while no changes are pending.
///
/// The steps of a cycle are virtual: each answers what the cycle's order needs (see each).
/// The runner's thread calls start, stop and the destructor; the worker thread runs the
/// rest. Notices go to the application's notification queue ("Orvane Sync") when embedded,
/// else to the worker's own queue ("OrvaneSync", replacing the former one of that title). A
/// file or folder that a scan leaves out because its name cannot travel is told once a run.
class FSWorker : public Poco::Runnable {
public:
    FSWorker(const std::string& syncPath, const std::string& dataPath,
             const boost::shared_ptr<FSSyncDB>& db);
    /// Stops the worker when it runs, then the refresher and any folder scan.
    ~FSWorker() override;
    FSWorker(const FSWorker&) = delete;
    FSWorker& operator=(const FSWorker&) = delete;

    /// Logs in with the first configuration record ("hostname", "friendlyname", the
    /// connector's keys), starts the thread and the folder monitor; false when anything
    /// throws. A refused login raises the notice "Failed to Login!".
    bool start(const SyncConfigList& config, bool embedded);
    /// Stops the refresher and the monitor, ends the thread (a step's request under way is
    /// cut short: its connection is shut down) and drops the connector; always true.
    bool stop();
    bool isRunning() const;

    /// Wakes the worker for its usual checks at once instead of at the end of its current wait
    /// (a cycle follows when one is due). Any thread.
    void wake();

    /// The oldest notice of the worker's own queue (standalone mode); false when none.
    bool getNextNotice(std::string& title, std::string& message, std::string& extra);

    void run() override;

protected:
    // The steps of a cycle. Each catches its own exceptions, clearing `authenticated`.
    /// True when the server granted the lock; when not authenticated, false without a lock
    /// request, after the re-login procedure.
    virtual bool doLock();
    virtual bool doUnlock();
    /// True when there is something to download or upload; `gotDelta` true when a delta
    /// reply was accepted (which also sets `deltaReceived`).
    virtual bool doGetSyncDelta(bool& gotDelta);
    /// True when every file of `deltaRecords` is in the download cache.
    virtual bool doDownloadFiles();
    /// False when a stop was requested or a record step failed.
    virtual bool doEndSync();
    virtual bool doBeginTransaction();
    virtual bool doSendFiles();
    virtual bool doEndTransaction();
    /// A folder scan of the sync folder, not started.
    virtual FolderCacheActivity* newFolderScan();

    /// The re-login procedure: a new login unless the last one was refused; the notice
    /// "Failed to Login!" when it is refused.
    void reLogin();
    /// One user notice with `message` (see the class).
    void raiseNotice(const std::string& message);
    /// The intervals the steps choose between.
    static int normalInterval();
    static int busyInterval();

    bool stopRequested() const { return _stopRequested; }

    /// Adds an activity row: at once, or, while a step batches them, with the step's other
    /// rows when it ends.
    void addActivity(const FSActivityPtr& activity);
    /// While it lives, the worker's activity rows wait; its end writes them in one
    /// transaction (a step that touches many files commits once, not once a file).
    class ActivityBatch {
    public:
        explicit ActivityBatch(FSWorker& worker);
        ~ActivityBatch();
        ActivityBatch(const ActivityBatch&) = delete;
        ActivityBatch& operator=(const ActivityBatch&) = delete;

    private:
        FSWorker& _worker;
        std::vector<FSActivityPtr> _rows;
    };

    // The download half: the delta, the download cache and applying the delta to the sync
    // folder. Every path formed from a record lies inside the sync folder or the cache (a
    // symbolic link does not lead a write or a removal out); a record whose path would not
    // is left alone with an error line.
    /// The download cache: `_dataPath` + "/.orvanecache".
    std::string cacheFolder() const;
    /// The local form of a record's "\" path below `folder` ("/" between components).
    static std::string localPath(const std::string& folder, const std::string& recordPath);
    /// Where the server keeps the record's file: `_downloadBasePath` + "/" + its full path,
    /// in the server's form when not embedded.
    std::string remoteDownloadPath(const Sync::FSSyncRecord& record) const;
    /// The record's attributes and modified time set on a complete file.
    static void finishFile(const Sync::FSSyncRecord& record, const std::string& path);
    /// True when the record's local file or folder was removed: a file only when its size
    /// and time are those recorded at the last sync, a folder only when it holds nothing
    /// but ignorable entries, neither when a pending upload concerns it; never the sync
    /// folder itself.
    bool applyDelete(const Sync::FSSyncRecordPtr& record, const std::string& target);
    bool applyFolder(const Sync::FSSyncRecordPtr& record, const std::string& target);
    bool ensureDirectory(const std::string& folder);
    /// True when the incoming file meets a local one; `same` when the local one has the
    /// incoming size and content (it then takes the record's time and attributes). A local
    /// file unchanged since the last sync (size and time as recorded, same creating peer)
    /// that no upload waits for is removed, and the answer is false.
    bool checkConflict(const Sync::FSSyncRecordPtr& record, const std::string& target, bool& same);
    /// Moves the cache copy beside the target as its conflict copy, replacing this file's
    /// earlier copies from the same client.
    bool createConflictFile(const Sync::FSSyncRecordPtr& record, const std::string& target);
    bool moveFromCache(const Sync::FSSyncRecordPtr& record, const std::string& target);
    /// After a conflict copy: the local file at `target` is a change of this client to the
    /// record of `id` in `store` (its size, time and attributes, a new local version), so
    /// that the next upload half sends it. False, the store unchanged, when the store has no
    /// such record or the file cannot be looked at.
    bool keepLocalVersion(DataSync::DataSyncStore& store, const Poco::UUID& id,
                          const std::string& target);
    bool inSendList(const std::string& path, bool byParent) const;
    bool canDeleteFolder(const std::string& folder) const;
    static bool fullPathDescending(const DataSync::DataSyncRecordPtr& first,
                                   const DataSync::DataSyncRecordPtr& second);

    Poco::Thread _thread;
    bool _threadStarted = false;  ///< set and cleared by the runner's thread only
    Poco::Event _startedEvent;
    SyncWorkQueue _queue;
    std::atomic<bool> _stopRequested;
    const std::string _syncPath;
    const std::string _dataPath;
    std::unique_ptr<FolderCacheActivity> _folderScan;
    unsigned _folderScanNumber = 0;  ///< of the latest scan started; worker thread only
    std::unique_ptr<RefreshLockActivity> _refreshLock;
    boost::shared_ptr<FSSyncDB> _db;
    Poco::Timestamp _lastCycleTime;
    std::shared_ptr<OrvaneConnector> _connector;
    std::vector<DataSync::DataSyncRecordPtr> _uploadRecords;
    std::string _serverStatus;
    std::string _remotePeer;
    std::string _requestedStatus;
    bool _lockHeld;
    /// The server may hold its lock for this client: set when the lock is asked, cleared when
    /// the server refuses it or answers the unlock.
    bool _lockMayBeHeld;
    std::string _downloadBasePath;
    std::string _uploadPath;
    bool _authenticated;
    std::vector<DataSync::DataSyncRecordPtr> _deltaRecords;
    std::vector<DataSync::DataSyncRecordPtr> _stagedRecords;
    std::string _clientName;
    std::string _friendlyName;
    std::shared_ptr<FSMonitor> _monitor;
    bool _folderChanged;
    bool _changesPending;
    SyncConfigList _config;
    bool _deltaReceived;
    bool _initialScanPending;
    bool _embedded;
    int _syncInterval;
    System::NotificationQueue _noticeQueue;
    /// The paths whose untransferable names were told; worker thread only.
    std::set<std::string> _untransferableTold;
    /// The rows of the step under way, or null (see ActivityBatch).
    std::vector<FSActivityPtr>* _activityBatch = nullptr;

    /// The steps' requests under way; stop() cuts them short.
    RequestsInFlight _requests;

    // The lock and the upload half: each request goes over a session of its own to the
    // connector's base address (10-second time-out) with the connector's login cookies.
    /// The server's CRC-32 text of bytes 0 to `length` - 1 of the record's staged copy or,
    /// with `download`, of its file below `_downloadBasePath`; false when none came.
    bool getCheckSum(DataSync::DataSyncRecordPtr record, Poco::Int64 length, std::string& checksum,
                     bool download);
    /// True when the server took its complete staged copy as the record's upload.
    bool doSkipUpload(DataSync::DataSyncRecordPtr record);
    /// A path in the form the server is sent: "/" between components when embedded; else
    /// "\" when the configuration's "os" is empty or "ORVANE_WIN32", "/" for any other.
    std::string serverPathForm(const std::string& path) const;
    /// The configuration's "os" (the server's system name); empty when unknown.
    std::string serverSystem() const;
    /// A standalone client whose "os" is empty asks the server's status for it, so that its
    /// paths take the server's separator; a server that does not answer it keeps the empty
    /// value's separator ("\"). True when the name is known afterwards.
    bool learnServerSystem();

private:
    void syncCycle();
    bool doSyncDown();
    void doSyncUp();
    void startFolderScan();
    void startRefreshLock();
    void stopRefreshLock();
    /// Ends a finished scan, taking what it found; false while it runs.
    bool collectFinishedScan();

    /// Guards `_refreshLock`: stop() reaches it from the runner's thread.
    std::mutex _refreshMutex;
};

}  // namespace Sync
}  // namespace Orvane
