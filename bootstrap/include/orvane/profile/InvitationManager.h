#pragma once
// InvitationManager: the invitations of the logged-in profile and the invitation peer
// protocol that delivers, accepts and answers them.

#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Invitation.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <deque>
#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// Reads and stores the invitations of the logged-in profile's database, and speaks the
/// invitation protocol with the other computers' command services: it delivers invitations
/// ("GROUPINVITATION", "GROUPINVITATIONOK"), runs the acceptance exchange ("ACCEPTINVITATION",
/// "ACCEPTINVITATIONOK", "ACCEPTINVITATIONOKOK", "ACCEPTINVITATIONFAIL") and resends what is
/// unanswered. Everything runs on the command service's thread. While no profile is logged in
/// every operation answers false or an empty pointer, sends nothing and logs nothing.
class InvitationManager {
public:
    /// The invitations live in the database; the manager keeps only what its last resend
    /// pass sent.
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
    /// The owner accepts the received invitation of that id: it becomes "ACCEPTED" and
    /// "ACCEPTINVITATION" goes to its inviting peer. False when none has the id, when the own
    /// peer is a member of its group already, or when the status could not be changed (the
    /// record then stays as it was).
    bool invitationDirectAccept(const std::string& id);

    // Senders. Each message goes to the peer's command service under the anonymous role;
    // nothing waits for an answer (the resend pass repeats what stays unanswered).

    /// "GROUPINVITATION" to the invitation's invitee.
    void sendInvitationMessage(const InvitationPtr& invitation);
    /// "GROUPINVITATIONOK" to the invitation's inviting peer.
    void sendGroupInvitationOKMessage(const InvitationPtr& invitation);
    /// "ACCEPTINVITATION" to the invitation's inviting peer.
    void sendAcceptInvitationMessage(const InvitationPtr& invitation);
    /// "ACCEPTINVITATIONFAIL" to the sender of the received "ACCEPTINVITATION", with its
    /// password and group id.
    void sendInvitationFailMessage(const MessagePtr& acceptInvitation);

    // The invitation protocol's messages from peers, passed on by the command service. Each
    // checks that the message came in from the network and that its sender is the peer the
    // invitation names; failures are logged on "UserManager".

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

    // Resending what is unanswered.

    /// The peer connected: its "PENDING" invitations go to it again, then the acceptances of
    /// its "ACCEPTED" ones.
    virtual void processPeerConnect(const PeerID& peerID);
    /// The network came on line: the resend pass.
    virtual void processNetworkOnline();
    /// The resend pass, while the network is on line: "ACCEPTINVITATION" for every
    /// "ACCEPTED" invitation, then "GROUPINVITATION" for every "PENDING" one. The messages
    /// are kept, and the next pass posts them again without reading or building anything
    /// while the database reports the same invitations version and the own identity is the
    /// same.
    virtual void onTimer();

private:
    /// The messages of the last resend pass and what they were made of.
    struct KeptPass {
        Poco::UInt64 invitationsVersion = 0;
        PeerID self;
        std::vector<MessagePtr> messages;  ///< wrapped for the network, in sending order
    };
    KeptPass _kept;
    /// The single-use invitations this computer removed when their invitees accepted them, the
    /// latest kSettledKept: a confirmation of its arrival that comes after the acceptance (the
    /// invitation went twice, by the command and at the connection), or the acceptance again
    /// (a peer's mail goes again at a reconnection until its acknowledgement has come), is no
    /// fault.
    struct Settled {
        std::string id;
        PeerID invitee;
        std::string group;
        std::string password;
    };
    std::deque<Settled> _settled;
};

}  // namespace Data
}  // namespace Orvane
