/*
 * Keeps the records of one store in memory, filed once by id and once by update version, next to a
 * status set that tracks how far each peer's changes are known. Local changes take a fresh version
 * under _peerName, while synced changes keep the peer and version they arrive with; both kinds
 * refile the record and mark it dirty. Bulk loads through insert skip the status set and the dirty
 * marks, and their index entries wait until the index is next used. The peer name must be set, by
 * constructor or init, before a local change is made.
 */
#include "orvane/profile/DataSyncStore.h"

#include "orvane/profile/DataSyncManager.h"

#include <Poco/Bugcheck.h>

#include <algorithm>
#include <iterator>

namespace Orvane {
namespace DataSync {

namespace {

// The caller passes its own line, so the report points at the check that failed. Poco's assertion
// throws, so code after a failed check does not run.
void check(bool condition, const char* text, int line)
{
    if (!condition) Poco::Bugcheck::assertion(text, __FILE__, line);
}

}  // namespace

DataSyncStore::DataSyncStore() = default;

DataSyncStore::DataSyncStore(const std::string& storeName, const std::string& statusSet,
                             const std::string& peerName)
    : _storeName(storeName), _statusSet(statusSet), _peerName(peerName)
{
}

// Replaces only the names and the status set; records, index and dirty marks stay as they are.
void DataSyncStore::init(const std::string& storeName, const std::string& statusSet,
                         const std::string& peerName)
{
    _storeName = storeName;
    _statusSet = DataSyncStatusSet(statusSet);
    _peerName = peerName;
}

bool DataSyncStore::insert(const DataSyncRecordPtr& record)
{
    // Loads mostly come in id order: the end is then the right place, found without a search.
    const std::size_t before = _records.size();
    _records.emplace_hint(_records.end(), record->getID(), record);
    // An unchanged size means the id was already there: the first record stays and the new one is
    // dropped.
    if (_records.size() == before) return false;
    // The version is kept beside the record because updateRecord and deleteRecord change the
    // record before unfile files the waiting entries. The entry still lands under the old version,
    // which is where unfile looks.
    _inserted.emplace_back(record->getUpdateVersion(), record);
    return true;
}

// The version is entered in the status set at once, so the set already covers the change that is
// about to be filed.
Poco::Int64 DataSyncStore::takeVersion()
{
    const Poco::Int64 version = _statusSet.getNextVersion(_peerName);
    _statusSet.updateStatusSet(_peerName, version);
    return version;
}

// Runs from const methods too, so even a read such as getDeltaRecordSet can modify the index and
// the waiting list.
void DataSyncStore::fileInserted() const
{
    if (_inserted.empty()) return;
    std::vector<std::pair<Poco::Int64, DataSyncRecordPtr>> inserted;
    inserted.swap(_inserted);
    // Ascending versions make the end the right hint. Stability keeps equal versions in load
    // order: 7, 3, 7 becomes 3, 7, 7 with the first 7 still ahead.
    std::stable_sort(inserted.begin(), inserted.end(),
                     [](const std::pair<Poco::Int64, DataSyncRecordPtr>& a,
                        const std::pair<Poco::Int64, DataSyncRecordPtr>& b) {
        return a.first < b.first;
    });
    for (auto& entry : inserted)
        _index.emplace_hint(_index.end(), entry.first, std::move(entry.second));
}

void DataSyncStore::file(const DataSyncRecordPtr& record)
{
    // Waiting records go in first, so that they stay ahead of this one at an equal version.
    fileInserted();
    // New versions are mostly the newest: then the end is their place, found without a
    // search. Behind records of an equal version, as an insertion without a hint puts it.
    _index.emplace_hint(_index.end(), record->getUpdateVersion(), record);
}

// Needs the version the record was filed under, which callers save before they change it. Several
// records can share a version, so the id picks the right one; finding none fails the assertion.
void DataSyncStore::unfile(const Poco::UUID& id, Poco::Int64 version)
{
    fileInserted();
    auto range = _index.equal_range(version);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->getID() == id) {
            // Erasing invalidates the iterator, so the loop has to end here.
            _index.erase(it);
            return;
        }
    }
    Poco::Bugcheck::assertion("removedRecord", __FILE__, __LINE__);
}

bool DataSyncStore::addSyncRecord(const DataSyncRecordPtr& record)
{
    return addSyncRecord(record, _records.lower_bound(record->getID()));
}

// Takes in a record from a sync with its peer and version unchanged. The id must be new; an
// inexact hint costs only search time.
bool DataSyncStore::addSyncRecord(const DataSyncRecordPtr& record, RecordMap::iterator hint)
{
    const std::size_t before = _records.size();
    _records.emplace_hint(hint, record->getID(), record);
    // Checked before filing, so a duplicate id never gets a second index entry.
    check(_records.size() != before, "false", __LINE__);
    file(record);
    _statusSet.updateStatusSet(record->getUpdatePeer(), record->getUpdateVersion());
    markRecordAsDirty(record);
    return true;
}

bool DataSyncStore::updateSyncRecord(const DataSyncRecordPtr& record)
{
    auto it = _records.find(record->getID());
    check(it != _records.end(), "false", __LINE__);
    // Read from the stored record, because the incoming one already carries its new version and
    // the index still has the old.
    const Poco::Int64 filedUnder = it->second->getUpdateVersion();
    _statusSet.updateStatusSet(record->getUpdatePeer(), record->getUpdateVersion());
    unfile(record->getID(), filedUnder);
    it->second = record;
    file(record);
    markRecordAsDirty(record);
    return true;
}

bool DataSyncStore::addNewRecord(const DataSyncRecordPtr& record)
{
    auto it = _records.find(record->getID());
    // An id that is already stored passes only if the given record is marked deleted.
    check(it == _records.end() || record->isDeleted(), "false", __LINE__);
    const Poco::Int64 version = takeVersion();
    if (it == _records.end()) {
        // A new record starts with equal stamps: if the version taken is 12, created and updated
        // version are both 12, and later changes move only the updated one.
        record->m_createdPeer = record->m_updatePeer = _peerName;
        record->m_createdVersion = record->m_updateVersion = version;
        record->m_isDeleted = 0;
        _records[record->getID()] = record;
        file(record);
        markRecordAsDirty(record);
    } else {
        // Revival of a tombstone: the stored object is the one that changes.
        const DataSyncRecordPtr stored = it->second;
        // Taken out before the version changes, since that version is the key to find it by. The
        // created fields stay, so the record keeps its origin.
        unfile(stored->getID(), stored->m_updateVersion);
        stored->m_isDeleted = 0;
        stored->m_updatePeer = _peerName;
        stored->m_updateVersion = version;
        file(stored);
        markRecordAsDirty(stored);
    }
    return true;
}

// The given record must still carry the update version it is filed under, as one obtained from
// this store does; otherwise unfile fails the assertion.
bool DataSyncStore::updateRecord(const DataSyncRecordPtr& record)
{
    auto it = _records.find(record->getID());
    check(it != _records.end(), "false", __LINE__);
    it->second = record;
    const Poco::Int64 version = takeVersion();
    const Poco::Int64 filedUnder = record->m_updateVersion;
    // Updating a tombstone therefore brings it back to life.
    record->m_isDeleted = 0;
    record->m_updatePeer = _peerName;
    record->m_updateVersion = version;
    unfile(record->getID(), filedUnder);
    file(record);
    markRecordAsDirty(record);
    return true;
}

// Leaves the record in place as a tombstone with a new version, so the deletion shows up in delta
// sets like any other change.
bool DataSyncStore::deleteRecord(const DataSyncRecordPtr& record)
{
    auto it = _records.find(record->getID());
    check(it != _records.end(), "false", __LINE__);
    it->second = record;
    // Stands before takeVersion, so a repeated deletion uses up no version.
    check(record->m_isDeleted != 1, "a_record->m_isDeleted != 1", __LINE__);
    const Poco::Int64 version = takeVersion();
    const Poco::Int64 filedUnder = record->m_updateVersion;
    record->m_isDeleted = 1;
    record->m_updatePeer = _peerName;
    record->m_updateVersion = version;
    unfile(record->getID(), filedUnder);
    file(record);
    markRecordAsDirty(record);
    return true;
}

DataSyncRecordPtr DataSyncStore::getRecord(const Poco::UUID& id) const
{
    auto it = _records.find(id);
    return it == _records.end() ? DataSyncRecordPtr() : it->second;
}

// Positions follow id order and count tombstones too. A position past the end gives a null
// pointer, a negative one fails the assertion.
DataSyncRecordPtr DataSyncStore::getRecord(int position) const
{
    check(position >= 0, "a_position >= 0", __LINE__);
    if (position >= totalCount()) return DataSyncRecordPtr();
    return std::next(_records.begin(), position)->second;
}

// Each delta covers one peer's versions after fromVersion up to and including toVersion. From 3 to
// 6, with that peer's records at 3, 4, 6 and 7, the answer holds 4 and 6. Records come out delta
// by delta, by ascending version within each.
std::vector<DataSyncRecordPtr> DataSyncStore::getDeltaRecordSet(
    const std::vector<DataSyncStatusDelta>& deltas) const
{
    fileInserted();
    // Counted first: one allocation for the answer, however long.
    std::size_t count = 0;
    for (const DataSyncStatusDelta& delta : deltas) {
        // With bounds the wrong way round, such as 9 to 4, the start could lie behind the end and
        // the loop would run past it.
        if (delta.fromVersion > delta.toVersion) continue;
        const auto end = _index.upper_bound(delta.toVersion);
        for (auto it = _index.lower_bound(delta.fromVersion); it != end; ++it) {
            // The index mixes the versions of different peers, so the range alone does not settle
            // whose change it is.
            if (it->first != delta.fromVersion && it->second->getUpdatePeer() == delta.peerName)
                ++count;
        }
    }
    std::vector<DataSyncRecordPtr> records;
    records.reserve(count);
    // The conditions must stay the same as in the counting pass, or the reserved size no longer
    // fits.
    for (const DataSyncStatusDelta& delta : deltas) {
        if (delta.fromVersion > delta.toVersion) continue;
        const auto end = _index.upper_bound(delta.toVersion);
        for (auto it = _index.lower_bound(delta.fromVersion); it != end; ++it) {
            if (it->first != delta.fromVersion && it->second->getUpdatePeer() == delta.peerName)
                records.push_back(it->second);
        }
    }
    return records;
}

void DataSyncStore::markRecordAsDirty(const DataSyncRecordPtr& record)
{
    if (_collectingDirty)
        _collectedDirty.push_back(record);
    else
        _dirty[record->getID()] = record;
}

// Until enterCollectedDirty is called, new marks are only appended to a list and do not show in
// _dirty. Marks left from an unfinished collection are dropped.
void DataSyncStore::collectDirty()
{
    _collectingDirty = true;
    _collectedDirty.clear();
}

void DataSyncStore::enterCollectedDirty()
{
    _collectingDirty = false;
    std::vector<DataSyncRecordPtr> collected;
    collected.swap(_collectedDirty);
    // Ascending ids: each goes in at the end, without a search; of one id the last mark wins.
    std::stable_sort(collected.begin(), collected.end(),
                     [](const DataSyncRecordPtr& a, const DataSyncRecordPtr& b) {
        return a->getID() < b->getID();
    });
    // Marks a1, b, a2, where a1 and a2 share an id, sort to a1, a2, b; a1 is skipped because its
    // successor has the same id.
    for (size_t i = 0; i < collected.size(); ++i) {
        if (i + 1 < collected.size() && collected[i + 1]->getID() == collected[i]->getID())
            continue;
        auto it = _dirty.emplace_hint(_dirty.end(), collected[i]->getID(), collected[i]);
        // emplace_hint leaves an existing entry alone, so the assignment is what lets the newer
        // mark replace it.
        it->second = collected[i];
    }
}

// Tombstones stay in _records, so they have to be left out by walking the whole map.
int DataSyncStore::activeCount() const
{
    int count = 0;
    for (const auto& entry : _records) {
        if (entry.second->m_isDeleted == 0) ++count;
    }
    return count;
}

bool DataSyncStore::operator==(const DataSyncStore& other) const
{
    if (_statusSet.toString() != other._statusSet.toString()) return false;
    for (const auto& entry : _records) {
        auto theirs = other._records.find(entry.first);
        if (theirs == other._records.end() || *theirs->second != *entry.second) return false;
    }
    return true;
}

std::string DataSyncStore::statusSetText() const { return _statusSet.toString(); }

std::vector<Data::RawDataPtr> DataSyncStore::deltaRawForms(const std::string& remoteStatus)
{
    const DataSyncStatusSet remote(remoteStatus);
    const std::vector<DataSyncRecordPtr> records =
        DataSyncManager().getDeltaRecordSet(*this, remote);
    std::vector<Data::RawDataPtr> forms;
    forms.reserve(records.size());
    for (const DataSyncRecordPtr& record : records) forms.push_back(record->toRawData());
    return forms;
}

}  // namespace DataSync
}  // namespace Orvane
