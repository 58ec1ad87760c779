#pragma once
// DataSyncManager: the two halves of one synchronisation step between two peers.

#include "orvane/profile/DataSyncRecord.h"
#include "orvane/profile/DataSyncStats.h"
#include "orvane/profile/DataSyncStatusSet.h"
#include "orvane/profile/DataSyncStrategy.h"

#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace DataSync {

class DataSyncStore;

/// Cuts from a store what a peer lacks, and applies a peer's delta to the local store,
/// record by record, a strategy settling conflicts. Keeps the records added and removed by
/// the last application. Logs on "DataSync". No lock: one thread at a time.
class DataSyncManager {
public:
    /// Both lists empty.
    DataSyncManager();

    /// The store's records that a side with `statusSet` lacks: per peer of the store's status
    /// set, that peer's records newer than the other side's version for it, in ascending
    /// version. The store is not changed.
    std::vector<DataSyncRecordPtr> getDeltaRecordSet(DataSyncStore& store,
                                                     const DataSyncStatusSet& statusSet);

    /// Applies a delta received from `remotePeer`, cut against `requested` (the store's status
    /// set when the request left) and sent with the peer's own set `remote`. False, store
    /// unchanged, when the store has dirty records or its set is no longer `requested`; false
    /// when a conflict finds no winner (those local records are then marked in conflict and
    /// dirty, which blocks further deltas until the owner clears them). True when applied.
    /// Records that break the header rules (a peer name holding "," or ";", a version outside
    /// 1 ... kMaxVersion, a second copy of one id, a change of the store's own peer at a
    /// version later than now) are left out with a warning before anything is judged; a
    /// delta of nothing but those changes nothing. An empty delta raises the store's set to
    /// `remote`, except the store's own peer's entry and entries outside 1 ... kMaxVersion.
    /// Fills `stats`.
    /// A precondition of the store or the strategy failing throws
    /// Poco::AssertionViolationException.
    bool applyDeltaRecordSet(DataSyncStore& store, const DataSyncStatusSet& requested,
                             const DataSyncStatusSet& remote, const std::string& remotePeer,
                             DataSyncStrategy& strategy,
                             const std::vector<DataSyncRecordPtr>& delta, DataSyncStats& stats);

    /// The records the last application added.
    std::vector<DataSyncRecordPtr> getAddedRecords() const { return _addedRecords; }
    /// The tombstones the last application took in over local tombstones, as deletions.
    std::vector<DataSyncRecordPtr> getRemovedRecords() const { return _removedRecords; }

private:
    /// Judges one remote record against `local`, the store's record of its id (empty when
    /// none; `place` is where a missing one goes), and applies it unless `dryRun`; false when
    /// a conflict finds no winner.
    bool applyDeltaRecord(DataSyncStore& store, const DataSyncStatusSet& remote,
                          const std::string& remotePeer, const DataSyncRecordPtr& record,
                          const DataSyncRecordPtr& local,
                          std::map<Poco::UUID, DataSyncRecordPtr>::iterator place,
                          DataSyncStrategy& strategy, DataSyncStats& stats, bool dryRun);

    std::vector<DataSyncRecordPtr> _addedRecords;
    std::vector<DataSyncRecordPtr> _removedRecords;
};

}  // namespace DataSync
}  // namespace Orvane
