#pragma once
// InvitationManager: the invitations of the logged-in profile (reading them; changes come
// with the invitation protocol).

#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Invitation.h"

#include <Poco/UUID.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// Reads and stores the invitations of the logged-in profile's database. Accepting an
/// invitation (which speaks the invitation protocol) answers false and changes nothing.
/// While no profile is logged in every operation answers false or an empty pointer.
class InvitationManager {
public:
    /// Stateless: the invitations live in the database.
    InvitationManager();
    virtual ~InvitationManager();

    /// The invitation of that id text, or an empty pointer.
    InvitationPtr invitationGet(const std::string& id);
    /// The group's invitation with that invite password, or an empty pointer.
    InvitationPtr invitationGet(const Poco::UUID& groupID, const std::string& invitePassword);
    /// Appends the group's invitations.
    bool invitationCollectionGetForGroup(std::vector<InvitationPtr>& invitations,
                                         const Poco::UUID& groupID);
    /// Stores the invitation (with a copy of its group's id, name, description, picture and
    /// type); false for an empty pointer, one without a group or an id already stored.
    bool invitationAdd(const InvitationPtr& invitation);
    /// Deletes the invitation of that id text; true also when none matched.
    bool invitationRemove(const std::string& id);
    /// Deletes every invitation of the group (not the group); true when every delete ran.
    bool invitationsForGroupRemove(const Poco::UUID& groupID);
    /// Appends the invitations of that status (empty: all).
    bool invitationCollectionGet(std::vector<InvitationPtr>& invitations,
                                 const std::string& status);
    /// Appends the invitations of that status sent by the peer (`asInvitingPeer`) or to it.
    bool invitationCollectionGet(std::vector<InvitationPtr>& invitations, const PeerID& peerID,
                                 const std::string& status, bool asInvitingPeer);
    /// Not yet available: false.
    bool invitationDirectAccept(const std::string& id);

    // The invitation protocol's messages from peers, passed on by the command service;
    // nothing yet.

    /// "GROUPINVITATION".
    virtual void onGroupInvitationMessage(MessagePtr& message);
    /// "GROUPINVITATIONOK".
    virtual void onGroupInvitationOKMessage(MessagePtr& message);
    /// "ACCEPTINVITATION".
    virtual void onAcceptInvitationMessage(MessagePtr& message);
    /// "ACCEPTINVITATIONOK".
    virtual void onAcceptInvitationOKMessage(MessagePtr& message);
    /// "ACCEPTINVITATIONOKOK".
    virtual void onAcceptInvitationOKOKMessage(MessagePtr& message);
    /// "ACCEPTINVITATIONFAIL".
    virtual void onAcceptInvitationFailMessage(MessagePtr& message);

    // Resending pending invitations and acceptances; nothing yet.

    /// The peer connected.
    virtual void processPeerConnect(const PeerID& peerID);
    /// The network came on line.
    virtual void processNetworkOnline();
    /// The periodic resend.
    virtual void onTimer();
};

}  // namespace Data
}  // namespace Orvane
