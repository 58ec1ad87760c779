// GroupManager: the store of groups and member lists, and the member events.

#include "orvane/profile/GroupManager.h"

#include "GroupManagerSupport.h"
#include "orvane/profile/ConfigDbSavepoint.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/GroupDataRecord.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/PeerManager.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace Data {

using namespace GroupManagerSupport;

// These values are stored in the member records and compared as text; groupRemove relies on the
// owner's to tell whether other members block the removal.
const std::string GroupManager::kOwnerStatus = "O";
const std::string GroupManager::kMemberStatus = "M";

GroupManager::GroupManager() = default;

GroupManager::~GroupManager() = default;

bool GroupManager::groupAdd(const GroupPtr& group, const std::string& ownMemberStatus)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return false;
    // An empty status is a caller's error and fails the assertion, unlike a missing login, which
    // just returns false.
    if (ownMemberStatus.empty())
        Poco::Bugcheck::assertion("!a_memberStatus.empty()", "GroupManager", __LINE__);
    Misc::ConfigDb* db = profiles->getConfigDB();
    // The group and the own member record land together: a group without it would not count
    // this profile as a member, and the list of groups could not show it.
    Misc::ConfigDb::ScopedSavepoint savepoint(*db);
    const bool stored = db->groupAdd(group);
    raiseUserEvent("GROUP ADDED", group);
    // Evaluated left to right: the member is added only if the group was stored, and the savepoint
    // is released only if both worked. Any failure leaves the block without a release.
    if (!stored || !addPeerToGroup(profiles->getPeerID(), group, ownMemberStatus) ||
        !savepoint.release()) {
        logger().error("Error Creating New Group!");
        return false;
    }
    return true;
}

bool GroupManager::groupUpdate(const GroupPtr& group)
{
    Misc::ConfigDb* db = loggedInDatabase();
    return db && db->groupUpdate(group);
}

// Removes the group, its members and its invitations as one step, then tells the peers. It returns
// false, with nothing deleted, if there is no login or the group is unknown.
bool GroupManager::groupRemove(const Poco::UUID& groupID)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return false;
    // Fetched up front because the deletion needs it and the event at the end still reads its name
    // and id.
    GroupPtr group = groupGet(groupID);
    if (!group) return false;
    Misc::ConfigDb* db = profiles->getConfigDB();
    ManagerOwner* owner = ManagerOwner::get();
    PeerManager* peerManager = owner->getPeerManager();
    std::vector<PeerPtr> peers;
    // The members have to be read before the deletion, which removes the very entries this list
    // comes from.
    peerManager->peerCollectionGet(peers, groupID, -1, -1);
    const PeerID self = profiles->getPeerID();
    // An owner can remove the group only when alone in it: with two peers listed the request is
    // refused, with one it goes on. Other members are not held back by the count.
    if (getPeerGroupMemberStatus(self, groupID) == kOwnerStatus && peers.size() > 1) {
        logger().error("groupRemove message for Public Group with more 1 member, ignoring");
        return false;
    }
    {
        // The inner block ends the savepoint before any message goes out.
        Misc::ConfigDb::ScopedSavepoint savepoint(*db);
        // The chain stops at the first failure, so later deletions are not even tried.
        const bool deleted = db->groupDelete(group) &&
                             db->removePeersForGroup(groupID.toString()) &&
                             owner->getInvitationManager()->invitationsForGroupRemove(groupID);
        if (!deleted || !savepoint.release()) {
            logger().error("groupRemove: the group " + groupID.toString() +
                           " could not be deleted, nothing removed");
            return false;
        }
    }
    // The peers are told only once the group is gone here for good.
    for (const PeerPtr& peer : peers) {
        // This profile is left out, and peers that are offline at this moment get no message from
        // here.
        if (peer->getPeerID() != self && peerManager->getPeerOnline(peer->getPeerID()))
            sendUnknownGroupMessage(peer->getPeerID(), groupID);
    }
    raiseUserEvent("GROUP REMOVED", group);
    return true;
}

// Gives a null pointer without a login, which callers such as groupRemove treat like an unknown
// group.
GroupPtr GroupManager::groupGet(const Poco::UUID& groupID)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db ? db->groupGet(groupID.toString()) : GroupPtr();
}

// Without a login the vector is left as the caller passed it, so false data cannot be told from an
// empty list by a return value.
void GroupManager::groupCollectionGet(std::vector<GroupPtr>& groups)
{
    if (Misc::ConfigDb* db = ManagerSupport::loggedInDatabase()) db->groupCollectionGet(groups);
}

void GroupManager::groupCollectionGet(const PeerID& peerID, std::vector<GroupPtr>& groups)
{
    // The last argument chooses the side: true asks for the groups the peer belongs to, false, as
    // in groupCollectionPeerNotPartOfGet, for the others.
    if (Misc::ConfigDb* db = ManagerSupport::loggedInDatabase())
        db->groupCollectionGet(peerID.toString(), groups, true);
}

void GroupManager::groupCollectionPeerNotPartOfGet(const PeerID& peerID,
                                                   std::vector<GroupPtr>& groups)
{
    if (Misc::ConfigDb* db = ManagerSupport::loggedInDatabase())
        db->groupCollectionGet(peerID.toString(), groups, false);
}

// A null group counts as not existing. Only the id is looked up; name and other fields are not
// compared.
bool GroupManager::isGroupExists(const GroupPtr& group)
{
    return group && groupGet(group->getGroupID());
}

// Loads the group's member records into a temporary store, changes that and saves it back. Nothing
// is kept if the save is not reached.
bool GroupManager::addPeerToGroup(const PeerID& peerID, const GroupPtr& group,
                                  const std::string& memberStatus)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return false;
    if (memberStatus.empty())
        Poco::Bugcheck::assertion("!a_memberStatus.empty()", "GroupManager", __LINE__);
    if (!group) return false;
    Misc::ConfigDb* db = profiles->getConfigDB();
    DataSync::DataSyncStore store;
    if (!db->groupDataStoreGet(group->getGroupID(), ownStoreUUID(*profiles), store)) return false;
    // Finds a member only if memberID gives the same id that GroupDataRecord derives from the
    // peer.
    DataSync::DataSyncRecordPtr record = store.getRecord(memberID(peerID));
    // An active member counts as success, but nothing is saved and no event is raised.
    if (record && !record->isDeleted()) {
        logger().error("GroupManager::addPeerToGroup, Peer Already Exists!, Skipping");
        return true;
    }
    if (record) {
        // A tombstone is revived: updateRecord clears the mark and takes a new version. The record
        // comes from this store, so it still carries the version it is filed under.
        store.updateRecord(record);
    } else {
        store.addNewRecord(DataSync::DataSyncRecordPtr(new GroupDataRecord(peerID, memberStatus)));
    }
    if (!db->groupDataStoreSave(store)) {
        logger().error("GroupManager::addPeerToGroup, Failed saving Group Data Store..");
        return false;
    }
    // Raised only after the save, so listeners that read the group find the member there.
    raiseGroupUserAddedEvent("GROUP USER ADDED", group, peerID);
    return true;
}

void GroupManager::getPeerGroupMembership(const PeerID& peerID, std::set<std::string>& groupIDs)
{
    if (Misc::ConfigDb* db = ManagerSupport::loggedInDatabase())
        db->getPeerGroupMembership(peerID, groupIDs);
}

std::string GroupManager::getPeerGroupMemberStatus(const PeerID& peerID, const Poco::UUID& groupID)
{
    Misc::ConfigDb* db = loggedInDatabase();
    // No login and an unknown group both give an empty string, which never equals the owner or
    // member status.
    if (!db || !db->groupGet(groupID.toString())) return std::string();
    return db->getPeerGroupMemberStatus(peerID, groupID);
}

// Clears what an earlier session left behind, so a pending owner assignment does not carry over to
// the next login.
void GroupManager::processLogin()
{
    _pending = PendingOwnerAssignment();
    _assigneeData.clear();
}

void GroupManager::raiseUserEvent(const std::string& eventName, const GroupPtr& group)
{
    if (!loggedInProfile() || !group) return;
    MessagePtr event = Util::MessageUtil::createNewEventMessage(eventName);
    VariantRow& row = (*event)["UserManager"];
    // The field is called GroupAdded for every event, including GROUP REMOVED, so listeners must
    // go by the event name.
    row["GroupAdded"] = group->getGroupName();
    row["GroupID"] = group->getGroupID().toString();
    post(event);
}

void GroupManager::raiseGroupUserAddedEvent(const std::string& eventName, const GroupPtr& group,
                                            const PeerID& peerID)
{
    // Without a login or a group the event is silently dropped, and the caller is not told.
    if (!loggedInProfile() || !group) return;
    MessagePtr event = Util::MessageUtil::createNewEventMessage(eventName);
    VariantRow& row = (*event)["UserManager"];
    row["GroupAdded"] = group->getGroupName();
    row["GroupID"] = group->getGroupID().toString();
    row["UserID"] = peerID.toString();
    post(event);
}

}  // namespace Data
}  // namespace Orvane
