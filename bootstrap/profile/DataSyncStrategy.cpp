/*
 * Offers interchangeable rules for choosing between the local and the remote copy of a record that
 * changed on both sides. The choice is handed back through the winner argument. Some rules can
 * leave that argument untouched, so the caller must set it beforehand to a value it can recognize
 * as undecided.
 */
#include "orvane/profile/DataSyncStrategy.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace DataSync {

DataSyncStrategy::~DataSyncStrategy() = default;

void LocalWinsSyncStrategy::resolveConflict(const DataSyncRecordPtr& localRecord,
                                            const DataSyncRecordPtr&, DataSyncRecordPtr& winner)
{
    winner = localRecord;
}

void RemoteWinsSyncStrategy::resolveConflict(const DataSyncRecordPtr&,
                                             const DataSyncRecordPtr& remoteRecord,
                                             DataSyncRecordPtr& winner)
{
    winner = remoteRecord;
}

// Both copies must name the same creator, or the assertion fails. The local copy is asked first,
// so it wins if the creator made the last update of both; if the creator made neither, winner
// stays unchanged.
void CreatorWinsSyncStrategy::resolveConflict(const DataSyncRecordPtr& localRecord,
                                              const DataSyncRecordPtr& remoteRecord,
                                              DataSyncRecordPtr& winner)
{
    if (localRecord->getCreatedPeer() != remoteRecord->getCreatedPeer()) {
        Poco::Bugcheck::assertion(
            "a_localRecord->getCreatedPeer() == a_remoteRecord->getCreatedPeer()", __FILE__,
            __LINE__);
    }
    if (localRecord->getUpdatePeer() == localRecord->getCreatedPeer())
        winner = localRecord;
    else if (remoteRecord->getUpdatePeer() == remoteRecord->getCreatedPeer())
        winner = remoteRecord;
}

void LatestWinsSyncStrategy::resolveConflict(const DataSyncRecordPtr& localRecord,
                                             const DataSyncRecordPtr& remoteRecord,
                                             DataSyncRecordPtr& winner)
{
    // A tie goes to the remote copy: local 9 against remote 8 keeps the local one, 8 against 8
    // takes the remote.
    winner = localRecord->getUpdateVersion() > remoteRecord->getUpdateVersion() ? localRecord
                                                                                : remoteRecord;
}

void DeferSyncStrategy::resolveConflict(const DataSyncRecordPtr&, const DataSyncRecordPtr&,
                                        DataSyncRecordPtr&)
{
}

CustomSyncStrategy::CustomSyncStrategy(const std::map<Poco::UUID, bool>& localWins)
    : _localWins(localWins)
{
}

void CustomSyncStrategy::resolveConflict(const DataSyncRecordPtr& localRecord,
                                         const DataSyncRecordPtr& remoteRecord,
                                         DataSyncRecordPtr& winner)
{
    // True in the map picks the local copy and false the remote one; an id without an entry stays
    // undecided.
    auto it = _localWins.find(localRecord->getID());
    if (it != _localWins.end()) winner = it->second ? localRecord : remoteRecord;
}

}  // namespace DataSync
}  // namespace Orvane
