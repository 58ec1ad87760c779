#pragma once
// DataSyncStore: one synchronised record set in memory.

#include "orvane/profile/DataSyncRecord.h"
#include "orvane/profile/DataSyncStatusSet.h"

#include <Poco/UUID.h>

#include <map>
#include <string>

namespace Orvane {
namespace DataSync {

/// Records by id (tombstones included), the records changed since the last save, the
/// status set and the names of the store and of the local peer. Local changes take the next
/// version of the local peer. One thread at a time.
class DataSyncStore {
public:
    typedef std::map<Poco::UUID, DataSyncRecordPtr> RecordMap;

    /// Everything empty.
    DataSyncStore();

    /// Sets the names and replaces the status set by the one parsed from the text; the
    /// records stay.
    void init(const std::string& storeName, const std::string& statusSet,
              const std::string& peerName);
    /// Puts a loaded record in as it is (not dirty, status set untouched); false when its id
    /// is there already.
    bool insert(const DataSyncRecordPtr& record);
    /// Adds a record made here (or revives the stored tombstone of its id) under the next
    /// local version; marks it dirty. A live record of that id fails an assertion.
    bool addNewRecord(const DataSyncRecordPtr& record);
    /// Replaces the stored record of its id by it, live, under the next local version; marks
    /// it dirty. An unknown id fails an assertion.
    bool updateRecord(const DataSyncRecordPtr& record);
    /// Turns the stored live record of its id into a tombstone under the next local version;
    /// marks it dirty. An unknown id or a tombstone fails an assertion.
    bool deleteRecord(const DataSyncRecordPtr& record);
    /// The record of that id, or an empty pointer.
    DataSyncRecordPtr getRecord(const Poco::UUID& id) const;

    /// Every record by id.
    const RecordMap& getRecords() const { return _records; }
    /// The records changed since the last `clearDirtyRecords`, by id.
    const RecordMap& getDirtyRecords() const { return _dirty; }
    /// Empties the dirty set.
    void clearDirtyRecords() { _dirty.clear(); }
    /// Enters the record in the dirty set.
    void markRecordAsDirty(const DataSyncRecordPtr& record);

    DataSyncStatusSet& getSyncStatusSet() { return _statusSet; }
    const std::string& getStoreName() const { return _storeName; }
    const std::string& getPeerName() const { return _peerName; }
    /// Records, tombstones included.
    int totalCount() const { return static_cast<int>(_records.size()); }
    /// Live records.
    int activeCount() const;

private:
    Poco::Int64 takeVersion();

    RecordMap _dirty;
    RecordMap _records;
    std::string _storeName;
    DataSyncStatusSet _statusSet;
    std::string _peerName;
};

}  // namespace DataSync
}  // namespace Orvane
