#pragma once
// Orvane::API::GroupManager: the plug-in API over the local service's GroupManager.

#include "orvane/message/PeerID.h"
#include "orvane/profile/Group.h"
#include "orvane/usermanager/APIExport.h"

#include <Poco/UUID.h>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace API {

/// The groups of the logged-in profile. Each function calls the operation of the same name (unless
/// its comment names another) on the local command service's manager, with the same arguments, and
/// returns its result unchanged; what it does without a logged-in profile is the manager's.
namespace GroupManager {

/// Stores a new group with the profile as member of that status.
ORVANE_API bool groupAdd(const Data::GroupPtr& group, const std::string& ownMemberStatus);
/// Saves the group's changes.
ORVANE_API bool groupUpdate(Data::GroupPtr group);
/// Deletes the group.
ORVANE_API bool groupRemove(const Poco::UUID& groupID);
/// Deletes the group (the same as `groupRemove`). Calls `groupRemove`.
ORVANE_API bool groupMgrGroupRemove(const Poco::UUID& groupID);
/// Adds the peer to the group with that status.
ORVANE_API bool addPeerToGroup(const Data::PeerID& peer, const Data::GroupPtr& group,
                               const std::string& memberStatus);
/// The group, or an empty pointer.
ORVANE_API Data::GroupPtr groupGet(const Poco::UUID& groupID);
/// Appends every group.
ORVANE_API void groupCollectionGet(std::vector<Data::GroupPtr>& groups);
/// Appends the groups of which the peer is a member.
ORVANE_API void groupCollectionGet(const Data::PeerID& peer, std::vector<Data::GroupPtr>& groups);
/// Appends the groups of which the peer is not a member.
ORVANE_API void groupCollectionPeerNotPartOfGet(const Data::PeerID& peer,
                                                std::vector<Data::GroupPtr>& groups);
/// Fills the set with the id texts of the peer's groups.
ORVANE_API void getPeerGroupMembership(const Data::PeerID& peer, std::set<std::string>& groupIDs);
/// The peer's member status in the group ("" when none).
ORVANE_API std::string getPeerGroupMemberStatus(const Data::PeerID& peer,
                                                const Poco::UUID& groupID);

}  // namespace GroupManager
}  // namespace API
}  // namespace Orvane
