#pragma once
// GroupManager: the groups of the logged-in profile (reading them; changes come with the
// group protocol).

#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Group.h"

#include <Poco/UUID.h>

#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// Answers from the groups stored in the logged-in profile's database. The operations that
/// change groups answer false and change nothing. While no profile is logged in every
/// operation answers false, an empty pointer or text, or leaves its output untouched.
class GroupManager {
public:
    /// Stateless: the groups live in the database.
    GroupManager();
    virtual ~GroupManager();

    /// Not yet available: false.
    bool groupAdd(const GroupPtr& group, const std::string& ownMemberStatus);
    /// Not yet available: false.
    bool groupUpdate(const GroupPtr& group);
    /// Not yet available: false.
    bool groupRemove(const Poco::UUID& groupID);
    /// Not yet available: false.
    bool addPeerToGroup(const PeerID& peerID, const GroupPtr& group,
                        const std::string& memberStatus);
    /// The stored group, or an empty pointer.
    GroupPtr groupGet(const Poco::UUID& groupID);
    /// Appends every group of the profile, in table order.
    void groupCollectionGet(std::vector<GroupPtr>& groups);
    /// Appends the groups in which the peer is a live member.
    void groupCollectionGet(const PeerID& peerID, std::vector<GroupPtr>& groups);
    /// Appends the groups in which the peer is not a live member.
    void groupCollectionPeerNotPartOfGet(const PeerID& peerID, std::vector<GroupPtr>& groups);
    /// Replaces the set by the id texts of the groups in which the peer is a live member.
    void getPeerGroupMembership(const PeerID& peerID, std::set<std::string>& groupIDs);
    /// The peer's member status in the group ("O" owner, "M" member); empty when it is none.
    std::string getPeerGroupMemberStatus(const PeerID& peerID, const Poco::UUID& groupID);
    /// The group manager's part of a login; nothing yet.
    void processLogin();

    // The group protocol; nothing yet.

    /// "GROUPINFO" from a peer.
    virtual void onGroupInfoMessage(MessagePtr& message);
    /// "GROUPHELLO" from a peer.
    virtual void onGroupHelloMessage(MessagePtr& message);
    /// The peer connected.
    virtual void processPeerConnect(const PeerID& peerID);
    /// The network came on line.
    virtual void processNetworkOnline();
    /// The tick of the one-shot timer "GROUPOWNERASSIGNTIMER".
    virtual void onGroupOwnerAssignTimer();
};

}  // namespace Data
}  // namespace Orvane
