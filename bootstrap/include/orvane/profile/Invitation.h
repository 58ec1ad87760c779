#pragma once
// Invitation: one invitation to join a group, sent or received.

#include "orvane/message/PeerID.h"
#include "orvane/profile/Group.h"

#include <Poco/DateTime.h>
#include <Poco/UUID.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// An invitation: when it was made (UTC, sortable format), who invited whom (and at which
/// e-mail address), its password, message, status ("PENDING", "SENT", "INCOMING",
/// "ACCEPTED"), type ("SINGLEUSE", "MULTIPLEUSE"), id, and the group it is for. Copies share
/// the group.
class Invitation {
public:
    /// Empty texts and identities, nil id, a new empty group.
    Invitation();
    /// Every field from its argument; the group is shared.
    Invitation(const Poco::UUID& id, const std::string& date, const GroupPtr& group,
               const PeerID& invitingPeer, const PeerID& invitee, const std::string& toEmailAddress,
               const std::string& invitePassword, const std::string& fromEmailAddress,
               const std::string& message, const std::string& inviteStatus,
               const std::string& inviteType);
    /// As the full constructor, with a fresh time-based id.
    Invitation(const std::string& date, const GroupPtr& group, const PeerID& invitingPeer,
               const PeerID& invitee, const std::string& toEmailAddress,
               const std::string& invitePassword, const std::string& fromEmailAddress,
               const std::string& message, const std::string& inviteStatus,
               const std::string& inviteType);

    /// When it was made, "YYYY-MM-DD HH:MM:SS" UTC.
    const std::string& getDate() const { return _date; }
    /// The date parsed in the sortable format (UTC); throws Poco::SyntaxException when the
    /// text does not parse.
    Poco::DateTime getDateTime() const;
    const PeerID& getInvitingPeer() const { return _invitingPeer; }
    /// The invited peer (the inviting profile itself for an e-mail invitation).
    const PeerID& getInvitee() const { return _invitee; }
    /// The invited e-mail address; empty for a direct invitation.
    const std::string& getToEmailAddress() const { return _toEmailAddress; }
    /// The secret the invitee returns when accepting.
    const std::string& getInvitePassword() const { return _invitePassword; }
    const std::string& getFromEmailAddress() const { return _fromEmailAddress; }
    const std::string& getMessage() const { return _message; }
    const Poco::UUID& getID() const { return _id; }
    const std::string& getInviteStatus() const { return _inviteStatus; }
    void setInviteStatus(const std::string& status) { _inviteStatus = status; }
    const std::string& getInviteType() const { return _inviteType; }
    void setInviteType(const std::string& type) { _inviteType = type; }
    /// The group the invitation is for; the pointer may be replaced through the reference.
    GroupPtr& getGroup() { return _group; }
    const GroupPtr& getGroup() const { return _group; }

private:
    std::string _date;
    PeerID _invitingPeer;
    PeerID _invitee;
    std::string _toEmailAddress;
    std::string _invitePassword;
    std::string _fromEmailAddress;
    std::string _message;
    Poco::UUID _id;
    std::string _inviteStatus;
    std::string _inviteType;
    GroupPtr _group;
};

/// The shared handle through which invitations are passed around.
typedef boost::shared_ptr<Invitation> InvitationPtr;

}  // namespace Data
}  // namespace Orvane
