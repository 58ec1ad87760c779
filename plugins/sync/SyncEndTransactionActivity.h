#pragma once
// SyncEndTransactionActivity: the commit of an ended sync transaction, in the background.

#include "SyncServerDB.h"

#include "orvane/activity/JoinableActivity.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/util/PathContainment.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Orvane {
namespace SyncServer {

/// Makes the cache folder match the dirty records of a store to which a client's delta was
/// applied, longest full path first: a tombstone removes its entry from the cache with
/// everything below it, a live file is renamed from the client's stage folder over its
/// cache copy (the old copy goes only with a move that succeeded), a live folder is created
/// in the cache. Last the store is saved, which publishes the transaction to later deltas.
/// Every path stays inside its folder: an entry reached through a symbolic link that leads
/// out is left alone (and logged). Each step's failure is logged on "SETA" and the next one
/// runs; a stop request, tested before each record, ends the run without the save.
/// `requestStop` may be called from any thread; everything else from the owner's.
class SyncEndTransactionActivity {
public:
    /// Keeps the four values; starts nothing. `db` must outlive the object.
    SyncEndTransactionActivity(SyncServerDB& db, std::shared_ptr<DataSync::DataSyncStore> store,
                               std::string stagePath, std::string cachePath);
    /// Stops the activity and waits until its thread has left it.
    ~SyncEndTransactionActivity();
    SyncEndTransactionActivity(const SyncEndTransactionActivity&) = delete;
    SyncEndTransactionActivity& operator=(const SyncEndTransactionActivity&) = delete;

    /// The activity that runs `run` once on the default thread pool when started.
    Util::JoinableActivity<SyncEndTransactionActivity>& activity() { return _activity; }

    /// Asks a running or later run to end before its next record; the activity is told too.
    /// Stopping the activity itself (`activity().stop()`) asks the same of a started run.
    void requestStop();

    /// Called on the commit's thread once a run has saved the store (the transaction is then
    /// what deltas answer); not after a stopped run. Set before the activity starts.
    void setOnCommitted(std::function<void()> committed) { _committed = std::move(committed); }

    /// The commit itself, on the calling thread.
    void run();

private:
    bool stopRequested() const;
    void removeFromCache(const std::string& fullPath);
    void moveIntoCache(const std::string& fullPath, const std::string& parent);
    void createInCache(const std::string& fullPath);

    Util::JoinableActivity<SyncEndTransactionActivity> _activity;
    std::atomic<bool> _stopRequested{false};
    SyncServerDB& _db;
    std::shared_ptr<DataSync::DataSyncStore> _store;
    const std::string _stagePath;
    const std::string _cachePath;
    /// The two folders, resolved as a run begins.
    Util::FolderBounds _inStage;
    Util::FolderBounds _inCache;
    std::function<void()> _committed;
};

}  // namespace SyncServer
}  // namespace Orvane
