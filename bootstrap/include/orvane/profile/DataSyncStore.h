#pragma once
// DataSyncStore: one synchronised record set in memory.

#include "orvane/profile/DataSyncRecord.h"
#include "orvane/profile/DataSyncStatusDelta.h"
#include "orvane/profile/DataSyncStatusSet.h"
#include "orvane/replies/DataSyncStoreAccess.h"

#include <Poco/UUID.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace DataSync {

/// Records by id (tombstones included), an index of them by update version from which deltas
/// are cut, the records changed since the last save (dirty), the status set and the names of
/// the store and of the local peer. Every local change takes the next version of the local
/// peer; every change taken in from a peer sets that peer's status entry to the version it
/// came with. Records are shared with the caller and changed in place. A violated
/// precondition fails an assertion (Poco::AssertionViolationException); the store must then
/// be dropped unsaved. No lock: one thread for the store's whole life.
class DataSyncStore : public Util::DataSyncStoreAccess {
public:
    typedef std::map<Poco::UUID, DataSyncRecordPtr> RecordMap;
    typedef std::multimap<Poco::Int64, DataSyncRecordPtr> VersionIndex;

    /// Everything empty.
    DataSyncStore();
    /// Names and the status set parsed from its text (`boost::bad_lexical_cast` when it is
    /// none); no records.
    DataSyncStore(const std::string& storeName, const std::string& statusSet,
                  const std::string& peerName);
    /// Copies share their record objects with the original.
    DataSyncStore(const DataSyncStore&) = default;
    DataSyncStore& operator=(const DataSyncStore&) = default;

    /// Sets the names and replaces the status set by the one parsed from the text; the
    /// records, the index and the dirty set stay.
    void init(const std::string& storeName, const std::string& statusSet,
              const std::string& peerName);
    /// Puts a loaded record in as it is (not dirty, status set untouched); false, and nothing
    /// changed, when its id is there already.
    bool insert(const DataSyncRecordPtr& record);

    /// Takes in a record created on another peer: filed under its own update version, the
    /// status entry of its update peer set to that version, dirty. A known id fails.
    bool addSyncRecord(const DataSyncRecordPtr& record);
    /// Takes in another peer's copy of a known record: it replaces the stored one, is filed
    /// under its own update version, sets its update peer's status entry (up or down), dirty.
    /// An unknown id fails.
    bool updateSyncRecord(const DataSyncRecordPtr& record);

    /// Adds a record made here under the next local version (created and updated by the
    /// local peer), or revives the stored record when `record` is its tombstone; dirty. A
    /// known id with a live `record` fails.
    bool addNewRecord(const DataSyncRecordPtr& record);
    /// The record replaces the stored one of its id, live, under the next local version;
    /// dirty. It must carry the version it is filed under. An unknown id fails.
    bool updateRecord(const DataSyncRecordPtr& record);
    /// The record replaces the stored one of its id and becomes a tombstone under the next
    /// local version; dirty. An unknown id or a record already deleted fails.
    bool deleteRecord(const DataSyncRecordPtr& record);

    /// The record of that id, or an empty pointer.
    DataSyncRecordPtr getRecord(const Poco::UUID& id) const;
    /// The record at position `position` in id order, or an empty pointer when that is not
    /// below totalCount(). A negative position fails an assertion.
    DataSyncRecordPtr getRecord(int position) const;
    /// Per element in the order given, that peer's records with from < update version <= to,
    /// in ascending version (equal versions in filing order), tombstones included.
    std::vector<DataSyncRecordPtr> getDeltaRecordSet(
        const std::vector<DataSyncStatusDelta>& deltas) const;

    /// Every record by id.
    const RecordMap& getRecords() const { return _records; }
    /// Every record under its current update version.
    const VersionIndex& getVersionIndex() const
    {
        fileInserted();
        return _index;
    }
    /// The records changed since the last `clearDirtyRecords`, by id.
    const RecordMap& getDirtyRecords() const { return _dirty; }
    /// Empties the dirty set.
    void clearDirtyRecords() { _dirty.clear(); }
    /// Enters the record in the dirty set; it replaces another object of the same id.
    void markRecordAsDirty(const DataSyncRecordPtr& record);

    DataSyncStatusSet& getSyncStatusSet() { return _statusSet; }
    const DataSyncStatusSet& getSyncStatusSet() const { return _statusSet; }
    const std::string& getStoreName() const override { return _storeName; }
    const std::string& getPeerName() const override { return _peerName; }
    /// Records, tombstones included.
    int totalCount() const { return static_cast<int>(_records.size()); }
    /// Records whose deleted flag is 0.
    int activeCount() const;

    /// Same status-set text, and every record of this store has an equal one (header
    /// equality) in `other`; names and dirty sets take no part.
    bool operator==(const DataSyncStore& other) const;
    bool operator!=(const DataSyncStore& other) const { return !(*this == other); }

    // What the delta factories ask of the store.
    std::string statusSetText() const override;
    std::vector<Data::RawDataPtr> deltaRawForms(const std::string& remoteStatus) override;

private:
    friend class DataSyncManager;

    /// The first record whose id is not below `id` (end() when none).
    RecordMap::iterator lowerBound(const Poco::UUID& id) { return _records.lower_bound(id); }
    /// addSyncRecord with the position the record's id goes before (a lowerBound answer taken
    /// earlier; a position that no longer fits only costs the search again).
    bool addSyncRecord(const DataSyncRecordPtr& record, RecordMap::iterator hint);
    /// From here on the records marked dirty are collected, and entered in the dirty set (in
    /// id order, the last mark of an id winning) only at `enterCollectedDirty`.
    void collectDirty();
    void enterCollectedDirty();
    Poco::Int64 takeVersion();
    /// Removes the index entry of `id` under `version`; fails "removedRecord" without one.
    void unfile(const Poco::UUID& id, Poco::Int64 version);
    void file(const DataSyncRecordPtr& record);
    /// Files the records `insert` put in since the last call, in the order they came.
    void fileInserted() const;

    RecordMap _dirty;
    bool _collectingDirty = false;
    std::vector<DataSyncRecordPtr> _collectedDirty;
    RecordMap _records;
    /// Filed when the index is next used: a load does not pay for an index it may not need,
    /// and files its records in version order, each at the end without a search.
    mutable VersionIndex _index;
    mutable std::vector<std::pair<Poco::Int64, DataSyncRecordPtr>> _inserted;
    std::string _storeName;
    DataSyncStatusSet _statusSet;
    std::string _peerName;
};

}  // namespace DataSync
}  // namespace Orvane
