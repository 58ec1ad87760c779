#include "orvane/profile/GroupManager.h"

#include "ManagerSupport.h"

namespace Orvane {
namespace Data {

GroupManager::GroupManager() = default;

GroupManager::~GroupManager() = default;

bool GroupManager::groupAdd(const GroupPtr&, const std::string&) { return false; }

bool GroupManager::groupUpdate(const GroupPtr&) { return false; }

bool GroupManager::groupRemove(const Poco::UUID&) { return false; }

bool GroupManager::addPeerToGroup(const PeerID&, const GroupPtr&, const std::string&)
{
    return false;
}

GroupPtr GroupManager::groupGet(const Poco::UUID& groupID)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db ? db->groupGet(groupID.toString()) : GroupPtr();
}

void GroupManager::groupCollectionGet(std::vector<GroupPtr>& groups)
{
    if (Misc::ConfigDb* db = ManagerSupport::loggedInDatabase()) db->groupCollectionGet(groups);
}

void GroupManager::groupCollectionGet(const PeerID& peerID, std::vector<GroupPtr>& groups)
{
    if (Misc::ConfigDb* db = ManagerSupport::loggedInDatabase())
        db->groupCollectionGet(peerID.toString(), groups, true);
}

void GroupManager::groupCollectionPeerNotPartOfGet(const PeerID& peerID,
                                                   std::vector<GroupPtr>& groups)
{
    if (Misc::ConfigDb* db = ManagerSupport::loggedInDatabase())
        db->groupCollectionGet(peerID.toString(), groups, false);
}

void GroupManager::getPeerGroupMembership(const PeerID& peerID, std::set<std::string>& groupIDs)
{
    if (Misc::ConfigDb* db = ManagerSupport::loggedInDatabase())
        db->getPeerGroupMembership(peerID, groupIDs);
}

std::string GroupManager::getPeerGroupMemberStatus(const PeerID& peerID, const Poco::UUID& groupID)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db ? db->getPeerGroupMemberStatus(peerID, groupID) : std::string();
}

void GroupManager::processLogin() {}

void GroupManager::onGroupInfoMessage(MessagePtr&) {}

void GroupManager::onGroupHelloMessage(MessagePtr&) {}

void GroupManager::processPeerConnect(const PeerID&) {}

void GroupManager::processNetworkOnline() {}

void GroupManager::onGroupOwnerAssignTimer() {}

}  // namespace Data
}  // namespace Orvane
