// InvitationManager: the invitation store.

#include "orvane/profile/InvitationManager.h"

#include "ManagerSupport.h"

namespace Orvane {
namespace Data {

InvitationManager::InvitationManager() = default;

InvitationManager::~InvitationManager() = default;

// An empty pointer means either that no database is open for a logged-in profile or that the
// database returned none, so callers can't tell the two apart.
InvitationPtr InvitationManager::invitationGet(const std::string& id)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db ? db->invitationGet(id) : InvitationPtr();
}

InvitationPtr InvitationManager::invitationGet(const Poco::UUID& groupID,
                                               const std::string& invitePassword)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db ? db->invitationGet(groupID, invitePassword) : InvitationPtr();
}

// False comes back without touching `invitations` when there is no database, so a caller that
// ignores the result works with what the vector held before.
bool InvitationManager::invitationCollectionGetForGroup(std::vector<InvitationPtr>& invitations,
                                                        const Poco::UUID& groupID)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->invitationCollectionGetForGroup(invitations, groupID);
}

// The null tests run left to right before the database is reached, so an invitation without a
// group is refused here and not stored.
bool InvitationManager::invitationAdd(const InvitationPtr& invitation)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && invitation && invitation->getGroup() && db->invitationAdd(invitation);
}

bool InvitationManager::invitationRemove(const std::string& id)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->invitationDelete(id);
}

// Lists the group's invitations and deletes them one by one by id.
bool InvitationManager::invitationsForGroupRemove(const Poco::UUID& groupID)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    if (!db) return false;
    // Held across the listing and the deletes, so that no invitation of the group is added
    // in between and left behind.
    Misc::ConfigDb::ScopedLock lock = db->scopedLock();
    std::vector<InvitationPtr> invitations;
    if (!db->invitationCollectionGetForGroup(invitations, groupID)) return false;
    // One failed delete turns the result false but doesn't stop the loop, so the remaining
    // invitations are still tried. A successful listing with no entries returns true.
    bool removed = true;
    for (const InvitationPtr& invitation : invitations) {
        if (!db->invitationDelete(invitation->getID().toString())) removed = false;
    }
    return removed;
}

bool InvitationManager::invitationCollectionGet(std::vector<InvitationPtr>& invitations,
                                                const std::string& status)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->invitationCollectionGet(invitations, status);
}

// `asInvitingPeer` picks the side on which `peerID` is matched: processPeerConnect passes false
// for the pending invitations it sends to that peer and true for the accepted ones it answers to
// that peer.
bool InvitationManager::invitationCollectionGet(std::vector<InvitationPtr>& invitations,
                                                const PeerID& peerID, const std::string& status,
                                                bool asInvitingPeer)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->invitationCollectionGet(invitations, peerID, status, asInvitingPeer);
}

}  // namespace Data
}  // namespace Orvane
