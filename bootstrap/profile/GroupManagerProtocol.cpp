// GroupManager: the group peer protocol and its triggers.

#include "orvane/profile/GroupManager.h"

#include "GroupManagerSupport.h"
#include "GroupMemberDelta.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/ConfigDbSavepoint.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/DataSyncStrategy.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/util/Sanitizers.h"

#include <set>

namespace Orvane {
namespace Data {

using namespace GroupManagerSupport;

namespace {

// Owners are always greeted when the network comes on line, other members only while the
// set of peers to greet holds this many or fewer.
const std::size_t kMemberGreetings = 20;

// These row and field names are the message format: the senders write them and the handlers read
// them back, at other peers too. A name changed on one side alone leaves the other side without
// its value.
const char* const kGroupRow = "GROUP";
const char* const kGroupIDField = "GROUPID";
const char* const kInfoRow = "BootGroupInfo";
const char* const kSyncRow = "DataSync";

}  // namespace

// -- senders ------------------------------------------------------------------------------------

void GroupManager::sendGroupHelloMessage(const PeerID& peerID, const Poco::UUID& groupID)
{
    if (!loggedInProfile()) return;
    MessagePtr message = networkMessage("GROUPHELLO", peerID);
    if (!message) return;
    (*message)[kGroupRow][kGroupIDField] = groupID.toString();
    // The anonymous role and the empty group ID are what onGroupHelloMessage checks. The receiver
    // may not have the group at all, in which case it answers UNKNOWNGROUP, so the check cannot
    // depend on group credentials.
    send(message, AuthKey::AUTH_ROLE_ANONYMOUS, std::string());
}

// Sends the group's present name, description and, where they apply, password and image. The
// receiver, in onGroupInfoMessage, overwrites its copy with them, so callers pass a group that is
// already updated.
void GroupManager::sendGroupInfoMessage(const PeerID& peerID, const GroupPtr& group)
{
    if (!loggedInProfile() || !group) return;
    MessagePtr message = networkMessage("GROUPINFO", peerID);
    if (!message) return;
    const std::string groupID = group->getGroupID().toString();
    VariantRow& row = (*message)[kInfoRow];
    row["GroupName"] = Util::sanitizeString(group->getGroupName(), true);
    row["GroupDescription"] = Util::sanitizeString(group->getDescription(), true);
    row["GroupID"] = groupID;
    // The password travels for private groups alone, and the receiver applies the same test before
    // it stores one.
    if (group->getGroupType() == Group::GROUP_PRIVATE) row["GroupPassword"] = group->getPassword();
    // A missing or zero-byte image is left out of the row. The receiver looks for the field first,
    // so it then keeps the image it has.
    if (group->getImage() && group->getImage()->getTotalBytes() != 0)
        row["GroupImage"] = group->getImage();
    send(message, AuthKey::AUTH_ROLE_GROUP_ADMIN, groupID);
}

void GroupManager::sendUnknownGroupMessage(const PeerID& peerID, const Poco::UUID& groupID)
{
    if (!loggedInProfile()) return;
    MessagePtr message = networkMessage("UNKNOWNGROUP", peerID);
    if (!message) return;
    (*message)[kGroupRow][kGroupIDField] = groupID.toString();
    // The sender has no such group and so no credentials for it, which leaves the anonymous role.
    send(message, AuthKey::AUTH_ROLE_ANONYMOUS, std::string());
}

void GroupManager::sendRemoveGroupMessage(const PeerID& peerID, const Poco::UUID& groupID)
{
    if (!loggedInProfile()) return;
    MessagePtr message = networkMessage("REMOVEGROUP", peerID);
    if (!message) return;
    (*message)[kGroupRow][kGroupIDField] = groupID.toString();
    // Sent with the group admin role, because onRemoveGroupMessage authenticates against that role
    // and drops the message otherwise.
    send(message, AuthKey::AUTH_ROLE_GROUP_ADMIN, groupID.toString());
}

// Sends the stored state of the group to its other peers. The type is not tested here: the callers
// limit it to private groups, and it must run after their changes are saved, since it reads both
// the group and its peers afresh.
void GroupManager::sendPrivateGroupInfoUpdate(const Poco::UUID& groupID)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return;
    GroupPtr group = groupGet(groupID);
    if (!group) return;
    std::vector<PeerPtr> peers;
    ManagerOwner::get()->getPeerManager()->peerCollectionGet(peers, groupID, -1, -1);
    const PeerID self = profiles->getPeerID();
    for (const PeerPtr& peer : peers) {
        if (peer->getPeerID() == self) continue;
        // The info goes first, so that the new password is on its way before the hello prompts the
        // peer to ask for a member list.
        sendGroupInfoMessage(peer->getPeerID(), group);
        sendGroupHelloMessage(peer->getPeerID(), groupID);
    }
}

// -- triggers -----------------------------------------------------------------------------------

void GroupManager::processPeerConnect(const PeerID& peerID)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return;
    const PeerID self = profiles->getPeerID();
    // A connect event for this peer itself would otherwise make it greet itself for its groups.
    if (peerID == self) {
        logger().error("Ignoring PeerConnect from Our Peer!");
        return;
    }
    std::vector<GroupPtr> groups;
    groupCollectionGet(peerID, groups);
    for (const GroupPtr& group : groups) {
        // Only the owner sends the group's details, so a plain member's older copy does not
        // overwrite newer ones. The hello goes out whatever the status, since it merely starts a
        // comparison of the lists.
        if (getPeerGroupMemberStatus(self, group->getGroupID()) == kOwnerStatus)
            sendGroupInfoMessage(peerID, group);
        sendGroupHelloMessage(peerID, group->getGroupID());
    }
}

void GroupManager::processNetworkOnline()
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return;
    PeerManager* peerManager = ManagerOwner::get()->getPeerManager();
    const PeerID self = profiles->getPeerID();
    // A set, so that a peer met in several groups is greeted once and counts once towards the
    // limit.
    std::set<PeerID> greet;
    std::vector<GroupPtr> groups;
    groupCollectionGet(groups);
    for (const GroupPtr& group : groups) {
        std::vector<PeerPtr> peers;
        peerManager->peerCollectionGet(peers, group->getGroupID(), -1, -1);
        for (const PeerPtr& peer : peers) {
            const PeerID id = peer->getPeerID();
            if (id == self) continue;
            // The size is tested before the insert: with 20 peers in the set one more member is
            // let in, making 21, and after that only owners are added. Which members get a place
            // depends on the order of the groups and their peers.
            if (getPeerGroupMemberStatus(id, group->getGroupID()) == kOwnerStatus ||
                greet.size() <= kMemberGreetings)
                greet.insert(id);
        }
    }
    for (const PeerID& peer : greet) peerManager->sendHello(peer);
}

// -- handlers -----------------------------------------------------------------------------------

void GroupManager::onGroupHelloMessage(MessagePtr& message)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return;
    const char* const handler = "Orvane::Data::GroupManager::onGroupHelloMessage";
    // The check needs nothing from the group, so it comes before any field is read. The handlers
    // that check a group role must read the group ID first.
    if (!authenticated(message, AuthKey::AUTH_ROLE_ANONYMOUS, std::string())) {
        logger().error(std::string("GROUPHELLO Failed Authentication at ") + handler);
        return;
    }
    // Answers a hello in one of three ways: UNKNOWNGROUP if the group is not here, REMOVEGROUP if
    // this peer owns the private group and the sender is not a member, or a SYNCGROUPLIST request
    // that asks for the sender's list.
    guarded(handler, [&] {
        const PeerID sender = message->getFromPeerID();
        const std::string groupText = textOf(message, kGroupRow, kGroupIDField);
        Misc::ConfigDb* db = profiles->getConfigDB();
        GroupPtr group = db->groupGet(groupText);
        if (!group) {
            sendUnknownGroupMessage(sender, groupIDOf(groupText));
            logger().information("Sending UNKNOWNGROUP for GROUPHELLO");
            return;
        }
        const Poco::UUID groupID = group->getGroupID();
        const std::string own = getPeerGroupMemberStatus(profiles->getPeerID(), groupID);
        const std::string theirs = getPeerGroupMemberStatus(sender, groupID);
        // The owner of a private group does not ask members for their lists; its own list decides.
        // A member's hello therefore needs no reply, while any other peer is told that it no
        // longer belongs.
        if (group->getGroupType() == Group::GROUP_PRIVATE && own == kOwnerStatus) {
            if (theirs != kMemberStatus) {
                sendRemoveGroupMessage(sender, groupID);
                logger().information(
                    "Sending REMOVEGROUP for GROUPHELLO because peer is not in our list.");
            } else {
                logger().trace("Skipping SYNCGROUPLIST cos we are owner of this private group");
            }
            return;
        }
        DataSync::DataSyncStore store;
        // The request is built from the loaded store, so that the other side can work out what is
        // missing here. If the store does not load, no request is made.
        if (!db->groupDataStoreGet(groupID, ownStoreUUID(*profiles), store)) return;
        MessagePtr request = Util::MessageUtil::createNewSyncMessage(kService, "SYNCGROUPLIST",
                                                                     sender, kService, store);
        if (!request) return;
        send(request, AuthKey::AUTH_ROLE_GROUP, groupID.toString());
    });
}

// Takes over the details sent for a group that is already here. An unknown group is logged and
// ignored: this message does not create one.
void GroupManager::onGroupInfoMessage(MessagePtr& message)
{
    if (!loggedInProfile()) return;
    const char* const handler = "Orvane::Data::GroupManager::onGroupInfoMessage";
    guarded(handler, [&] {
        const Poco::UUID groupID = groupIDOf(textOf(message, kInfoRow, "GroupID"));
        // The ID comes from the message itself and names the group whose credentials the message
        // must satisfy; no other field is used before this check.
        if (!authenticated(message, AuthKey::AUTH_ROLE_GROUP_ADMIN, groupID.toString())) {
            logger().error(std::string("GROUPINFO Failed Authentication at ") + handler);
            return;
        }
        GroupPtr group = groupGet(groupID);
        if (!group) {
            logger().error("Cannot find group for GROUPINFO");
            return;
        }
        VariantRow& row = (*message)[kInfoRow];
        // Only the sender cleaned them; what is stored and shown is cleaned here again.
        group->setGroupName(Util::sanitizeString(textOf(message, kInfoRow, "GroupName"), true));
        group->setDescription(
            Util::sanitizeString(textOf(message, kInfoRow, "GroupDescription"), true));
        // A password sent for a group that is not private here is ignored, so this message cannot
        // replace the one its members share. Without the field the present password stays.
        if (group->getGroupType() == Group::GROUP_PRIVATE && row.hasField("GroupPassword"))
            group->setPassword(row["GroupPassword"].getString());
        if (row.hasField("GroupImage")) group->setImage(row["GroupImage"].getRawData());
        groupUpdate(group);
    });
}

void GroupManager::onUnknownGroupMessage(MessagePtr& message)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return;
    const char* const handler = "Orvane::Data::GroupManager::onUnknownGroupMessage";
    if (!authenticated(message, AuthKey::AUTH_ROLE_ANONYMOUS, std::string())) {
        logger().error(std::string("Failed Authentication at ") + handler);
        return;
    }
    guarded(handler, [&] {
        const PeerID sender = message->getFromPeerID();
        const Poco::UUID groupID = groupIDOf(textOf(message, kGroupRow, kGroupIDField));
        GroupPtr group = groupGet(groupID);
        if (!group) {
            logger().error("Unknown Group for UNKNOWNGROUP Message, ignoring");
            return;
        }
        const bool isPrivate = group->getGroupType() == Group::GROUP_PRIVATE;
        // In a private group only the owner acts on this, because the owner's list is the one the
        // others receive. In a public group any member may record that the sender is gone.
        if (isPrivate && getPeerGroupMemberStatus(profiles->getPeerID(), groupID) != kOwnerStatus) {
            logger().error("Not Group owner, ignoring UNKNOWNGROUP message for private group");
            return;
        }
        // The owner's record is kept even if the owner claims not to know the group; deleting it
        // would leave the list without an owner.
        if (getPeerGroupMemberStatus(sender, groupID) == kOwnerStatus) {
            logger().error("Group owner saying unknown group ignore UNKNOWNGROUP message");
            return;
        }
        Misc::ConfigDb* db = profiles->getConfigDB();
        DataSync::DataSyncStore store;
        if (!db->groupDataStoreGet(groupID, ownStoreUUID(*profiles), store)) return;
        DataSync::DataSyncRecordPtr record = store.getRecord(memberID(sender));
        // A repeated message finds the record gone or already deleted and ends here, so there is
        // no second save and no further round of messages to the private group.
        if (!record || record->isDeleted()) return;
        store.deleteRecord(record);
        db->groupDataStoreSave(store);
        // Runs after the deletion is saved, because the recipients are read from the database. The
        // password is not changed on this path, unlike in removeGroupMember with changePassword
        // set.
        if (isPrivate) sendPrivateGroupInfoUpdate(groupID);
    });
}

void GroupManager::onRemoveGroupMessage(MessagePtr& message)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return;
    const char* const handler = "Orvane::Data::GroupManager::onRemoveGroupMessage";
    guarded(handler, [&] {
        const Poco::UUID groupID = groupIDOf(textOf(message, kGroupRow, kGroupIDField));
        if (!authenticated(message, AuthKey::AUTH_ROLE_GROUP_ADMIN, groupID.toString())) {
            logger().error(std::string("Failed Authentication at ") + handler);
            return;
        }
        Misc::ConfigDb* db = profiles->getConfigDB();
        // The group is loaded before anything is deleted, and the object is still needed
        // afterwards for the event and for the name in the activity text.
        GroupPtr group = db->groupGet(groupID.toString());
        if (!group) {
            logger().error("Unknown group for REMOVEGROUP, ignoring");
            return;
        }
        // Every member of a public group can send it; only its owner removes members.
        if (group->getGroupType() != Group::GROUP_PRIVATE &&
            getPeerGroupMemberStatus(message->getFromPeerID(), groupID) != kOwnerStatus) {
            logger().error("REMOVEGROUP message for Public Group, ignoring");
            return;
        }
        // An owner does not let itself be removed from its own group by a message, whatever the
        // group's type.
        if (getPeerGroupMemberStatus(profiles->getPeerID(), groupID) == kOwnerStatus) {
            logger().error("REMOVEGROUP message for group which we are owner ignoring");
            return;
        }
        {
            // The savepoint ties the two deletions together. If either fails, or the release does,
            // the block is left without a released savepoint and both are undone, so no peers stay
            // behind without their group.
            Misc::ConfigDb::ScopedSavepoint savepoint(*db);
            if (!db->groupDelete(group) || !db->removePeersForGroup(groupID.toString()) ||
                !savepoint.release()) {
                logger().error("REMOVEGROUP: the group " + groupID.toString() +
                               " could not be deleted, nothing removed");
                return;
            }
        }
        // Raised after the savepoint's block has closed, so whoever handles the event finds the
        // group already gone from the database.
        raiseUserEvent("GROUP REMOVED", group);
        ManagerOwner::get()->getActivityManager()->activityAdd(ActivityPtr(new Activity(
            Activity::LEVEL_WARNING, Activity::SOURCE_GROUP,
            Orvane::PoManager()->getTranslation("Removed from group ") + group->getGroupName())));
    });
}

void GroupManager::onSyncGroupListMessage(MessagePtr& message)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return;
    const char* const handler = "Orvane::Data::GroupManager::onSyncGroupListMessage";
    guarded(handler, [&] {
        // The sync messages carry the group ID as the name of the store, not in the GROUP row that
        // the other messages use.
        const Poco::UUID groupID = groupIDOf(textOf(message, kSyncRow, "StoreName"));
        if (!authenticated(message, AuthKey::AUTH_ROLE_GROUP, groupID.toString())) {
            logger().error(std::string("Failed Authentication at ") + handler);
            return;
        }
        const PeerID sender = message->getFromPeerID();
        GroupPtr group = groupGet(groupID);
        if (!group) {
            sendUnknownGroupMessage(sender, groupID);
            return;
        }
        const std::string own = getPeerGroupMemberStatus(profiles->getPeerID(), groupID);
        // In a private group a plain member, or a peer without any status, hands out no list. Two
        // ordinary members may thus exchange hellos and a request, but the request ends here and
        // the list comes from the owner.
        if (group->getGroupType() == Group::GROUP_PRIVATE &&
            (own.empty() || own == kMemberStatus)) {
            logger().trace("Skipping SYNCGROUPLIST for " + group->getGroupName() +
                           " for this group type and our status");
            return;
        }
        DataSync::DataSyncStore store;
        if (!profiles->getConfigDB()->groupDataStoreGet(groupID, ownStoreUUID(*profiles), store))
            return;
        // The answer is built from the request and the local store, so it holds the records that
        // the requester lacks rather than the whole list. It is sent with the role that
        // onApplyGroupListMessage expects.
        MessagePtr answer = Util::MessageUtil::createDeltaRecordsMessage(
            message, kService, "APPLYGROUPLIST", sender, kService, store);
        if (!answer) return;
        send(answer, AuthKey::AUTH_ROLE_GROUP_ADMIN, groupID.toString());
    });
}

// Merges a received delta into the local member list. The order matters: authenticate, load the
// store, drop outdated answers, read and filter the records, apply, save, and only then raise
// events and greet peers. Each failure before the save returns with the stored list unchanged.
void GroupManager::onApplyGroupListMessage(MessagePtr& message)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return;
    const char* const handler = "Orvane::Data::GroupManager::onApplyGroupListMessage";
    guarded(handler, [&] {
        const Poco::UUID groupID = groupIDOf(textOf(message, kSyncRow, "StoreName"));
        if (!authenticated(message, AuthKey::AUTH_ROLE_GROUP_ADMIN, groupID.toString())) {
            logger().error(std::string("Failed Authentication at ") + handler);
            return;
        }
        const PeerID sender = message->getFromPeerID();
        Misc::ConfigDb* db = profiles->getConfigDB();
        GroupPtr group = db->groupGet(groupID.toString());
        if (!group) {
            sendUnknownGroupMessage(sender, groupID);
            return;
        }
        DataSync::DataSyncStore store;
        if (!db->groupDataStoreGet(groupID, ownStoreUUID(*profiles), store)) {
            // A list that did not load whole is neither applied nor saved.
            logger().error("APPLYGROUPLIST Message: Unable to load datastore");
            return;
        }

        // The answer to an earlier request of this computer, whose list has taken in more
        // since (two rounds with one peer in flight, the other answered first): its delta was
        // cut against a state the list has passed, so it is not applied, and nothing is wrong.
        const DataSync::DataSyncStatusSet requested(textOf(message, kSyncRow, "LocalStatus"));
        const DataSync::DataSyncStatusSet& own = store.getSyncStatusSet();
        // Say the request went out at state 5 and another peer's answer has since moved the list
        // to 7. This answer still names 5, which differs from 7 and holds nothing that 7 lacks, so
        // it is dropped. If the list is still at 5, the two are equal and the delta goes on.
        if (requested != own && requested.getDelta(own).empty()) {
            logger().trace("APPLYGROUPLIST of group " + groupID.toString() +
                           " answers an earlier state of the list; not applied");
            return;
        }

        std::vector<GroupDataRecordPtr> received;
        std::vector<GroupMemberDelta::Skipped> skipped;
        const RawDataPtr raw(new RawData(message->getRawData(), message->getRawDataLen(), false));
        // A delta that cannot be read is refused as a whole, whereas single unsuitable records are
        // collected in skipped and the others go on.
        if (!GroupMemberDelta::readRecords(raw, received, skipped)) {
            logger().error("APPLYGROUPLIST Message: Unable to read the delta of group " +
                           groupID.toString());
            return;
        }
        // The records are checked against the local store and the sender before the merge. What is
        // not admitted is added to the same skipped list, so one loop reports it all.
        const std::vector<DataSync::DataSyncRecordPtr> delta =
            GroupMemberDelta::admit(received, store, sender, skipped);
        for (const GroupMemberDelta::Skipped& s : skipped) {
            logger().error("APPLYGROUPLIST: Skipping member record \"" + s.peerID + "\" of group " +
                           groupID.toString() + ": " + s.reason);
        }
        // If every record was skipped there is nothing to merge, and the sender's status is not
        // taken over for records that were refused. An empty delta with nothing skipped goes on,
        // as it may still bring the status up to date.
        if (delta.empty() && !skipped.empty()) return;

        const std::string remoteStatus = textOf(message, kSyncRow, "RemoteStatus");
        const std::string remotePeer = textOf(message, kSyncRow, "RemotePeer");
        DataSync::RemoteWinsSyncStrategy remoteWins;
        DataSync::LocalWinsSyncStrategy localWins;
        // Decides who wins when both sides changed the same record: the owner's version replaces
        // the local one, while any other sender's gives way to it. The casts are needed because
        // the two strategies are different classes, and a conditional expression needs a common
        // type.
        DataSync::DataSyncStrategy& strategy =
            getPeerGroupMemberStatus(sender, groupID) == kOwnerStatus
                ? static_cast<DataSync::DataSyncStrategy&>(remoteWins)
                : static_cast<DataSync::DataSyncStrategy&>(localWins);
        DataSync::DataSyncManager manager;
        DataSync::DataSyncStats stats;
        // The delta was cut against the requested status, so that one is passed on together with
        // the sender's own status. The merge works on the store in memory; nothing is persistent
        // until the save below.
        if (!manager.applyDeltaRecordSet(store, requested,
                                         DataSync::DataSyncStatusSet(remoteStatus), remotePeer,
                                         strategy, delta, stats)) {
            logger().error("Failed to apply DeltaRecord Set");
            return;
        }
        logger().trace("Group Sync Stats: T: " + std::to_string(stats.getTotalRecords()) +
                       " A: " + std::to_string(stats.getRecordsAdded()) +
                       " U: " + std::to_string(stats.getRecordsUpdated()) +
                       " D: " + std::to_string(stats.getRecordsDeleted()) +
                       " IC: " + std::to_string(stats.getRecordsInConflict()) +
                       " ICR: " + std::to_string(stats.getRecordsInConflictResolved()));
        // The save comes before any event or hello, so that nobody is told of a member who is not
        // in the stored list.
        if (!db->groupDataStoreSave(store)) {
            logger().error("Failed to Save Group Data Store!");
            return;
        }
        // Each added member's identity is read once, for its event and its hello.
        std::vector<PeerID> added;
        for (const DataSync::DataSyncRecordPtr& record : manager.getAddedRecords()) {
            // A record of another type gives an empty pointer and is passed over, with neither an
            // event nor a hello.
            if (GroupDataRecordPtr member = boost::dynamic_pointer_cast<GroupDataRecord>(record)) {
                added.push_back(member->getPeerID());
                raiseGroupUserAddedEvent("GROUP USER ADDED", group, added.back());
            }
        }
        for (const DataSync::DataSyncRecordPtr& record : manager.getRemovedRecords()) {
            if (GroupDataRecordPtr member = boost::dynamic_pointer_cast<GroupDataRecord>(record))
                raiseGroupUserAddedEvent("GROUP USER REMOVED", group, member->getPeerID());
        }
        // With no records the lists already agreed. Stopping here ends the exchange; otherwise
        // each answer would set off new greetings, which lead to new requests and answers.
        if (stats.getTotalRecords() == 0) return;
        ManagerOwner::get()->getPeerManager()->processNetworkOnline();
        // In a private group the plain members do not give each other their lists, so a hello to
        // every new member would gain nothing. In a public group each one can answer with records
        // of its own.
        if (group->getGroupType() != Group::GROUP_PUBLIC) return;
        for (const PeerID& member : added) sendGroupHelloMessage(member, groupID);
    });
}

}  // namespace Data
}  // namespace Orvane
