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

void ConfigDb::removePeersForGroup(const std::string& groupID)
{
    runUpdate(nullptr, "DELETE FROM PEERGROUP WHERE GROUPID = '%q';", groupID.c_str());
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
    return rowExists(nullptr, "SELECT * FROM PEERGROUP WHERE PEERID = '%q' AND GROUPID = '%q'",
                     peerID.c_str(), groupID.c_str());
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
    return forEachRow(
        nullptr,
        [&](wxSQLite3ResultSet& rs) {
        const bool deleted = rs.GetBool("ISDELETED");
        const std::string createdPeer = rs.GetStdString("CREATEDPEER");
        const Poco::Int64 createdVersion = rs.GetInt64("CREATEDVERSION");
        const std::string updatedPeer = rs.GetStdString("UPDATEDPEER");
        const Poco::Int64 updatedVersion = rs.GetInt64("UPDATEDVERSION");
        const Data::PeerID member(readPeerID(rs));
        const std::string memberStatus = rs.GetStdString("MEMBERSTATUS");
        const DataSync::DataSyncRecord base(Util::createUUIDFromString(member.toString()),
                                            updatedVersion, updatedPeer, createdVersion,
                                            createdPeer, deleted ? 1 : 0);
        store.insert(
            DataSync::DataSyncRecordPtr(new Data::GroupDataRecord(base, member, memberStatus)));
        },
        "select * FROM PEERGROUP where GROUPID = '%q'", groupText.c_str());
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
    for (const auto& entry : store.getDirtyRecords()) {
        boost::shared_ptr<Data::GroupDataRecord> record =
            boost::dynamic_pointer_cast<Data::GroupDataRecord>(entry.second);
        poco_assert(record);
        const Data::PeerID member = record->getPeerID();
        const std::string memberText = member.toString();
        if (!peerGet(member)) {
            Data::PeerPtr peer(new Data::Peer(
                member, "", "", "", Data::RawDataPtr(new Data::RawData(Poco::UInt64(0))), "", 0));
            peer->updateLastOnline();
            if (!Data::PeerRegistryAccess::peerAdd(*this, peer))
                logger().error("Error Adding Peer!");
        }
        wxSQLite3StatementBuffer sql;
        if (doesPeerGroupRecordExist(memberText, groupID)) {
            sql.Format("UPDATE PEERGROUP SET MEMBERSTATUS = '%q', UPDATEDVERSION = '%lld', "
                       "UPDATEDPEER = '%q', CREATEDVERSION = '%lld', CREATEDPEER = '%q', "
                       "ISDELETED = '%d' WHERE PEERID = '%q' AND GROUPID = '%q';",
                       record->getMemberStatus().c_str(),
                       static_cast<long long>(record->getUpdateVersion()),
                       record->getUpdatePeer().c_str(),
                       static_cast<long long>(record->getCreatedVersion()),
                       record->getCreatedPeer().c_str(), record->isDeleted() ? 1 : 0,
                       memberText.c_str(), groupID.c_str());
        } else {
            sql.Format("insert into PEERGROUP (PEERID, GROUPID, MEMBERSTATUS, UPDATEDVERSION, "
                       "UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED) values ('%q', '%q', "
                       "'%q', '%lld', '%q', '%lld', '%q', '%d');",
                       memberText.c_str(), groupID.c_str(), record->getMemberStatus().c_str(),
                       static_cast<long long>(record->getUpdateVersion()),
                       record->getUpdatePeer().c_str(),
                       static_cast<long long>(record->getCreatedVersion()),
                       record->getCreatedPeer().c_str(), record->isDeleted() ? 1 : 0);
        }
        const int num = _statements->update(*_db, sql);
        poco_assert(num > 0);
    }
}

}  // namespace Misc
}  // namespace Orvane
