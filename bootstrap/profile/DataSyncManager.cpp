#include "orvane/profile/DataSyncManager.h"

#include "orvane/message/Clock.h"
#include "orvane/profile/DataSyncStore.h"

#include <Poco/Bugcheck.h>
#include <Poco/Logger.h>

#include <algorithm>

namespace Orvane {
namespace DataSync {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("DataSync"); }

bool isPeerName(const std::string& name) { return name.find_first_of(",;") == std::string::npos; }

bool isVersion(Poco::Int64 version)
{
    return version >= 1 && version <= DataSyncStatusSet::kMaxVersion;
}

// Why a record from a peer cannot be taken in: its names would break the status-set text,
// its versions lie outside what a clock of this system can give (or overflow the next local
// version), or it claims a change of this store's own peer at a version that peer's clock
// has not reached, which would raise the own entry beyond anything handed out here. Empty
// when it can.
std::string flaw(const DataSyncRecord& record, const std::string& ownPeer, Poco::Int64 now)
{
    if (!isPeerName(record.getUpdatePeer())) return "update peer holds \",\" or \";\"";
    if (!isPeerName(record.getCreatedPeer())) return "created peer holds \",\" or \";\"";
    if (!isVersion(record.getUpdateVersion())) return "update version out of range";
    if (!isVersion(record.getCreatedVersion())) return "created version out of range";
    if (record.getUpdatePeer() == ownPeer && record.getUpdateVersion() > now)
        return "a change of this peer that it has not made";
    return std::string();
}

// Raises the store's entries to the remote set's, leaving out the store's own entry (only
// this peer hands out its versions; a peer cannot have seen more of them than were made)
// and entries outside 1 ... kMaxVersion.
void mergeRemote(DataSyncStore& store, const DataSyncStatusSet& remote)
{
    DataSyncStatusSet taken;
    for (const auto& entry : remote.entries()) {
        if (entry.first == store.getPeerName()) {
            if (entry.second > store.getSyncStatusSet().getVersion(entry.first))
                logger().warning("[DataSync] Remote status raises this peer's own entry of " +
                                 store.getStoreName() + "; left out");
            continue;
        }
        if (!isPeerName(entry.first) || !isVersion(entry.second)) {
            logger().warning("[DataSync] Remote status entry out of range for " +
                             store.getStoreName() + "; left out");
            continue;
        }
        taken.updateStatusSet(entry.first, entry.second);
    }
    store.getSyncStatusSet().updateStatusSet(taken);
}

// An id and a position in a list of records.
typedef std::pair<Poco::UUID, size_t> IdAt;

// The ids of the records with their positions, in id order (equal ids by position).
std::vector<IdAt> idOrder(const std::vector<DataSyncRecordPtr>& records)
{
    std::vector<IdAt> byId;
    byId.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) byId.emplace_back(records[i]->getID(), i);
    std::sort(byId.begin(), byId.end());
    return byId;
}

// The delta without the records that break the header rules, and without the later copies
// of one id (each would be judged against the store as it was before the first). `byId`
// comes back with the kept records' ids and positions in the answer, in id order.
std::vector<DataSyncRecordPtr> admissible(const std::vector<DataSyncRecordPtr>& delta,
                                          const std::string& ownPeer, std::vector<IdAt>& byId)
{
    const Poco::Int64 now = Util::Clock::now().utcTime();
    // The first copy of each id comes ahead of the later ones.
    byId = idOrder(delta);
    std::vector<bool> later(delta.size(), false);
    for (size_t i = 1; i < byId.size(); ++i)
        later[byId[i].second] = byId[i].first == byId[i - 1].first;

    // Positions in the answer, filled once the first record is left out.
    const size_t kDropped = delta.size();
    std::vector<size_t> keptAt;
    std::vector<DataSyncRecordPtr> kept;
    kept.reserve(delta.size());
    for (size_t i = 0; i < delta.size(); ++i) {
        const DataSyncRecordPtr& record = delta[i];
        std::string why = flaw(*record, ownPeer, now);
        if (why.empty() && later[i]) why = "second copy in the delta";
        if (!why.empty()) {
            logger().warning("[DataSync] Skipping record " + record->getID().toString() + ": " +
                             why);
            if (keptAt.empty()) {
                keptAt.resize(delta.size(), kDropped);
                for (size_t k = 0; k < i; ++k) keptAt[k] = k;
            }
            continue;
        }
        if (!keptAt.empty()) keptAt[i] = kept.size();
        kept.push_back(record);
    }
    // Nothing left out: the positions are the same.
    if (keptAt.empty()) return kept;
    size_t out = 0;
    for (const IdAt& at : byId) {
        if (keptAt[at.second] != kDropped) byId[out++] = IdAt(at.first, keptAt[at.second]);
    }
    byId.resize(out, IdAt(Poco::UUID(), 0));
    return kept;
}

void raise(Poco::Int32 (DataSyncStats::*get)() const, void (DataSyncStats::*set)(Poco::Int32),
           DataSyncStats& stats)
{
    (stats.*set)((stats.*get)() + 1);
}

void countAdded(DataSyncStats& s)
{
    raise(&DataSyncStats::getRecordsAdded, &DataSyncStats::setRecordsAdded, s);
}
void countUpdated(DataSyncStats& s)
{
    raise(&DataSyncStats::getRecordsUpdated, &DataSyncStats::setRecordsUpdated, s);
}
void countDeleted(DataSyncStats& s)
{
    raise(&DataSyncStats::getRecordsDeleted, &DataSyncStats::setRecordsDeleted, s);
}
void countConflict(DataSyncStats& s)
{
    raise(&DataSyncStats::getRecordsInConflict, &DataSyncStats::setRecordsInConflict, s);
    raise(&DataSyncStats::getRecordsInConflictResolved,
          &DataSyncStats::setRecordsInConflictResolved, s);
}

}  // namespace

DataSyncManager::DataSyncManager() = default;

std::vector<DataSyncRecordPtr> DataSyncManager::getDeltaRecordSet(
    DataSyncStore& store, const DataSyncStatusSet& statusSet)
{
    return store.getDeltaRecordSet(store.getSyncStatusSet().getDelta(statusSet));
}

bool DataSyncManager::applyDeltaRecordSet(DataSyncStore& store, const DataSyncStatusSet& requested,
                                          const DataSyncStatusSet& remote,
                                          const std::string& remotePeer, DataSyncStrategy& strategy,
                                          const std::vector<DataSyncRecordPtr>& delta,
                                          DataSyncStats& stats)
{
    _addedRecords.clear();
    _removedRecords.clear();
    if (!store.getDirtyRecords().empty()) {
        logger().warning("[DataSync] Store has 1 or more dirty records before Sync!");
        return false;
    }
    store.clearDirtyRecords();
    if (requested.toString() != store.getSyncStatusSet().toString()) {
        logger().information("[DataSync] Requested Status Set Mismatch!");
        return false;
    }
    if (delta.empty()) {
        mergeRemote(store, remote);
        return true;
    }
    std::vector<IdAt> byId;
    const std::vector<DataSyncRecordPtr> records = admissible(delta, store.getPeerName(), byId);
    // Nothing left to take in: no version is claimed that was not taken in.
    if (records.empty()) return true;
    stats.setTotalRecords(static_cast<Poco::Int32>(records.size()));

    // Each id comes once, so what pass 1 finds in the store is what pass 2 meets. The store
    // is searched in id order (neighbouring searches share their way down), and the place a
    // missing record goes is kept for pass 2 to insert it without a search of its own.
    struct Local {
        DataSyncRecordPtr record;
        DataSyncStore::RecordMap::iterator place;
    };
    std::vector<Local> locals(records.size());
    for (const IdAt& at : byId) {
        Local& local = locals[at.second];
        local.place = store.lowerBound(at.first);
        if (local.place != store._records.end() && local.place->first == at.first)
            local.record = local.place->second;
    }
    DataSyncStats dryRunStats;
    Poco::Int32 conflicts = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const DataSyncRecordPtr& record = records[i];
        const DataSyncRecordPtr& local = locals[i].record;
        if (applyDeltaRecord(store, remote, remotePeer, record, local, locals[i].place, strategy,
                             dryRunStats, true))
            continue;
        local->isConflict(true);
        store.markRecordAsDirty(local);
        ++conflicts;
    }
    stats.setRecordsInConflict(conflicts);
    if (conflicts != 0) {
        logger().information("[DataSync] Unable to resolve " + std::to_string(conflicts) +
                             " conflicts!");
        return false;
    }

    // The dirty marks are entered together at the end, in id order: cheaper than one by one.
    struct DirtyCollection {
        explicit DirtyCollection(DataSyncStore& s) : store(s) { store.collectDirty(); }
        ~DirtyCollection() { store.enterCollectedDirty(); }
        DataSyncStore& store;
    } collection(store);
    for (size_t i = 0; i < records.size(); ++i) {
        const bool isResolved = applyDeltaRecord(store, remote, remotePeer, records[i],
                                                 locals[i].record, locals[i].place, strategy, stats,
                                                 false);
        if (!isResolved) Poco::Bugcheck::assertion("isResolved", __FILE__, __LINE__);
    }
    return true;
}

bool DataSyncManager::applyDeltaRecord(DataSyncStore& store, const DataSyncStatusSet& remote,
                                       const std::string& remotePeer,
                                       const DataSyncRecordPtr& record,
                                       const DataSyncRecordPtr& local,
                                       DataSyncStore::RecordMap::iterator place,
                                       DataSyncStrategy& strategy, DataSyncStats& stats,
                                       bool dryRun)
{
    auto apply = [&]() {
        if (dryRun) return true;
        record->isConflict(false);
        return store.updateSyncRecord(record);
    };

    if (!local) {
        countAdded(stats);
        if (dryRun) return true;
        _addedRecords.push_back(record);
        return store.addSyncRecord(record, place);
    }

    // The remote side had already seen the local change.
    const Poco::Int64 seen = remote.getVersion(local->getUpdatePeer());
    if (seen != -1 && local->getUpdateVersion() <= seen) {
        countUpdated(stats);
        return apply();
    }

    if (local->isDeleted() && record->isDeleted() && store.getPeerName() > remotePeer) {
        countDeleted(stats);
        countConflict(stats);
        if (!dryRun) _removedRecords.push_back(record);
        return apply();
    }

    if (local->isDeleted() || record->isDeleted()) {
        countConflict(stats);
        if (local->isDeleted()) {
            countUpdated(stats);
            return apply();
        }
        // Only the remote copy is deleted: the live local record stays.
        if (!dryRun) {
            record->isConflict(false);
            store.getSyncStatusSet().updateStatusSet(record->getUpdatePeer(),
                                                     record->getUpdateVersion());
        }
        return true;
    }

    countConflict(stats);
    DataSyncStrategyPtr own = local->getConflictResolutionStrategy();
    const std::string id = local->getID().toString();
    if (own) {
        logger().trace("[DataSync] Using Record Specific Strategy for " + id);
    } else {
        logger().trace("[DataSync] Using Group Specific Strategy for " + id);
    }
    DataSyncRecordPtr winner;
    (own ? *own : strategy).resolveConflict(local, record, winner);
    if (!winner) {
        logger().information("[DataSync] Unable to resolve conflict for " + id);
        return false;
    }
    if (dryRun) return true;
    local->isConflict(false);
    if (winner->getUpdatePeer() == record->getUpdatePeer()) {
        countUpdated(stats);
        return store.updateSyncRecord(record);
    }
    store.getSyncStatusSet().updateStatusSet(record->getUpdatePeer(), record->getUpdateVersion());
    return true;
}

}  // namespace DataSync
}  // namespace Orvane
