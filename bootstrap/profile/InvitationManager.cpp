#include "orvane/profile/InvitationManager.h"

#include "ManagerSupport.h"

namespace Orvane {
namespace Data {

using namespace ManagerSupport;

InvitationManager::InvitationManager() = default;

InvitationManager::~InvitationManager() = default;

InvitationPtr InvitationManager::invitationGet(const std::string& id) {
    Misc::ConfigDb* db = loggedInDatabase();
    return db ? db->invitationGet(id) : InvitationPtr();
}

InvitationPtr InvitationManager::invitationGet(const Poco::UUID& groupID,
                                               const std::string& invitePassword) {
    Misc::ConfigDb* db = loggedInDatabase();
    return db ? db->invitationGet(groupID, invitePassword) : InvitationPtr();
}

bool InvitationManager::invitationCollectionGetForGroup(std::vector<InvitationPtr>& invitations,
                                                        const Poco::UUID& groupID) {
    Misc::ConfigDb* db = loggedInDatabase();
    return db && db->invitationCollectionGetForGroup(invitations, groupID);
}

bool InvitationManager::invitationAdd(const InvitationPtr&) { return false; }

bool InvitationManager::invitationRemove(const std::string&) { return false; }

bool InvitationManager::invitationsForGroupRemove(const Poco::UUID&) { return false; }

bool InvitationManager::invitationCollectionGet(std::vector<InvitationPtr>& invitations,
                                                const std::string& status) {
    Misc::ConfigDb* db = loggedInDatabase();
    return db && db->invitationCollectionGet(invitations, status);
}

bool InvitationManager::invitationCollectionGet(std::vector<InvitationPtr>& invitations,
                                                const PeerID& peerID, const std::string& status,
                                                bool asInvitingPeer) {
    Misc::ConfigDb* db = loggedInDatabase();
    return db && db->invitationCollectionGet(invitations, peerID, status, asInvitingPeer);
}

bool InvitationManager::invitationDirectAccept(const std::string&) { return false; }

}  // namespace Data
}  // namespace Orvane
