#pragma once
// DataSyncStats: the counters of one delta application.

#include <Poco/Types.h>

namespace Orvane {
namespace DataSync {

/// Records in the delta, added, updated, deleted, in conflict and conflicts resolved; all 0
/// after construction. The delta application raises them.
class DataSyncStats {
public:
    DataSyncStats() = default;

    Poco::Int32 getTotalRecords() const { return _totalRecords; }
    void setTotalRecords(Poco::Int32 value) { _totalRecords = value; }
    Poco::Int32 getRecordsAdded() const { return _recordsAdded; }
    void setRecordsAdded(Poco::Int32 value) { _recordsAdded = value; }
    Poco::Int32 getRecordsUpdated() const { return _recordsUpdated; }
    void setRecordsUpdated(Poco::Int32 value) { _recordsUpdated = value; }
    Poco::Int32 getRecordsDeleted() const { return _recordsDeleted; }
    void setRecordsDeleted(Poco::Int32 value) { _recordsDeleted = value; }
    Poco::Int32 getRecordsInConflict() const { return _recordsInConflict; }
    void setRecordsInConflict(Poco::Int32 value) { _recordsInConflict = value; }
    Poco::Int32 getRecordsInConflictResolved() const { return _recordsInConflictResolved; }
    void setRecordsInConflictResolved(Poco::Int32 value) { _recordsInConflictResolved = value; }

private:
    Poco::Int32 _totalRecords = 0;
    Poco::Int32 _recordsAdded = 0;
    Poco::Int32 _recordsUpdated = 0;
    Poco::Int32 _recordsDeleted = 0;
    Poco::Int32 _recordsInConflict = 0;
    Poco::Int32 _recordsInConflictResolved = 0;
};

}  // namespace DataSync
}  // namespace Orvane
