// ConfigDb: the PEERGROUP table, the stored form of the groups' member lists.

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"
#include "orvane/message/ErrorLog.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/GroupDataRecord.h"
#include "orvane/profile/PeerRegistryAccess.h"
#include "orvane/profile/SavepointGuard.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/context/ErrorUtil.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/Bugcheck.h>

#include <unordered_set>

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

// What a failed save leaves behind besides its log line: the error log and the request to
// shut down (a member list that cannot be stored is not worked on any further).
void reportSaveFailure(const std::string& details)
{
    logger().error(details);
    try {
        Util::ErrorLog log("GroupDataStoreSave Failed", details);
        Util::ErrorUtil::commitLog(log);
    } catch (...) {
        // Reporting must not turn the failed save into another failure.
        logger().error("GroupDataStoreSave: the error log could not be committed");
    }
    RequestApplicationShutdown(true);
}

}  // namespace

bool ConfigDb::removePeersForGroup(const std::string& groupID)
{
    return runUpdate(nullptr, "DELETE FROM PEERGROUP WHERE GROUPID = '%q';", groupID.c_str());
}

std::string ConfigDb::getPeerGroupMemberStatus(const Data::PeerID& peerID,
                                               const Poco::UUID& groupID)
{
    std::string status;
    forFirstRow(
        nullptr,
        [&](wxSQLite3ResultSet& rs) {
        status = rs.GetStdString("MEMBERSTATUS");
        // Member rows come from peers: one without a status is no live membership.
        if (status.empty()) {
            logger().error("Member row without MEMBERSTATUS for " + peerID.toString() +
                           " in group " + groupID.toString() + ", taken as no member");
        }
        },
        "select * from PEERGROUP where GROUPID = '%q' and PEERID = '%q' and ISDELETED=0;",
        groupID.toString().c_str(), peerID.toString().c_str());
    return status;
}

void ConfigDb::getPeerGroupMembership(const Data::PeerID& peerID, std::set<std::string>& groupIDs)
{
    Lock lock(_mutex);
    if (!hasConnection()) return;
    groupIDs.clear();
    forEachRow(
        nullptr, [&](wxSQLite3ResultSet& rs) { groupIDs.insert(rs.GetStdString("GROUPID")); },
        "SELECT GROUPID FROM PEERGROUP WHERE PEERID='%q' AND ISDELETED=0;",
        peerID.toString().c_str());
}

bool ConfigDb::doesPeerGroupRecordExist(const std::string& peerID, const std::string& groupID)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        return firstBoundRow(
            *_statements, db, "SELECT * FROM PEERGROUP WHERE PEERID = ? AND GROUPID = ?;",
            [&](wxSQLite3Statement& statement) {
            statement.Bind(1, peerID);
            statement.Bind(2, groupID);
            },
            [](wxSQLite3ResultSet&) {});
    });
}

bool ConfigDb::groupDataStoreGet(const Poco::UUID& groupID, const Poco::UUID& localPeer,
                                 DataSync::DataSyncStore& store)
{
    Lock lock(_mutex);
    if (!hasConnection()) return false;
    const std::string groupText = groupID.toString();
    Data::GroupPtr group = groupGet(groupText);
    if (!group) {
        logger().error("groupDataStoreGet: no group " + groupText);
        return false;
    }
    store.init(groupText, group->getStatusSet(), localPeer.toString());
    // The columns by position: a group of thousands of members reads each row's seven
    // values without looking their names up.
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        ConfigDbStatements::Use use = _statements->take(
            db, "select ISDELETED, CREATEDPEER, CREATEDVERSION, UPDATEDPEER, UPDATEDVERSION, "
                "PEERID, MEMBERSTATUS FROM PEERGROUP where GROUPID = ?;");
        use.statement().Bind(1, groupText);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        while (rs.NextRow()) {
            const bool deleted = rs.GetBool(0);
            const std::string createdPeer = rs.GetStdString(1);
            const Poco::Int64 createdVersion = rs.GetInt64(2);
            const std::string updatedPeer = rs.GetStdString(3);
            const Poco::Int64 updatedVersion = rs.GetInt64(4);
            const Data::PeerID member(rs.GetStdString(5));
            const std::string memberStatus = rs.GetStdString(6);
            const DataSync::DataSyncRecord base(Util::createUUIDFromString(member.toString()),
                                                updatedVersion, updatedPeer, createdVersion,
                                                createdPeer, deleted ? 1 : 0);
            store.insert(
                DataSync::DataSyncRecordPtr(new Data::GroupDataRecord(base, member, memberStatus)));
        }
        return true;
    });
}

bool ConfigDb::groupDataStoreSave(DataSync::DataSyncStore& store)
{
    Lock lock(_mutex);
    if (!hasConnection()) return false;
    Data::GroupPtr group = groupGet(store.getStoreName());
    if (!group) {
        logger().error("groupDataStoreSave: no group " + store.getStoreName());
        return false;
    }
    try {
        // Rows and status set land together or not at all; the "num > 0" assertion leaves
        // through the guard too, which then rolls back.
        SavepointGuard guard(*_db);
        writeMemberRecords(store);
        group->setStatusSet(store.getSyncStatusSet().toString());
        if (!groupUpdate(group)) {
            guard.rollback();
            reportSaveFailure("Storing the status set of group " + store.getStoreName() +
                              " failed");
            return false;
        }
        guard.release();
    } catch (const wxSQLite3Exception& e) {
        reportSaveFailure(e.GetMessage());
        return false;
    }
    store.clearDirtyRecords();
    return true;
}

void ConfigDb::writeMemberRecords(DataSync::DataSyncStore& store)
{
    const std::string& groupID = store.getStoreName();
    // The PEER table is looked for once, before the first unknown member is added, and no
    // more for the rest of this save.
    bool peerTableLooked = false;
    struct ForgetPeerTable {
        ~ForgetPeerTable() { peerTableFoundBy() = nullptr; }
    } forget;
    // Which members have a row (tombstones too). When the save writes a good part of the list
    // (a newcomer taking in a whole group), the group's rows are read once; a few records are
    // looked up one by one.
    const DataSync::DataSyncStore::RecordMap& dirty = store.getDirtyRecords();
    const bool readRows = dirty.size() > 1 && dirty.size() * 4 >= store.getRecords().size();
    std::unordered_set<std::string> rows;
    if (readRows) {
        ConfigDbStatements::Use use =
            _statements->take(*_db, "SELECT PEERID FROM PEERGROUP WHERE GROUPID = ?;");
        use.statement().Bind(1, groupID);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        while (rs.NextRow()) rows.insert(rs.GetStdString(0));
    }
    for (const auto& entry : dirty) {
        boost::shared_ptr<Data::GroupDataRecord> record =
            boost::dynamic_pointer_cast<Data::GroupDataRecord>(entry.second);
        poco_assert(record);
        const Data::PeerID member = record->getPeerID();
        const std::string memberText = member.toString();
        // Whether the peer is known; its row itself is not needed.
        const bool known = guarded(nullptr, false, [&](wxSQLite3Database& db) {
            return firstBoundRow(
                *_statements, db, "SELECT 1 FROM PEER WHERE PEERID = ?;",
                [&](wxSQLite3Statement& statement) { statement.Bind(1, memberText); },
                [](wxSQLite3ResultSet&) {});
        });
        if (!known) {
            if (!peerTableLooked) {
                peerTableLooked = true;
                try {
                    if (_db->TableExists("PEER", std::string())) peerTableFoundBy() = this;
                } catch (const wxSQLite3Exception&) {
                    // peerAdd looks again and reports the error itself.
                }
            }
            Data::PeerPtr peer(new Data::Peer(
                member, "", "", "", Data::RawDataPtr(new Data::RawData(Poco::UInt64(0))), "", 0));
            peer->updateLastOnline();
            if (!Data::PeerRegistryAccess::peerAdd(*this, peer))
                logger().error("Error Adding Peer!");
        }
        const bool stored = readRows ? rows.count(memberText) != 0
                                     : doesPeerGroupRecordExist(memberText, groupID);
        ConfigDbStatements::Use use = _statements->take(
            *_db, stored ? "UPDATE PEERGROUP SET MEMBERSTATUS = ?, UPDATEDVERSION = ?, "
                           "UPDATEDPEER = ?, CREATEDVERSION = ?, CREATEDPEER = ?, ISDELETED = ? "
                           "WHERE PEERID = ? AND GROUPID = ?;"
                         : "insert into PEERGROUP (PEERID, GROUPID, MEMBERSTATUS, UPDATEDVERSION, "
                           "UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED) values (?, ?, ?, "
                           "?, ?, ?, ?, ?);");
        wxSQLite3Statement& statement = use.statement();
        // The key goes last in the update, first in the insert; the values keep their order.
        int index = stored ? 1 : 3;
        statement.Bind(index++, record->getMemberStatus());
        statement.Bind(index++, static_cast<long long>(record->getUpdateVersion()));
        statement.Bind(index++, record->getUpdatePeer());
        statement.Bind(index++, static_cast<long long>(record->getCreatedVersion()));
        statement.Bind(index++, record->getCreatedPeer());
        statement.Bind(index++, record->isDeleted() ? 1 : 0);
        const int key = stored ? index : 1;
        statement.Bind(key, memberText);
        statement.Bind(key + 1, groupID);
        const int num = statement.ExecuteUpdate();
        poco_assert(num > 0);
        if (readRows && !stored) rows.insert(memberText);
    }
}

}  // namespace Misc
}  // namespace Orvane
