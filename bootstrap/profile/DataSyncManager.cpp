#include "orvane/profile/DataSyncManager.h"

#include "orvane/profile/DataSyncStore.h"

#include <algorithm>

namespace Orvane {
namespace DataSync {

DataSyncManager::DataSyncManager() = default;

std::vector<DataSyncRecordPtr> DataSyncManager::getDeltaRecordSet(
    DataSyncStore& store, const DataSyncStatusSet& statusSet)
{
    std::vector<DataSyncRecordPtr> delta;
    for (const auto& entry : store.getRecords()) {
        const DataSyncRecordPtr& record = entry.second;
        // A side that has no entry for the peer has seen none of its changes.
        const Poco::Int64 seen =
            std::max<Poco::Int64>(statusSet.getVersion(record->getUpdatePeer()), 0);
        if (record->getUpdateVersion() > seen) delta.push_back(record);
    }
    std::stable_sort(delta.begin(), delta.end(),
                     [](const DataSyncRecordPtr& a, const DataSyncRecordPtr& b) {
        return a->getUpdateVersion() < b->getUpdateVersion();
    });
    return delta;
}

}  // namespace DataSync
}  // namespace Orvane
