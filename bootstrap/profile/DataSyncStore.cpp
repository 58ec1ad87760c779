#include "orvane/profile/DataSyncStore.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace DataSync {

DataSyncStore::DataSyncStore() = default;

void DataSyncStore::init(const std::string& storeName, const std::string& statusSet,
                         const std::string& peerName)
{
    _storeName = storeName;
    _statusSet = DataSyncStatusSet(statusSet);
    _peerName = peerName;
}

bool DataSyncStore::insert(const DataSyncRecordPtr& record)
{
    return _records.insert(std::make_pair(record->getID(), record)).second;
}

Poco::Int64 DataSyncStore::takeVersion()
{
    const Poco::Int64 version = _statusSet.getNextVersion(_peerName);
    _statusSet.updateStatusSet(_peerName, version);
    return version;
}

bool DataSyncStore::addNewRecord(const DataSyncRecordPtr& record)
{
    auto it = _records.find(record->getID());
    poco_assert(it == _records.end() || record->isDeleted());
    const Poco::Int64 version = takeVersion();
    if (it == _records.end()) {
        record->m_createdPeer = record->m_updatePeer = _peerName;
        record->m_createdVersion = record->m_updateVersion = version;
        record->m_isDeleted = 0;
        _records[record->getID()] = record;
    } else {
        DataSyncRecord& stored = *it->second;
        stored.m_isDeleted = 0;
        stored.m_updatePeer = _peerName;
        stored.m_updateVersion = version;
    }
    markRecordAsDirty(record);
    return true;
}

bool DataSyncStore::updateRecord(const DataSyncRecordPtr& record)
{
    poco_assert(_records.count(record->getID()) == 1);
    _records[record->getID()] = record;
    record->m_isDeleted = 0;
    record->m_updatePeer = _peerName;
    record->m_updateVersion = takeVersion();
    markRecordAsDirty(record);
    return true;
}

bool DataSyncStore::deleteRecord(const DataSyncRecordPtr& record)
{
    poco_assert(_records.count(record->getID()) == 1);
    _records[record->getID()] = record;
    poco_assert(record->m_isDeleted != 1);
    record->m_isDeleted = 1;
    record->m_updatePeer = _peerName;
    record->m_updateVersion = takeVersion();
    markRecordAsDirty(record);
    return true;
}

DataSyncRecordPtr DataSyncStore::getRecord(const Poco::UUID& id) const
{
    auto it = _records.find(id);
    return it == _records.end() ? DataSyncRecordPtr() : it->second;
}

void DataSyncStore::markRecordAsDirty(const DataSyncRecordPtr& record)
{
    _dirty[record->getID()] = record;
}

int DataSyncStore::activeCount() const
{
    int count = 0;
    for (const auto& entry : _records) {
        if (entry.second->m_isDeleted == 0) ++count;
    }
    return count;
}

}  // namespace DataSync
}  // namespace Orvane
