/*
 * Holds one invitation: who invites whom to which group, with its password, texts, status and
 * type. The constructors only copy their arguments, so checks such as the one for a missing group
 * are left to the code that stores or sends the record.
 */
#include "orvane/profile/Invitation.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/UUIDGenerator.h>

namespace Orvane {
namespace Data {

// Starts with an empty group of its own, so getGroup() gives an object even before a real group is
// known.
Invitation::Invitation() : _group(new Group) {}

Invitation::Invitation(const Poco::UUID& id, const std::string& date, const GroupPtr& group,
                       const PeerID& invitingPeer, const PeerID& invitee,
                       const std::string& toEmailAddress, const std::string& invitePassword,
                       const std::string& fromEmailAddress, const std::string& message,
                       const std::string& inviteStatus, const std::string& inviteType)
    : _date(date),
      _invitingPeer(invitingPeer),
      _invitee(invitee),
      _toEmailAddress(toEmailAddress),
      _invitePassword(invitePassword),
      _fromEmailAddress(fromEmailAddress),
      _message(message),
      _id(id),
      _inviteStatus(inviteStatus),
      _inviteType(inviteType),
      _group(group)
{
}

// Draws a random UUID for a new invitation; the constructor above is for one whose id already
// exists, such as a received invitation.
Invitation::Invitation(const std::string& date, const GroupPtr& group, const PeerID& invitingPeer,
                       const PeerID& invitee, const std::string& toEmailAddress,
                       const std::string& invitePassword, const std::string& fromEmailAddress,
                       const std::string& message, const std::string& inviteStatus,
                       const std::string& inviteType)
    : Invitation(Poco::UUIDGenerator().createOne(), date, group, invitingPeer, invitee,
                 toEmailAddress, invitePassword, fromEmailAddress, message, inviteStatus,
                 inviteType)
{
}

// Parses the stored text, and Poco throws a SyntaxException when it doesn't fit the format.
Poco::DateTime Invitation::getDateTime() const
{
    // The parser demands this output argument; its value is dropped.
    int zoneDifference = 0;
    return Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, _date,
                                       zoneDifference);
}

}  // namespace Data
}  // namespace Orvane
