// The invitation commands of the local command service: the lists of sent, received and
// accepted invitations, whether received ones wait, an invitation's cancellation, accepting an
// invitation (received directly, or pasted from an invitation e-mail as its token), and
// inviting a peer directly or a person by e-mail.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/message/Clock.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/EmailManager.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/Invitation.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/Peer.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/TimeUtil.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/UUIDUtil.h"
#include "orvane/util/Validation.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/String.h>
#include <Poco/UUID.h>

#include <string>
#include <vector>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

// Invitation statuses and types as the invitation store keeps them.
const char* const kSent = "SENT";
// Marks an invitation to a known peer, stored by onInviteUserToGroupDirect until it is delivered.
// The sent list shows it beside the e-mailed ones, which are stored as SENT.
const char* const kPending = "PENDING";
// The status behind onGetPendingInvites and onGetInvitesUpdate: what that handler's name calls
// pending is INCOMING here, not PENDING.
const char* const kIncoming = "INCOMING";
const char* const kAccepted = "ACCEPTED";
// A type, not a status: it goes in the last constructor argument of an invitation, after the
// status. An invitation accepted from a token is stored with an empty type.
const char* const kSingleUse = "SINGLEUSE";

/// What separates the fields of an invitation token.
const char kTokenSeparator = '~';
/// The number of fields of an invitation token: group id, inviting peer, password, group name.
const std::size_t kTokenFields = 4;

// Has no full stop at its end: onAcceptInvitation hands it to tr as it stands, while
// onAcceptDirectInvitation appends "." first. The two texts are separate translation keys, so a
// change here touches both.
const char* const kAlreadyMember =
    "Invitation is not accepted because you are already a member of this group";

/// The rule of 35 hyphens around the inviter's message in an invitation e-mail.
const char* const kMailRule = "-----------------------------------";
/// What stands before the token in an invitation e-mail: ten blanks.
const char* const kTokenIndent = "          ";
const char* const kCrLf = "\r\n";

/// The current time, UTC, in the sortable form invitations keep.
std::string invitationNow()
{
    return Poco::DateTimeFormatter::format(Util::Clock::now(),
                                           Poco::DateTimeFormat::SORTABLE_FORMAT);
}

/// The text without its blanks (0x20); other white space stays.
std::string removeSpaces(const std::string& text)
{
    // Used on the id, peer and password fields of a pasted token, where a blank has no meaning.
    // The group name must not pass through here, or "My Group" would become "MyGroup".
    std::string kept;
    for (char c : text)
        if (c != ' ') kept += c;
    return kept;
}

/// The token's four fields, each trimmed of white space: the group id, the inviting peer, the
/// password and the group name, split at "~". The inviting peer runs on over a "~" of its user
/// text (its first part holds no "@", the next one does); the group name is the rest of the
/// token and may hold "~" itself. Fewer fields when the token has fewer.
std::vector<std::string> tokenFields(const std::string& token)
{
    // First cut at every "~", then joined again below. An empty token gives one empty part, and a
    // "~" at the end gives an empty last part.
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = token.find(kTokenSeparator, start);
        // When no separator is left, end is npos and the length is far larger than the rest of the
        // text; substr cuts it down to what is there, so the last part needs no case of its own.
        parts.push_back(token.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // More than four parts can come from a "~" in the peer or in the group name, and the "@"
    // decides. "g~bo~b@h~p~N" has five parts, "bo" without and "b@h" with "@", so the peer is
    // "bo~b@h". In "g~bob@h~p~A~B" the second part already holds "@", so the extra "~" belongs to
    // the name "A~B". One "~" in the peer's user text is recognised, not two.
    const bool peerHasTilde = parts.size() > kTokenFields &&
                              parts[1].find('@') == std::string::npos &&
                              parts[2].find('@') != std::string::npos;
    // How many parts each field takes; the name takes all that are left.
    const std::size_t taken[] = {1, peerHasTilde ? 2u : 1u, 1};
    std::vector<std::string> fields;
    std::size_t next = 0;
    // Ends early when the parts run out: "a~b~c" gives three fields, and the caller tells a bad
    // token by that count. There are never more than four, as the name takes whatever is left.
    for (std::size_t i = 0; i < kTokenFields && next < parts.size(); ++i) {
        const std::size_t count = i + 1 < kTokenFields ? taken[i] : parts.size() - next;
        std::string field = parts[next];
        for (std::size_t k = 1; k < count && next + k < parts.size(); ++k)
            field += kTokenSeparator + parts[next + k];
        // Trimmed after the parts are joined, so white space around a "~" inside a name or peer
        // stays. This also drops the ten blanks that stand before the token in the e-mail, should
        // they be pasted along.
        fields.push_back(Poco::trim(field));
        next += count;
    }
    return fields;
}

/// The address of the download page that invitation e-mails name.
std::string downloadPage()
{
    return Orvane::Settings()->getString("DownloadPageURL", std::string());
}

/// The subject of the invitation e-mail of `inviter` (a user name).
std::string invitationMailSubject(const std::string& inviter)
{
    return inviter + tr(" has invited you to join a Orvane group");
}

/// The invitation e-mail's seventeen lines, each ended by CRLF: who invites into which group,
/// the inviter's message between two rules, how to install and join, and the token to paste.
std::string invitationMailBody(const std::string& inviter, const Data::Group& group,
                               const std::string& message, const std::string& token)
{
    std::string body;
    body += inviter + tr(" has invited you to a new world of sharing and collaboration. Join in.") +
            kCrLf + kCrLf;
    body += tr("Group Name") + ": " + group.getGroupName() + kCrLf;
    body += tr("Group Desc") + ": " + group.getDescription() + kCrLf + kCrLf;
    body += tr("Here is a message he/she sent to you") + " " + kCrLf;
    body += std::string(kMailRule) + kCrLf + kCrLf;
    body += message + kCrLf + kCrLf;
    body += std::string(kMailRule) + kCrLf + kCrLf;
    body += tr("To join ") + inviter + tr(" you need to have Orvane software installed.") + kCrLf;
    body += tr("If you do not have it installed, you can download it from") + " " + downloadPage() +
            kCrLf + kCrLf;
    body += tr("Once installed: Just follow these steps:") + kCrLf;
    body += tr("1. Create a new profile.") + kCrLf;
    body += tr("2. Login to your profile.") + kCrLf;
    body += tr("3. In the HomePage, click on Accept Email Invitation.") + kCrLf;
    body += tr("3. Paste the following into the text box:") + kCrLf + kCrLf;
    // The token stands alone on its line, so that it can be copied whole. The indent does no harm
    // when copied too, because tokenFields trims the first field.
    body += std::string(kTokenIndent) + token + kCrLf + kCrLf;
    body += tr("4. Press Accept. Next time your friend is online, you will join this Orvane "
               "group") +
            kCrLf;
    body += tr("5. Join Orvane!") + kCrLf;
    return body;
}

}  // namespace

// Called by the handlers once the invitation store has accepted the change, so a refused command
// leaves no entry.
void UserManager::addInvitationActivity(const std::string& text)
{
    _activities->activityAdd(Data::ActivityPtr(
        new Data::Activity(Data::Activity::LEVEL_INFO, Data::Activity::SOURCE_INVITATION, text)));
}

// Runs one store query for each status and appends the results in the order the statuses are
// given. With fromInvitee the "from" elements name the invited peer, which suits the sent list,
// where the inviter is this profile. No match gives an empty "<invites></invites>".
std::string UserManager::invitationList(const std::vector<std::string>& statuses, bool fromInvitee,
                                        bool withDescription)
{
    // Taken once, so that the ages of all entries are measured from the same moment.
    const Poco::Timestamp now = Util::Clock::now();
    // Peer ids, names and messages come from other computers or from users: all escaped.
    std::string reply = "<invites>";
    for (const std::string& status : statuses) {
        std::vector<Data::InvitationPtr> invitations;
        _invitations->invitationCollectionGet(invitations, status);
        for (const Data::InvitationPtr& invitation : invitations) {
            const Data::PeerID& from = fromInvitee ? invitation->getInvitee()
                                                   : invitation->getInvitingPeer();
            // May be null. The entry is still listed, with empty group texts, so that its id stays
            // available for cancelling it.
            const Data::GroupPtr& group = invitation->getGroup();
            const Poco::Timespan age(now - invitation->getDateTime().timestamp());
            reply += "<invite>" + element("date", Util::readableTimeSpan(age)) +
                     element("inviteid", invitation->getID().toString()) +
                     element("fromid", from.toString()) +
                     element("fromprofile", from.getBaseUser()) +
                     element("toemail", invitation->getToEmailAddress()) +
                     element("groupid", group ? group->getGroupID().toString() : std::string()) +
                     element("groupname", group ? group->getGroupName() : std::string());
            if (withDescription)
                reply += element("groupdesc", group ? group->getDescription() : std::string());
            reply += element("message", invitation->getMessage()) + "</invite>";
        }
    }
    return reply + "</invites>";
}

// An e-mailed invitation has this profile as its invitee, so for those the "toemail" element, not
// "fromid", tells who was invited.
void UserManager::onGetSentInvites(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetSentInvites")) return;
    sendSyncResponse(message, invitationList({kSent, kPending}, true, false));
}

// Shows the inviting peer, and is the one list that carries the group's description, for an owner
// who has yet to decide.
void UserManager::onGetPendingInvites(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetPendingInvites")) return;
    sendSyncResponse(message, invitationList({kIncoming}, false, true));
}

// Includes the invitations that onAcceptInvitation stores from a pasted token, since it gives them
// the ACCEPTED status at once.
void UserManager::onGetAcceptedInvites(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetAcceptedInvites")) return;
    sendSyncResponse(message, invitationList({kAccepted}, false, false));
}

void UserManager::onGetInvitesUpdate(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetInvitesUpdate")) return;
    std::vector<Data::InvitationPtr> incoming;
    _invitations->invitationCollectionGet(incoming, kIncoming);
    // A flag, not a count: three waiting invitations also give 1.
    sendSyncResponse(message, result("invitesupdate", incoming.empty() ? 0 : 1, std::string()));
}

void UserManager::onDeleteInvitation(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onDeleteInvitation")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    std::string id;
    try {
        id = sanitized(form.get("inviteid"));
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, result("deleteinvitation", 0, std::string()));
        return;
    }
    // The cancellation stays on this computer: the peer is not told.
    const Data::InvitationPtr invitation = _invitations->invitationGet(id);
    // The record is fetched before it is removed because the activity text below still needs its
    // address and group. An unknown id and a failed removal get the same answer.
    if (!invitation || !_invitations->invitationRemove(id)) {
        sendSyncResponse(message, result("deleteinvitation", 0, std::string()));
        return;
    }
    const std::string& email = invitation->getToEmailAddress();
    const Data::GroupPtr& group = invitation->getGroup();
    // An e-mailed invitation is named by its address, as its invitee is this profile itself; a
    // direct one has no address and is named by the invited peer's user name.
    addInvitationActivity(
        tr("Invitation to ") + (email.empty() ? invitation->getInvitee().getBaseUser() : email) +
        tr(" to group ") + (group ? group->getGroupName() : std::string()) + tr(" canceled "));
    sendSyncResponse(message, result("deleteinvitation", 1, std::string()));
}

// Works without a stored invitation: the token alone supplies the group, the inviter and the
// password. The result is stored as an accepted invitation, and the inviter is then sent a message
// about it. The group is not added to the group manager here.
void UserManager::onAcceptInvitation(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onAcceptInvitation")) return;
    // Every answer after the checks has this type.
    const char* const type = "acceptgroupinviteok";
    const std::string date = invitationNow();
    Poco::Net::HTMLForm form;
    readForm(message, form);
    std::string token;
    try {
        // Sanitised as a whole before it is split, so the group name that is stored and logged
        // below has been through the sanitiser too.
        token = sanitized(form.get("inviteid"));
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, result(type, 0, std::string()));
        return;
    }
    const std::vector<std::string> fields = tokenFields(token);
    if (fields.size() != kTokenFields) {
        sendSyncResponse(message, result(type, 0, std::string()));
        return;
    }
    const Poco::UUID groupID(removeSpaces(fields[0]));  // an unparsable id leaves the handler
    const Data::PeerID own = _profiles->getPeerID();
    // An empty status means no member record; any other status, owner included, refuses the
    // invitation.
    if (!_groups->getPeerGroupMemberStatus(own, groupID).empty()) {
        logger().error("Already a member of this group, cannot accept invite");
        sendSyncResponse(message, result(type, 0, tr(kAlreadyMember)));
        return;
    }
    // A text that is no peer id does not throw but gives an invalid id, hence the explicit check.
    const Data::PeerID inviter(removeSpaces(fields[1]));
    if (!inviter.isValid()) {
        logger().error("Bad Inviting PeerID");
        sendSyncResponse(message,
                         result(type, 0, tr("Bad Inviting Orvane ID, cannot accept invite")));
        return;
    }
    // The inviting side makes the password as a UUID's text. Reading it back as a UUID rejects
    // anything else by an exception and restores the usual spelling, so a password pasted in
    // capitals comes out in lower case.
    const std::string password = Poco::UUID(removeSpaces(fields[2])).toString();
    const std::string& groupName = fields[3];

    // Just a carrier for the invitation, holding the two things the token tells about the group.
    // Its description and type are not known here.
    const Data::GroupPtr group(new Data::Group());
    group->setGroupID(groupID);
    group->setGroupName(groupName);
    // The arguments are in the same order as in the inviting handlers: date, group, inviting peer,
    // invitee, e-mail address, password, an empty text, message, status, type. Here the invitee is
    // this profile, and there is neither address nor message.
    const Data::InvitationPtr invitation(
        new Data::Invitation(date, group, inviter, own, std::string(), password, std::string(),
                             std::string(), kAccepted, std::string()));
    if (!_invitations->invitationAdd(invitation)) {
        sendSyncResponse(message, result(type, 0, std::string()));
        return;
    }
    addInvitationActivity(tr("Accepted Invitation to group ") + groupName);
    sendSyncResponse(message, result(type, 1, std::string()));
    // Sent after the invitation is stored and the page has its answer, so the answer does not
    // depend on whether the inviter can be reached.
    _invitations->sendAcceptInvitationMessage(invitation);
}

// For an invitation already in the store, so the form carries its id and not a token. The
// membership check comes before invitationDirectAccept, which does the accepting.
void UserManager::onAcceptDirectInvitation(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onAcceptDirectInvitation")) return;
    const char* const type = "acceptgroupinvitedirect";
    Poco::Net::HTMLForm form;
    readForm(message, form);
    std::string received;
    try {
        received = form.get("inviteid");
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, result(type, 0, std::string()));
        return;
    }
    const Data::InvitationPtr invitation = _invitations->invitationGet(sanitized(received));
    if (!invitation) {
        logger().error("onAcceptDirectInvitation: failed finding invitation");
        // An unknown invitation is answered with an empty text, not with a result element as in
        // the other failures.
        sendSyncResponse(message, std::string());
        return;
    }
    const Data::GroupPtr& group = invitation->getGroup();
    // An invitation without a group skips the membership check and leaves the name empty in the
    // activity text.
    if (group &&
        !_groups->getPeerGroupMemberStatus(_profiles->getPeerID(), group->getGroupID()).empty()) {
        logger().error("Already a member of this group, cannot accept invite");
        sendSyncResponse(message, result(type, 0, tr(std::string(kAlreadyMember) + ".")));
        return;
    }
    if (!_invitations->invitationDirectAccept(received)) {
        sendSyncResponse(message, result(type, 0, std::string()));
        return;
    }
    addInvitationActivity(tr("Accepted Invitation to group ") +
                          (group ? group->getGroupName() : std::string()));
    sendSyncResponse(message, result(type, 1, std::string()));
}

// True means that the refusal has been sent and the caller must return without answering again. A
// public group passes without a look at the member status; in a private one, any status but the
// owner's is refused.
bool UserManager::refusedPrivateInvite(const Data::MessagePtr& message, const Data::Group& group)
{
    if (group.getGroupType() != Data::Group::GROUP_PRIVATE ||
        _groups->getPeerGroupMemberStatus(_profiles->getPeerID(), group.getGroupID()) ==
            Data::GroupManager::kOwnerStatus)
        return false;
    // Answered under the e-mail command's type, whichever command asked.
    sendSyncResponse(message,
                     result("inviteusertogroup", 0,
                            tr("Send invite failed. ") + group.getGroupName() +
                                tr(" is a restricted group therefore only the group owner can "
                                   "send invite.")));
    return true;
}

void UserManager::onInviteUserToGroupDirect(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onInviteUserToGroupDirect")) return;
    const char* const type = "inviteusertogroupdirect";
    // Starts as a failure and becomes a success once the invitation is stored, so a step that
    // falls through needs no answer of its own.
    std::string reply = result(type, 0, std::string());
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        // Unlike in the accepting handler, an unparsable group id does not leave the handler: the
        // exception, like that of a missing field, ends in the catch below and becomes a plain
        // failure.
        const Data::GroupPtr group = _groups->groupGet(Poco::UUID(form.get("groupid")));
        if (!group) {
            sendSyncResponse(message, reply);
            return;
        }
        if (refusedPrivateInvite(message, *group)) return;
        const Data::PeerID invitee(form.get("peerid"));
        if (!invitee.isValid()) {
            sendSyncResponse(message,
                             result(type, 0, tr("Invalid Orvane ID. Send Invitation Failed.")));
            return;
        }
        std::vector<Data::PeerPtr> members;
        _peers->peerCollectionGet(members, Poco::UUID(form.get("groupid")), -1, -1);
        for (const Data::PeerPtr& member : members) {
            // Form field names are matched without regard to case, so this is the "peerid" read
            // above. The ids are compared as text, so the field must be spelled just as toString
            // writes the member's id.
            if (form.get("peerId") != member->getPeerID().toString()) continue;
            const std::string name = member->getName().empty() ? member->getPeerID().getBaseUser()
                                                               : member->getName();
            sendSyncResponse(message, result(type, 0,
                                             tr("Invitation is not sent because ") + name +
                                                 tr(" is already a member of the group.")));
            return;
        }
        // Each invitation gets a fresh UUID as its password, so one cannot stand in for another.
        const std::string password = Util::generateUUID().toString();
        const Data::InvitationPtr invitation(new Data::Invitation(
            invitationNow(), group, _profiles->getPeerID(), invitee, std::string(), password,
            std::string(), form.get("message"), kPending, kSingleUse));
        if (_invitations->invitationAdd(invitation)) {
            reply = result(type, 1, std::string());
            addInvitationActivity(tr("Invited ") + invitee.getBaseUser() + tr(" to Group ") +
                                  group->getGroupName());
            // Delivers it now when the profile is on line; the invitation timer retries.
            _invitations->onTimer();
        }
    } catch (const std::exception&) {
        // Set again because reply may already say success when a later step throws.
        reply = result(type, 0, std::string());
    }
    sendSyncResponse(message, reply);
}

// The reverse sense of refusedPrivateInvite: true means go on, and false means the failure has
// been sent and the caller must return. It serves both the receiver's address and the reply
// address.
bool UserManager::acceptedInviteAddress(const Data::MessagePtr& message, const std::string& address)
{
    if (Util::isEmailID(address)) return true;
    logger().error(qualified("onInviteUserToGroup") + " : Bad Email Address");
    sendSyncResponse(message, result("inviteusertogroup", 0, std::string()));
    return false;
}

// The invitation is stored first, then its token is mailed, and a mail that fails takes the
// invitation out again.
void UserManager::onInviteUserToGroup(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onInviteUserToGroup")) return;
    const char* const type = "inviteusertogroup";
    const std::string password = Util::generateUUID().toString();
    try {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Body, form);
        const Data::GroupPtr group = _groups->groupGet(Poco::UUID(form.get("groupid")));
        if (!group) {
            sendSyncResponse(message, result(type, 0, std::string()));
            return;
        }
        if (refusedPrivateInvite(message, *group)) return;
        // The addresses are checked before anything is stored.
        const std::string email = sanitized(form.get("emailid"));
        if (!acceptedInviteAddress(message, email)) return;
        const std::string replyTo = sanitized(form.get("emailreplyto"));
        if (!acceptedInviteAddress(message, replyTo)) return;
        const std::string date = invitationNow();
        const std::string text = sanitized(form.get("message"));

        // The receiver's peer id arrives only with the acceptance: until then the invitee is
        // the profile itself.
        const Data::PeerID own = _profiles->getPeerID();
        const Data::InvitationPtr invitation(new Data::Invitation(
            date, group, own, own, email, password, std::string(), text, kSent, kSingleUse));
        // Stored before the mail goes out: if this fails, nobody receives a token whose password
        // this computer does not hold.
        if (!_invitations->invitationAdd(invitation)) {
            sendSyncResponse(message, result(type, 0, std::string()));
            return;
        }
        addInvitationActivity(tr("Invited ") + form.get("emailid") + tr(" to Group ") +
                              group->getGroupName());

        // Must keep the field order that tokenFields reads: group id, inviting peer, password,
        // group name. The name comes last because it may hold "~" itself, which the reader can
        // allow in the last field alone.
        const std::string token = form.get("groupid") + kTokenSeparator + own.toString() +
                                  kTokenSeparator + password + kTokenSeparator +
                                  group->getGroupName();
        const std::string inviter = own.getBaseUser();
        std::string error;
        if (_email->sendEmail(inviter, email, invitationMailSubject(inviter),
                              invitationMailBody(inviter, *group, text, token), replyTo, error)) {
            sendSyncResponse(message, result(type, 1, std::string()));
            return;
        }
        // Without this the sent list would show an invitation that never left. The mailer's error
        // text goes to the owner in the answer.
        _invitations->invitationRemove(invitation->getID().toString());
        sendSyncResponse(message, result(type, 0, error));
    } catch (const Poco::NotFoundException&) {
        // A missing field is answered without a log entry. This catch has to stand before the one
        // for Poco::Exception, the base class, which would otherwise take it.
        sendSyncResponse(message, result(type, 0, std::string()));
    } catch (const Poco::Exception& e) {
        // Reached among others by an unparsable group id, which the UUID constructor reports with
        // a syntax exception. The owner sees a plain failure, and the cause goes to the log.
        logger().error("Failed to send invitation. " + e.message());
        sendSyncResponse(message, result(type, 0, std::string()));
    }
}

}  // namespace System
}  // namespace Orvane
