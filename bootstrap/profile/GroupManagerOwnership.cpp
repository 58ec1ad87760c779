// GroupManager: the owner removing a member of a group, and handing a group's ownership over.

#include "orvane/profile/GroupManager.h"

#include "GroupManagerSupport.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/GroupDataRecord.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace Data {

using namespace GroupManagerSupport;

namespace {

// Names the timer that bounds a hand-over. The owner sends BEGINASSIGNGROUPOWNER, the chosen
// member echoes its fields in BEGINASSIGNGROUPOWNEROK, the owner steps down and confirms with
// BEGINASSIGNGROUPOWNEROKOK, and the member then takes the role. The owner tracks its side in
// _pending, the member in _assigneeData. If the timer fires while _pending still waits, the
// request is answered as failed.
const char* const kTimerTag = "GROUPOWNERASSIGNTIMER";
const Poco::UInt64 kTimerInterval = 30000;
// Waiting is the zero value and idle is 1, so a zeroed state reads as waiting. That is why the
// places that answer a request test _pending.request as well as the state.
const Poco::UInt32 kIdle = 1;
const Poco::UInt32 kWaiting = 0;

// The three fields every hand-over message carries, as received.
struct AssignFields {
    std::string groupID;
    std::string rootSeed;
    std::string rootPassword;
};

AssignFields assignFieldsOf(const MessagePtr& message)
{
    // The values fill the struct by position, so their order must stay that of the members in
    // AssignFields.
    return {textOf(message, "GROUP", "GROUPID"), textOf(message, "GROUP", "ROOTSEED"),
            textOf(message, "GROUP", "ROOTPASSWORD")};
}

// The group's member record of that peer, live, or an empty pointer.
GroupDataRecordPtr liveMember(const DataSync::DataSyncStore& store, const PeerID& peer)
{
    // The cast yields an empty pointer both when the store has no such record and when the record
    // is of another type, so one test covers both cases.
    GroupDataRecordPtr record =
        boost::dynamic_pointer_cast<GroupDataRecord>(store.getRecord(memberID(peer)));
    // A removed member stays in the store as a deleted record, which must count as absent here, or
    // a role would be written onto a tombstone.
    return record && !record->isDeleted() ? record : GroupDataRecordPtr();
}

void addGroupActivity(const std::string& text)
{
    ManagerOwner::get()->getActivityManager()->activityAdd(
        ActivityPtr(new Activity(Activity::LEVEL_WARNING, Activity::SOURCE_GROUP, text)));
}

}  // namespace

// Works for the owner alone and on plain members alone. The owner cannot remove itself this way,
// because its own status is not kMemberStatus. The result tells whether the removal was stored; a
// failed password update is logged and still returns true.
bool GroupManager::removeGroupMember(const Poco::UUID& groupID, const PeerID& peerID,
                                     bool changePassword)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return false;
    Misc::ConfigDb* db = profiles->getConfigDB();
    GroupPtr group = db->groupGet(groupID.toString());
    if (!group) return false;
    if (getPeerGroupMemberStatus(profiles->getPeerID(), groupID) != kOwnerStatus ||
        getPeerGroupMemberStatus(peerID, groupID) != kMemberStatus)
        return false;
    // A member whose tombstone is not stored would stay live everywhere and could be sent
    // the new password: nothing goes out unless the removal is saved.
    DataSync::DataSyncStore store;
    if (!db->groupDataStoreGet(groupID, ownStoreUUID(*profiles), store)) return false;
    // A member without a record in the store is no error: the save and the REMOVEGROUP message
    // still follow.
    if (DataSync::DataSyncRecordPtr record = store.getRecord(memberID(peerID)))
        store.deleteRecord(record);
    if (!db->groupDataStoreSave(store)) return false;
    sendRemoveGroupMessage(peerID, groupID);
    // Every member of a public group speaks with its password, and no member learns a new
    // one: it stays.
    if (changePassword && group->getGroupType() != Group::GROUP_PRIVATE) {
        logger().information("The password of a public group stays after a member's removal");
    } else if (changePassword) {
        logger().information("Changing Group Password after Member was removed");
        GroupPtr changed = groupGet(groupID);
        // Poco's assertion throws, so the empty pointer is not used below. By then the removal is
        // already saved and REMOVEGROUP sent.
        if (!changed) Poco::Bugcheck::assertion("pGroup", "GroupManager", __LINE__);
        changed->changePassword();
        if (!groupUpdate(changed)) logger().error("Failed updating group after password change");
        // This reads the group again by its ID, so it has to come after groupUpdate; called
        // earlier, it would send the old password to the remaining members.
        sendPrivateGroupInfoUpdate(groupID);
    }
    return true;
}

// Starts a hand-over and returns at once: true means that the first message went out, not that the
// ownership moved. The outcome reaches the caller later through answerPendingAssignment, which
// replies to the stored request.
bool GroupManager::assignGroupOwner(const Poco::UUID& groupID, const PeerID& newOwner,
                                    const MessagePtr& request)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return false;
    // There is one _pending for the whole manager, so a second hand-over is refused while one is
    // open, even for a different group.
    if (_pending.state != kIdle) return false;
    GroupPtr group = profiles->getConfigDB()->groupGet(groupID.toString());
    if (!group || getPeerGroupMemberStatus(profiles->getPeerID(), groupID) != kOwnerStatus ||
        getPeerGroupMemberStatus(newOwner, groupID) != kMemberStatus)
        return false;
    post(Util::MessageUtil::createNewTimerStartMessage(kService, kTimerTag, kTimerInterval, 1));
    // All four values are set before the message goes out, since onBeginAssignGroupOwnerOKMessage
    // checks the answer against each of them.
    _pending.state = kWaiting;
    _pending.groupID = groupID;
    _pending.assignee = newOwner;
    _pending.request = request;
    if (!sendAssignMessage("BEGINASSIGNGROUPOWNER", newOwner, AuthKey::AUTH_ROLE_GROUP_ADMIN,
                           groupID.toString(), group->getRootSeed(), group->getRootPassword()))
        return false;
    return true;
}

// Shared by all three steps of the hand-over, so they carry the same three fields. The role passed
// in must be the one that the receiving handler authenticates against: the group admin role for
// the first message, the group role for the two answers.
bool GroupManager::sendAssignMessage(const std::string& operation, const PeerID& peerID, int role,
                                     const std::string& groupID, const std::string& rootSeed,
                                     const std::string& rootPassword)
{
    MessagePtr message = networkMessage(operation, peerID);
    if (!message) return false;
    VariantRow& row = (*message)["GROUP"];
    row["GROUPID"] = groupID;
    row["ROOTSEED"] = rootSeed;
    row["ROOTPASSWORD"] = rootPassword;
    if (operation != "BEGINASSIGNGROUPOWNEROKOK") logger().trace("Sent " + operation + " Message");
    send(message, static_cast<AuthKey::AuthRole>(role), groupID);
    return true;
}

// Runs at the chosen member. It changes no role yet: it checks that this peer is a plain member
// and the sender the owner, echoes the fields, and remembers the password for the last step.
void GroupManager::onBeginAssignGroupOwnerMessage(MessagePtr& message)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return;
    const char* const handler = "Orvane::Data::GroupManager::onBeginAssignGroupOwnerMessage";
    guarded(handler, [&] {
        const AssignFields fields = assignFieldsOf(message);
        const Poco::UUID groupID = groupIDOf(fields.groupID);
        if (!authenticated(message, AuthKey::AUTH_ROLE_GROUP_ADMIN, fields.groupID)) {
            logger().error(std::string("Failed Authentication at ") + handler);
            return;
        }
        const PeerID sender = message->getFromPeerID();
        if (!groupGet(groupID)) {
            logger().error("Cannot find group for BeginAssignGroupOwner");
            return;
        }
        if (getPeerGroupMemberStatus(profiles->getPeerID(), groupID) != kMemberStatus) {
            logger().information("Not valid member for group for BeginAssignGroupOwner");
            return;
        }
        if (getPeerGroupMemberStatus(sender, groupID) != kOwnerStatus) {
            logger().information("Sender not owner for group for BeginAssignGroupOwner");
            return;
        }
        // The fields go back exactly as received, because the owner compares them with its own
        // root seed and password before it gives anything up.
        if (!sendAssignMessage("BEGINASSIGNGROUPOWNEROK", sender, AuthKey::AUTH_ROLE_GROUP,
                               fields.groupID, fields.rootSeed, fields.rootPassword))
            return;
        // Emplacing does not replace an existing key, so an entry left by an earlier attempt for
        // this group must go first; otherwise the last step would compare against the old
        // password.
        _assigneeData.erase(groupID);
        _assigneeData.emplace(groupID, fields.rootPassword);
    });
}

// Runs at the owner when the chosen member has agreed. This is where the owner steps down: it
// clears its root credentials, swaps the two roles in its member list, sends the confirmation and
// answers the waiting request.
void GroupManager::onBeginAssignGroupOwnerOKMessage(MessagePtr& message)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return;
    const char* const handler = "Orvane::Data::GroupManager::onBeginAssignGroupOwnerOKMessage";
    guarded(handler, [&] {
        const AssignFields fields = assignFieldsOf(message);
        const Poco::UUID groupID = groupIDOf(fields.groupID);
        if (!authenticated(message, AuthKey::AUTH_ROLE_GROUP, fields.groupID)) {
            logger().error(
                std::string("onBeginAssignGroupOwnerOKMessage failed authentication at ") +
                handler);
            return;
        }
        const PeerID sender = message->getFromPeerID();
        // An answer counts only for the open hand-over: same group, same peer, still waiting, with
        // a request to reply to. One that comes after the timer has answered finds _pending
        // replaced and is refused.
        if (_pending.groupID != groupID || _pending.assignee != sender ||
            _pending.state != kWaiting || !_pending.request) {
            logger().error(
                std::string("onBeginAssignGroupOwnerOKMessage: No pending Assign Queued ") +
                handler);
            return;
        }
        GroupPtr group = groupGet(groupID);
        if (!group) {
            logger().information("Cannot find group for BeginAssignGroupOwnerOK");
            return;
        }
        const PeerID self = profiles->getPeerID();
        if (getPeerGroupMemberStatus(self, groupID) != kOwnerStatus) {
            logger().information("Not valid member for group for BeginAssignGroupOwnerOK");
            return;
        }
        if (getPeerGroupMemberStatus(sender, groupID) != kMemberStatus) {
            logger().information("Peer not member for group for BeginAssignGroupOwnerOK");
            return;
        }
        // The echo must match what the group holds now. If the credentials changed after the first
        // message, the hand-over stops here with the roles untouched.
        if (fields.rootSeed != group->getRootSeed() ||
            fields.rootPassword != group->getRootPassword()) {
            logger().information("Invalid Group Authentication for BeginAssignGroupOwnerOK");
            return;
        }
        // From here the group no longer holds the root credentials. The confirmation below
        // therefore takes them from the message fields, which were just found equal to them.
        group->setRootPassword(std::string());
        group->setRootSeed(std::string());
        groupUpdate(group);
        Misc::ConfigDb* db = profiles->getConfigDB();
        DataSync::DataSyncStore store;
        db->groupDataStoreGet(groupID, ownStoreUUID(*profiles), store);
        GroupDataRecordPtr own = liveMember(store, self);
        if (!own) {
            logger().error("Cannot find our record for AssignGroupOwnerOK message");
            return;
        }
        // Both role changes are made in the same loaded store and written by one save, so the list
        // is not stored with only one of them done.
        own->setMemberStatus(kMemberStatus);
        store.updateRecord(own);
        if (GroupDataRecordPtr theirs =
                boost::dynamic_pointer_cast<GroupDataRecord>(store.getRecord(memberID(sender)))) {
            theirs->setMemberStatus(kOwnerStatus);
            store.updateRecord(theirs);
        }
        db->groupDataStoreSave(store);
        Util::PoManager* translations = Orvane::PoManager();
        addGroupActivity(translations->getTranslation("Group ownership for ") +
                         group->getGroupName() +
                         translations->getTranslation(" assigned successfully"));
        if (!sendAssignMessage("BEGINASSIGNGROUPOWNEROKOK", sender, AuthKey::AUTH_ROLE_GROUP,
                               fields.groupID, fields.rootSeed, fields.rootPassword))
            return;
        // The request is answered once the confirmation has been sent. answerPendingAssignment
        // also resets _pending, so the timer of this hand-over has nothing left to answer.
        if (_pending.state == kWaiting && _pending.request) answerPendingAssignment(true);
    });
}

// Runs at the chosen member and completes the hand-over. The status checks expect the old roles,
// this peer as member and the sender as owner, because this peer's own list is rewritten only
// further down.
void GroupManager::onBeginAssignGroupOwnerOKOKMessage(MessagePtr& message)
{
    ProfileManager* profiles = loggedInProfile();
    if (!profiles) return;
    const char* const handler = "Orvane::Data::GroupManager::onBeginAssignGroupOwnerOKOKMessage";
    guarded(handler, [&] {
        const AssignFields fields = assignFieldsOf(message);
        const Poco::UUID groupID = groupIDOf(fields.groupID);
        if (!authenticated(message, AuthKey::AUTH_ROLE_GROUP, fields.groupID)) {
            logger().error(std::string("Failed Authentication at ") + handler);
            return;
        }
        const PeerID sender = message->getFromPeerID();
        GroupPtr group = groupGet(groupID);
        if (!group) {
            logger().error("Cannot find group for BeginAssignGroupOwner");
            return;
        }
        const PeerID self = profiles->getPeerID();
        if (getPeerGroupMemberStatus(self, groupID) != kMemberStatus) {
            logger().information("Not valid member for group for BeginAssignGroupOwner");
            return;
        }
        if (getPeerGroupMemberStatus(sender, groupID) != kOwnerStatus) {
            logger().information("Sender not owner for group for BeginAssignGroupOwner");
            return;
        }
        auto entry = _assigneeData.find(groupID);
        if (entry == _assigneeData.end()) {
            logger().information("Cannot find Group Assignee Data for GroupOwnerShip");
            return;
        }
        // The comparison is made before the erase, which invalidates the iterator. The entry is
        // used up whether or not it matches, so a repeated confirmation finds none and stops
        // above.
        const bool matches = entry->second == fields.rootPassword;
        _assigneeData.erase(entry);
        if (!matches) {
            logger().error("Bad Group Data in Group Assignee Data for GroupOwnerShip");
            return;
        }
        group->setRootPassword(fields.rootPassword);
        group->setRootSeed(fields.rootSeed);
        groupUpdate(group);
        Misc::ConfigDb* db = profiles->getConfigDB();
        DataSync::DataSyncStore store;
        db->groupDataStoreGet(groupID, ownStoreUUID(*profiles), store);
        GroupDataRecordPtr own = liveMember(store, self);
        if (!own) {
            logger().error("Cannot find our record for AssignGroupOwnerOK message");
            return;
        }
        own->setMemberStatus(kOwnerStatus);
        store.updateRecord(own);
        if (GroupDataRecordPtr theirs =
                boost::dynamic_pointer_cast<GroupDataRecord>(store.getRecord(memberID(sender)))) {
            theirs->setMemberStatus(kMemberStatus);
            store.updateRecord(theirs);
        }
        db->groupDataStoreSave(store);
        addGroupActivity(Orvane::PoManager()->getTranslation("Assigned as owner of Group ") +
                         group->getGroupName());
        // The former owner, now a plain member in its own list, answers this hello with a
        // SYNCGROUPLIST request, and so the two lists are brought together.
        sendGroupHelloMessage(sender, groupID);
    });
}

void GroupManager::onGroupOwnerAssignTimer()
{
    // If the hand-over has already been answered, this finds no waiting request and does nothing.
    // Otherwise the caller is told of the failure and the manager can take a new assignment.
    if (_pending.state == kWaiting && _pending.request) answerPendingAssignment(false);
}

// The single exit for a waiting request, used for success and for the timer. Callers must have
// checked that _pending.request is set.
void GroupManager::answerPendingAssignment(bool success)
{
    // The pointer is copied first because the reset on the next line drops the one in _pending;
    // without the copy there would be no token to read.
    const MessagePtr request = _pending.request;
    _pending = PendingOwnerAssignment();
    const std::string token = Util::MessageUtil::getSyncProxyToken(request);
    // Without a token there is no waiting connection to reply to. The reset above has been done
    // all the same, so the next hand-over is not blocked.
    if (token.empty()) return;
    // The reply the command service itself would send for the request.
    const std::string reply = Util::HTTP::getXMLResult("assigngroupowner", success, std::string());
    MessagePtr answer = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    answer->setRawData(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    answer->setFromService(kService);
    Util::MessageUtil::addSyncProxy(answer, token);
    Util::MessageUtil::addHTTPResponse(answer, 200, "text/xml; charset=utf-8");
    // The answer is offered directly to the proxy service; if that does not take it, it goes out
    // as an ordinary posted message.
    if (!Orvane::SyncProxyService()->handOver(answer)) post(answer);
}

}  // namespace Data
}  // namespace Orvane
