#pragma once
// DataSyncManager: what one side of a record set lacks of the other.

#include "orvane/profile/DataSyncRecord.h"
#include "orvane/profile/DataSyncStatusSet.h"

#include <vector>

namespace Orvane {
namespace DataSync {

class DataSyncStore;

/// Cuts deltas between record sets.
class DataSyncManager {
public:
    /// Nothing to set up.
    DataSyncManager();

    /// The store's records that a side with the given status set lacks: those whose update
    /// version is above that side's version for their update peer, in ascending version.
    std::vector<DataSyncRecordPtr> getDeltaRecordSet(DataSyncStore& store,
                                                     const DataSyncStatusSet& statusSet);
};

}  // namespace DataSync
}  // namespace Orvane
