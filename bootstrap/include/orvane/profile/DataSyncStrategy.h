#pragma once
// DataSyncStrategy: who wins when both sides changed a record, and the six strategies.
//
// The strategies are one small family behind one interface; they share this header.

#include "orvane/profile/DataSyncRecord.h"

#include <Poco/UUID.h>
#include <boost/shared_ptr.hpp>

#include <map>

namespace Orvane {
namespace DataSync {

/// Settles a conflict between the local and the remote copy of one record. The caller sets
/// `winner` to null first; a strategy sets it to one of the two copies or leaves it null (no
/// winner).
class DataSyncStrategy {
public:
    virtual ~DataSyncStrategy();
    virtual void resolveConflict(const DataSyncRecordPtr& localRecord,
                                 const DataSyncRecordPtr& remoteRecord,
                                 DataSyncRecordPtr& winner) = 0;
};

typedef boost::shared_ptr<DataSyncStrategy> DataSyncStrategyPtr;

/// Always the local copy.
class LocalWinsSyncStrategy : public DataSyncStrategy {
public:
    void resolveConflict(const DataSyncRecordPtr& localRecord,
                         const DataSyncRecordPtr& remoteRecord, DataSyncRecordPtr& winner) override;
};

/// Always the remote copy.
class RemoteWinsSyncStrategy : public DataSyncStrategy {
public:
    void resolveConflict(const DataSyncRecordPtr& localRecord,
                         const DataSyncRecordPtr& remoteRecord, DataSyncRecordPtr& winner) override;
};

/// The copy last changed by the record's creator, local first; none when neither was. Both
/// copies must name the same creator, else an assertion fails.
class CreatorWinsSyncStrategy : public DataSyncStrategy {
public:
    void resolveConflict(const DataSyncRecordPtr& localRecord,
                         const DataSyncRecordPtr& remoteRecord, DataSyncRecordPtr& winner) override;
};

/// The local copy when its update version is strictly greater, else the remote one.
class LatestWinsSyncStrategy : public DataSyncStrategy {
public:
    void resolveConflict(const DataSyncRecordPtr& localRecord,
                         const DataSyncRecordPtr& remoteRecord, DataSyncRecordPtr& winner) override;
};

/// Never a winner: every conflict is left to the owner.
class DeferSyncStrategy : public DataSyncStrategy {
public:
    void resolveConflict(const DataSyncRecordPtr& localRecord,
                         const DataSyncRecordPtr& remoteRecord, DataSyncRecordPtr& winner) override;
};

/// Decided per record id from a map it keeps a copy of: true the local copy, false the
/// remote one, no entry no winner.
class CustomSyncStrategy : public DataSyncStrategy {
public:
    explicit CustomSyncStrategy(const std::map<Poco::UUID, bool>& localWins);
    void resolveConflict(const DataSyncRecordPtr& localRecord,
                         const DataSyncRecordPtr& remoteRecord, DataSyncRecordPtr& winner) override;

private:
    std::map<Poco::UUID, bool> _localWins;
};

}  // namespace DataSync
}  // namespace Orvane
