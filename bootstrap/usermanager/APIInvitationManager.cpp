/*
 * Forwards invitation calls to the invitation manager, fetched through the user manager on each
 * call. Overloads select invitations by ID, by group and password, by status, or by peer and
 * status. Lists are returned through the caller's vector, with a separate bool as the result.
 */
#include "orvane/usermanager/APIInvitationManager.h"

#include "orvane/profile/InvitationManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace InvitationManager {

Data::InvitationPtr invitationGet(const std::string& id)
{
    return UserManager()->getInvitationManager()->invitationGet(id);
}

bool invitationCollectionGetForGroup(std::vector<Data::InvitationPtr>& invitations,
                                     const Poco::UUID& groupID)
{
    return UserManager()->getInvitationManager()->invitationCollectionGetForGroup(invitations,
                                                                                  groupID);
}

// Needs the group as well as the password; the overload above needs only the invitation's own ID.
Data::InvitationPtr invitationGet(const Poco::UUID& groupID, const std::string& invitePassword)
{
    return UserManager()->getInvitationManager()->invitationGet(groupID, invitePassword);
}

bool invitationAdd(const Data::InvitationPtr& invitation)
{
    return UserManager()->getInvitationManager()->invitationAdd(invitation);
}

bool invitationRemove(const std::string& id)
{
    return UserManager()->getInvitationManager()->invitationRemove(id);
}

// Despite its name this calls invitationsForGroupRemove and makes no call to the group manager, so
// removing the group itself takes a separate groupRemove call in the GroupManager namespace.
bool groupRemove(const Poco::UUID& groupID)
{
    return UserManager()->getInvitationManager()->invitationsForGroupRemove(groupID);
}

bool invitationCollectionGet(std::vector<Data::InvitationPtr>& invitations,
                             const std::string& status)
{
    return UserManager()->getInvitationManager()->invitationCollectionGet(invitations, status);
}

// asInvitingPeer tells the manager which side of the invitation the peer is on; it is passed on
// unchanged.
bool invitationCollectionGet(std::vector<Data::InvitationPtr>& invitations,
                             const Data::PeerID& peer, const std::string& status,
                             bool asInvitingPeer)
{
    return UserManager()->getInvitationManager()->invitationCollectionGet(invitations, peer, status,
                                                                          asInvitingPeer);
}

bool invitationDirectAccept(const std::string& id)
{
    return UserManager()->getInvitationManager()->invitationDirectAccept(id);
}

}  // namespace InvitationManager
}  // namespace API
}  // namespace Orvane
