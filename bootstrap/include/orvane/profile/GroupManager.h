#pragma once
// GroupManager: the groups of the logged-in profile, their member lists, the group peer
// protocol, member removal and the owner hand-over.

#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Group.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace DataSync {
class DataSyncStore;
}  // namespace DataSync

namespace Data {

/// The groups stored in the logged-in profile's database (GROUPTABLE) and their member
/// lists (PEERGROUP), kept as synchronised record sets whose records carry a member status
/// ("O" the owner, "M" a member) and whose deletions are tombstones. Every change of the
/// group set or of a member list is announced as an event. The same class speaks the group
/// peer protocol ("GROUPHELLO", "GROUPINFO", "UNKNOWNGROUP", "REMOVEGROUP", "SYNCGROUPLIST",
/// "APPLYGROUPLIST"), removes members of private groups and hands a group's ownership over.
///
/// Everything runs on the command service's thread; no lock is taken. While no profile is
/// logged in every operation answers false, an empty pointer or text, or does nothing,
/// silently. Log lines go to "UserManager".
class GroupManager {
public:
    /// The member status of a group's owner.
    static const std::string kOwnerStatus;
    /// The member status of a group's member.
    static const std::string kMemberStatus;

    /// The hand-over is idle, no assignee data.
    GroupManager();
    virtual ~GroupManager();
    GroupManager(const GroupManager&) = delete;
    GroupManager& operator=(const GroupManager&) = delete;

    // -- the store -------------------------------------------------------------------------

    /// Stores a new group, announces "GROUP ADDED" (also when storing failed) and makes the
    /// own identity its first member with `ownMemberStatus`. An empty status fails the
    /// assertion "!a_memberStatus.empty()" before anything is stored. The store's answer.
    bool groupAdd(const GroupPtr& group, const std::string& ownMemberStatus);
    /// Rewrites the stored fields of the group of the same id; the database's answer.
    bool groupUpdate(const GroupPtr& group);
    /// Deletes the group, its member list and its invitations after telling the group's
    /// other on-line peers "UNKNOWNGROUP". The owner of a group with two or more peers may
    /// not. The three deletes run in one savepoint: when one fails nothing is deleted, no
    /// event is raised and the answer is false. Otherwise "GROUP REMOVED" and true.
    bool groupRemove(const Poco::UUID& groupID);
    /// The stored group, or an empty pointer.
    GroupPtr groupGet(const Poco::UUID& groupID);
    /// Appends every group of the profile, in table order.
    void groupCollectionGet(std::vector<GroupPtr>& groups);
    /// Appends the groups in which the peer is a live member.
    void groupCollectionGet(const PeerID& peerID, std::vector<GroupPtr>& groups);
    /// Appends the groups in which the peer is not a live member.
    void groupCollectionPeerNotPartOfGet(const PeerID& peerID, std::vector<GroupPtr>& groups);
    /// Adds the peer's member record with `memberStatus`, or revives its tombstone (keeping
    /// the stored status), saves the list and announces "GROUP USER ADDED". A live member
    /// stays as it is (true, nothing saved). False when the list cannot be loaded or saved.
    /// An empty status fails the assertion "!a_memberStatus.empty()".
    bool addPeerToGroup(const PeerID& peerID, const GroupPtr& group,
                        const std::string& memberStatus);
    /// Replaces the set by the id texts of the groups in which the peer is a live member.
    void getPeerGroupMembership(const PeerID& peerID, std::set<std::string>& groupIDs);
    /// The peer's member status in the group; empty for an unknown group, a peer without a
    /// record or one whose record is a tombstone.
    std::string getPeerGroupMemberStatus(const PeerID& peerID, const Poco::UUID& groupID);
    /// After every log-in: the hand-over back to idle (a held request dropped unanswered) and
    /// the assignee data emptied.
    void processLogin();

    // -- the group peer protocol -------------------------------------------------------------

    /// Sends "GROUPHELLO" for the group to the peer.
    void sendGroupHelloMessage(const PeerID& peerID, const Poco::UUID& groupID);
    /// The peer connected: for each group it is a live member of, "GROUPINFO" when this
    /// profile owns the group, then "GROUPHELLO".
    virtual void processPeerConnect(const PeerID& peerID);
    /// The network came on line: a peer hello to the peers of every group, owners always,
    /// members while 20 or fewer are chosen.
    virtual void processNetworkOnline();
    /// "GROUPHELLO" from a peer.
    virtual void onGroupHelloMessage(MessagePtr& message);
    /// "GROUPINFO" from a peer (its name and description are sanitised on receipt).
    virtual void onGroupInfoMessage(MessagePtr& message);
    /// "UNKNOWNGROUP" from a peer.
    virtual void onUnknownGroupMessage(MessagePtr& message);
    /// "REMOVEGROUP" from a peer; of a public group only from its owner. The group and its
    /// member list go in one savepoint.
    virtual void onRemoveGroupMessage(MessagePtr& message);
    /// "SYNCGROUPLIST" from a peer.
    virtual void onSyncGroupListMessage(MessagePtr& message);
    /// "APPLYGROUPLIST" from a peer. Records that are invalid or would change a member's
    /// status, drop the owner or add a second one are skipped and logged; the rest applied.
    virtual void onApplyGroupListMessage(MessagePtr& message);

    // -- member removal and owner hand-over ----------------------------------------------------

    /// The owner of a group removes a member "M": its record becomes a tombstone, it is sent
    /// "REMOVEGROUP" and, with `changePassword` in a private group, the group gets a new
    /// password that goes to the remaining members with "GROUPINFO" and "GROUPHELLO" (a public
    /// group keeps its password, which every member speaks with). False, nothing sent, when
    /// this profile is not the owner or the peer not a member, or when the member list cannot
    /// be loaded or saved.
    bool removeGroupMember(const Poco::UUID& groupID, const PeerID& peerID, bool changePassword);
    /// Starts handing the group over to the member `newOwner`: the timer
    /// "GROUPOWNERASSIGNTIMER" (30 s, once) and "BEGINASSIGNGROUPOWNER" with the root secrets.
    /// `request` is answered (type "assigngroupowner", result 1 or 0) when the member's OK
    /// arrives or the timer ticks. False when a hand-over is in progress, or this profile is
    /// not the owner or `newOwner` not a member.
    bool assignGroupOwner(const Poco::UUID& groupID, const PeerID& newOwner,
                          const MessagePtr& request);
    /// "BEGINASSIGNGROUPOWNER" on the member asked to take the group over.
    virtual void onBeginAssignGroupOwnerMessage(MessagePtr& message);
    /// "BEGINASSIGNGROUPOWNEROK" on the owner.
    virtual void onBeginAssignGroupOwnerOKMessage(MessagePtr& message);
    /// "BEGINASSIGNGROUPOWNEROKOK" on the new owner.
    virtual void onBeginAssignGroupOwnerOKOKMessage(MessagePtr& message);
    /// The tick of "GROUPOWNERASSIGNTIMER": a waiting hand-over is answered 0 and reset.
    virtual void onGroupOwnerAssignTimer();

    /// The hand-over this computer, as owner, has in flight.
    struct PendingOwnerAssignment {
        Poco::UUID groupID;
        PeerID assignee;
        /// 1 idle, 0 waiting for "BEGINASSIGNGROUPOWNEROK".
        Poco::UInt32 state = 1;
        MessagePtr request;
    };

private:
    bool isGroupExists(const GroupPtr& group);
    void raiseUserEvent(const std::string& eventName, const GroupPtr& group);
    void raiseGroupUserAddedEvent(const std::string& eventName, const GroupPtr& group,
                                  const PeerID& peerID);

    void sendGroupInfoMessage(const PeerID& peerID, const GroupPtr& group);
    void sendUnknownGroupMessage(const PeerID& peerID, const Poco::UUID& groupID);
    void sendRemoveGroupMessage(const PeerID& peerID, const Poco::UUID& groupID);
    void sendPrivateGroupInfoUpdate(const Poco::UUID& groupID);
    /// Sends one of the three hand-over messages with the group's three fields.
    bool sendAssignMessage(const std::string& operation, const PeerID& peerID, int role,
                           const std::string& groupID, const std::string& rootSeed,
                           const std::string& rootPassword);
    /// Answers the held web request of the hand-over and resets the record.
    void answerPendingAssignment(bool success);

    PendingOwnerAssignment _pending;
    std::map<Poco::UUID, std::string> _assigneeData;
};

}  // namespace Data
}  // namespace Orvane
