/*
 * Forwards group and membership calls to the group manager, fetched through the user manager on
 * each call. Results come back unchanged, as return values or through the caller's containers. No
 * locking or checking is added here.
 */
#include "orvane/usermanager/APIGroupManager.h"

#include "orvane/profile/GroupManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace GroupManager {

bool groupAdd(const Data::GroupPtr& group, const std::string& ownMemberStatus)
{
    return UserManager()->getGroupManager()->groupAdd(group, ownMemberStatus);
}

bool groupUpdate(Data::GroupPtr group)
{
    return UserManager()->getGroupManager()->groupUpdate(group);
}

bool groupRemove(const Poco::UUID& groupID)
{
    return UserManager()->getGroupManager()->groupRemove(groupID);
}

// Takes the same path as groupRemove above; a change to one name alone would make the two differ.
bool groupMgrGroupRemove(const Poco::UUID& groupID)
{
    return UserManager()->getGroupManager()->groupRemove(groupID);
}

bool addPeerToGroup(const Data::PeerID& peer, const Data::GroupPtr& group,
                    const std::string& memberStatus)
{
    return UserManager()->getGroupManager()->addPeerToGroup(peer, group, memberStatus);
}

Data::GroupPtr groupGet(const Poco::UUID& groupID)
{
    return UserManager()->getGroupManager()->groupGet(groupID);
}

// Returns void, so an empty vector cannot be told from a failed lookup by the result.
void groupCollectionGet(std::vector<Data::GroupPtr>& groups)
{
    UserManager()->getGroupManager()->groupCollectionGet(groups);
}

void groupCollectionGet(const Data::PeerID& peer, std::vector<Data::GroupPtr>& groups)
{
    UserManager()->getGroupManager()->groupCollectionGet(peer, groups);
}

void groupCollectionPeerNotPartOfGet(const Data::PeerID& peer, std::vector<Data::GroupPtr>& groups)
{
    UserManager()->getGroupManager()->groupCollectionPeerNotPartOfGet(peer, groups);
}

// The IDs arrive as strings in a set, without duplicates and in string order. groupGet takes a
// Poco::UUID, so each must be converted first.
void getPeerGroupMembership(const Data::PeerID& peer, std::set<std::string>& groupIDs)
{
    UserManager()->getGroupManager()->getPeerGroupMembership(peer, groupIDs);
}

std::string getPeerGroupMemberStatus(const Data::PeerID& peer, const Poco::UUID& groupID)
{
    return UserManager()->getGroupManager()->getPeerGroupMemberStatus(peer, groupID);
}

}  // namespace GroupManager
}  // namespace API
}  // namespace Orvane
