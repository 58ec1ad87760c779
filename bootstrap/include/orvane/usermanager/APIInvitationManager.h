#pragma once
// Orvane::API::InvitationManager: the plug-in API over the local service's InvitationManager.

#include "orvane/message/PeerID.h"
#include "orvane/profile/Invitation.h"
#include "orvane/usermanager/APIExport.h"

#include <Poco/UUID.h>
#include <string>
#include <vector>

namespace Orvane {
namespace API {

/// The group invitations of the logged-in profile. Each function calls the operation of the same
/// name (unless its comment names another) on the local command service's manager, with the same
/// arguments, and returns its result unchanged; what it does without a logged-in profile is the
/// manager's.
namespace InvitationManager {

/// The invitation of that id text, or an empty pointer.
ORVANE_API Data::InvitationPtr invitationGet(const std::string& id);
/// Appends the group's invitations.
ORVANE_API bool invitationCollectionGetForGroup(std::vector<Data::InvitationPtr>& invitations,
                                                const Poco::UUID& groupID);
/// The group's invitation with that invite password, or an empty pointer.
ORVANE_API Data::InvitationPtr invitationGet(const Poco::UUID& groupID,
                                             const std::string& invitePassword);
/// Stores the invitation.
ORVANE_API bool invitationAdd(const Data::InvitationPtr& invitation);
/// Deletes the invitation of that id text.
ORVANE_API bool invitationRemove(const std::string& id);
/// Deletes every invitation of the group (not the group). Calls `invitationsForGroupRemove`.
ORVANE_API bool groupRemove(const Poco::UUID& groupID);
/// Appends the invitations of that status (empty: all).
ORVANE_API bool invitationCollectionGet(std::vector<Data::InvitationPtr>& invitations,
                                        const std::string& status);
/// Appends the invitations of that status sent by the peer (`asInvitingPeer`) or to it.
ORVANE_API bool invitationCollectionGet(std::vector<Data::InvitationPtr>& invitations,
                                        const Data::PeerID& peer, const std::string& status,
                                        bool asInvitingPeer);
/// Accepts a received invitation.
ORVANE_API bool invitationDirectAccept(const std::string& id);

}  // namespace InvitationManager
}  // namespace API
}  // namespace Orvane
