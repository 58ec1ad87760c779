// InvitationManager: the invitation peer protocol, the owner's acceptance and the resending.

#include "orvane/profile/InvitationManager.h"

#include "GroupManagerSupport.h"
#include "orvane/dispatch/NotificationQueue.h"
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/message/Clock.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/ConfigDbSavepoint.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/util/Sanitizers.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>

#include <algorithm>

namespace Orvane {
namespace Data {

namespace {

namespace Support = GroupManagerSupport;

// Senders and handlers both put and look for the invitation fields in this row, so the name is
// part of the protocol between peers.
const char* const kInvitationRow = "INVITATION";

// The inviter's record goes from PENDING to SENT once the invitee confirms receipt. The invitee's
// record starts as INCOMING and becomes ACCEPTED when its owner agrees. PENDING and ACCEPTED still
// wait for an answer from the other peer, so these are the two that onTimer sends again.
const char* const kStatusPending = "PENDING";
const char* const kStatusSent = "SENT";
const char* const kStatusIncoming = "INCOMING";
const char* const kStatusAccepted = "ACCEPTED";
const char* const kTypeMultipleUse = "MULTIPLEUSE";
/// The accepted single-use invitations remembered (InvitationManager::_settled).
const std::size_t kSettledKept = 64;

Poco::Logger& invitationLogger() { return Support::logger(); }

void logInvitationAuthenticationFailure(const char* method)
{
    invitationLogger().error(std::string("Failed Authentication at ") + method);
}

// The handler frame: a logged-in profile (else silence), a message from the network (else the
// authentication line), then the body with its exceptions logged under the method's name.
template <typename Body>
void invitationHandler(const char* method, const MessagePtr& message, Body body)
{
    // The profile is fetched before authentication, and the body gets it as a reference, so the
    // handlers that use it need no null test of their own.
    ProfileManager* profiles = Support::loggedInProfile();
    if (!profiles) return;
    if (!Support::authenticated(message, AuthKey::AUTH_ROLE_ANONYMOUS, std::string())) {
        logInvitationAuthenticationFailure(method);
        return;
    }
    Support::guarded(method, [&] { body(*profiles); });
}

// The text of a field of the message's invitation row; throws when it is missing or no text.
std::string invitationText(const MessagePtr& message, const char* field)
{
    return (*message)[kInvitationRow][field].getString();
}

// The group picture of the message's invitation row. A picture of no bytes does not travel
// (the wire form skips a raw field of length 0), so a missing field is a group without one.
RawDataPtr invitationPicture(const MessagePtr& message)
{
    const VariantField* picture = (*message)[kInvitationRow].find("GROUPIMAGE");
    if (!picture || picture->isEmpty()) return RawDataPtr(new RawData(0));
    return picture->getRawData();
}

void addInvitationActivity(Activity::Level level, const std::string& text)
{
    // Without an activity manager the entry is dropped silently; the protocol step that reported
    // it goes on.
    ActivityManager* activities = ManagerOwner::get()->getActivityManager();
    if (activities)
        activities->activityAdd(
            ActivityPtr(new Activity(level, Activity::SOURCE_INVITATION, text)));
}

std::string invitationTranslation(const std::string& text)
{
    return Orvane::PoManager()->getTranslation(text);
}

void notifyInvitation(const std::string& text)
{
    Orvane::AppNotificationQueue()->insertItem("Orvane", text, "", false);
}

// The invitations of the group with that invite password, in the database's order.
std::vector<InvitationPtr> invitationsNamed(InvitationManager& manager, const Poco::UUID& groupID,
                                            const std::string& password)
{
    // The listing's result isn't checked, so a read that fails and fills nothing looks to the
    // callers like a group without matching invitations.
    std::vector<InvitationPtr> all;
    manager.invitationCollectionGetForGroup(all, groupID);
    std::vector<InvitationPtr> named;
    for (const InvitationPtr& invitation : all)
        if (invitation->getInvitePassword() == password) named.push_back(invitation);
    return named;
}

// The last of them that `wanted` takes; empty when none.
template <typename Wanted>
InvitationPtr lastInvitationOf(const std::vector<InvitationPtr>& invitations, Wanted wanted)
{
    // Later matches overwrite earlier ones: if the first and third of three invitations qualify,
    // the third is returned. The handlers use this because one group and password can have several
    // records.
    InvitationPtr found;
    for (const InvitationPtr& invitation : invitations)
        if (wanted(*invitation)) found = invitation;
    return found;
}

// Whether `sender` may use the inviter's record `invitation` to join. A record the inviter
// holds ("PENDING" or "SENT") is needed; a direct invitation admits only its invitee, while an
// e-mail invitation (whose invitee is the inviter itself, the real one being unknown) and a
// multiple-use one admit whoever knows the group id and the password.
bool admitsAcceptance(const Invitation& invitation, const PeerID& self, const PeerID& sender)
{
    // With this peer A and a SENT direct invitation for B, B is admitted and C is refused. If the
    // invitee is A itself, or the type is MULTIPLEUSE, C is admitted as well.
    const std::string& status = invitation.getInviteStatus();
    // INCOMING and ACCEPTED mark invitations that this peer received from someone else, so they
    // can't be used to let a third peer in.
    if (status != kStatusPending && status != kStatusSent) return false;
    return invitation.getInvitee() == self || invitation.getInviteType() == kTypeMultipleUse ||
           invitation.getInvitee() == sender;
}

std::string invitationDateNow()
{
    // Must stay in the format that Invitation::getDateTime() parses.
    return Poco::DateTimeFormatter::format(Poco::DateTime(Util::Clock::now()),
                                           Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// "GROUPINVITATION" for the invitation's invitee, wrapped for the network; null when there
// is no profile, no invitation or group, or no valid own identity.
MessagePtr wrappedInvitationMessage(const InvitationPtr& invitation)
{
    // The group is tested here because the lines below read its fields without further checks.
    if (!Support::loggedInProfile() || !invitation || !invitation->getGroup()) return MessagePtr();
    MessagePtr message = Support::networkMessage("GROUPINVITATION", invitation->getInvitee());
    if (!message) return MessagePtr();
    const GroupPtr& group = invitation->getGroup();
    VariantRow& row = (*message)[kInvitationRow];
    row["PASSWORD"] = invitation->getInvitePassword();
    row["GROUPID"] = group->getGroupID().toString();
    row["MESSAGE"] = invitation->getMessage();
    row["GROUPNAME"] = group->getGroupName();
    row["GROUPDESCRIPTION"] = group->getDescription();
    // The row always gets a picture object, of length 0 when the group has none;
    // invitationPicture() turns the field that then goes missing back into an empty picture on the
    // receiving side.
    row["GROUPIMAGE"] = group->getImage() ? group->getImage() : RawDataPtr(new RawData(0));
    row["GROUPTYPE"] = static_cast<int>(group->getGroupType());
    row["INVITINGPEER"] = invitation->getInvitingPeer().toString();
    // The invitee stores its copy under this same id and names it in GROUPINVITATIONOK, which is
    // how the inviter finds its own record again.
    row["INVITATIONID"] = invitation->getID().toString();
    // The message is returned wrapped but not yet posted, so that onTimer can keep it and post it
    // again without rebuilding it.
    return Util::MessageUtil::prepareNetworkMessage(message, AuthKey::AUTH_ROLE_ANONYMOUS,
                                                    std::string());
}

// "ACCEPTINVITATION" for the invitation's inviting peer, wrapped for the network; null as
// above.
MessagePtr wrappedAcceptInvitationMessage(const InvitationPtr& invitation)
{
    if (!Support::loggedInProfile() || !invitation || !invitation->getGroup()) return MessagePtr();
    MessagePtr message = Support::networkMessage("ACCEPTINVITATION", invitation->getInvitingPeer());
    if (!message) return MessagePtr();
    VariantRow& row = (*message)[kInvitationRow];
    // Password and group id are what travels here, not the invitation's id, so the inviter has to
    // search by these two and then decide with admitsAcceptance() whether the sender may use what
    // it finds.
    row["PASSWORD"] = invitation->getInvitePassword();
    row["GROUPID"] = invitation->getGroup()->getGroupID().toString();
    return Util::MessageUtil::prepareNetworkMessage(message, AuthKey::AUTH_ROLE_ANONYMOUS,
                                                    std::string());
}

}  // namespace

// -- senders ------------------------------------------------------------------------------------

void InvitationManager::sendInvitationMessage(const InvitationPtr& invitation)
{
    // A null from the builder means there is nothing to send and is passed over without a log line
    // here. The record keeps its status, so a PENDING one is tried again by a later timer pass.
    if (MessagePtr wrapped = wrappedInvitationMessage(invitation)) Support::post(wrapped);
}

// Confirms receipt to the inviter, for a newly stored invitation and for a repeated one alike.
// Just the id is needed, so unlike the other two senders this one doesn't ask for a group.
void InvitationManager::sendGroupInvitationOKMessage(const InvitationPtr& invitation)
{
    if (!Support::loggedInProfile() || !invitation) return;
    MessagePtr message =
        Support::networkMessage("GROUPINVITATIONOK", invitation->getInvitingPeer());
    if (!message) return;
    (*message)[kInvitationRow]["INVITATIONID"] = invitation->getID().toString();
    Support::send(message, AuthKey::AUTH_ROLE_ANONYMOUS, std::string());
}

void InvitationManager::sendAcceptInvitationMessage(const InvitationPtr& invitation)
{
    if (MessagePtr wrapped = wrappedAcceptInvitationMessage(invitation)) Support::post(wrapped);
}

// Refuses an acceptance by answering the peer that sent it.
void InvitationManager::sendInvitationFailMessage(const MessagePtr& acceptInvitation)
{
    if (!Support::loggedInProfile() || !acceptInvitation) return;
    MessagePtr message =
        Support::networkMessage("ACCEPTINVITATIONFAIL", acceptInvitation->getFromPeerID());
    if (!message) return;
    // Password and group id are echoed from the refused message, since the receiver looks up its
    // record by them. invitationText() throws if either is missing; onAcceptInvitationMessage has
    // already read both before it calls this.
    VariantRow& row = (*message)[kInvitationRow];
    row["PASSWORD"] = invitationText(acceptInvitation, "PASSWORD");
    row["GROUPID"] = invitationText(acceptInvitation, "GROUPID");
    Support::send(message, AuthKey::AUTH_ROLE_ANONYMOUS, std::string());
}

// -- the owner's acceptance and the resending ---------------------------------------------------

bool InvitationManager::invitationDirectAccept(const std::string& id)
{
    // Turns a received invitation into an ACCEPTED one and tells the inviter. True means that the
    // acceptance is recorded and its sending was attempted; joining the group happens later, in
    // onAcceptInvitationOKMessage.
    ProfileManager* profiles = Support::loggedInProfile();
    if (!profiles) return false;
    InvitationPtr invitation = invitationGet(id);
    if (!invitation) return false;
    GroupManager* groups = ManagerOwner::get()->getGroupManager();
    // An empty status text means that this peer isn't in the group; any other text stops the
    // acceptance and leaves the invitation as it was.
    if (!groups
             ->getPeerGroupMemberStatus(profiles->getPeerID(), invitation->getGroup()->getGroupID())
             .empty()) {
        invitationLogger().error("Already a member of this group, cannot accept invite");
        return false;
    }
    {
        // The removal and the insertion land together: a failed insertion keeps the record.
        Misc::ConfigDb::ScopedSavepoint savepoint(*profiles->getConfigDB());
        // The status is changed by deleting the record and adding it again under the same id. The
        // early returns leave before release(), so the savepoint takes the deletion back.
        if (!invitationRemove(id)) {
            invitationLogger().error("Failed to remove Invitation for Update");
            return false;
        }
        invitation->setInviteStatus(kStatusAccepted);
        // release() comes last in the condition, so it isn't reached when the insertion failed,
        // and its own failure also counts as a failed update.
        if (!invitationAdd(invitation) || !savepoint.release()) {
            invitationLogger().error("Failed to insert Invitation for Update!");
            return false;
        }
    }
    // Sent after the savepoint's block has closed, so the inviter doesn't hear of an acceptance
    // that wasn't recorded. If the message gets lost, the ACCEPTED record makes onTimer send it
    // again.
    sendAcceptInvitationMessage(invitation);
    return true;
}

// Resends what still waits for an answer: acceptances to inviting peers, and pending invitations
// to invitees. The wrapped messages of a complete pass are kept in _kept and posted again as long
// as the invitations and the own identity stay unchanged, which saves reading the database and
// wrapping again.
void InvitationManager::onTimer()
{
    ProfileManager* profiles = Support::loggedInProfile();
    if (!profiles) {
        _kept = KeptPass();  // nothing of a logged-out profile stays in memory
        return;
    }
    // Being offline skips the pass but leaves _kept alone, so it can serve again once the network
    // is back.
    if (!ManagerOwner::get()->getNetworkManager()->isOnline()) return;
    // Read before the invitations: a change in between only makes the next pass build anew.
    Misc::ConfigDb* db = profiles->getConfigDB();
    const Poco::UInt64 version = db ? db->invitationsVersion() : 0;
    const PeerID self = profiles->getPeerID();
    // Version 0 stands for "unknown", as when there is no database, and so doesn't count as a
    // match. The identity is compared too, because the kept messages were made for the profile
    // that was logged in then.
    if (version != 0 && version == _kept.invitationsVersion && self == _kept.self) {
        for (const MessagePtr& message : _kept.messages) Support::post(message);
        return;
    }
    // Cleared before the rebuild, so that a pass that ends without keeping its result leaves no
    // messages of an older state behind.
    _kept = KeptPass();
    // A pass that could not read, or whose making logs (no valid identity, an invitation
    // without peer or group), is made anew each time, so that it reads and logs each time.
    bool keep = version != 0 && self.isValid();
    std::vector<MessagePtr> sent;
    // Posts one message and notes whether the pass may be kept. A message that couldn't be built,
    // or one for an empty peer id, spoils the keeping; the latter is still posted.
    auto sendAndKeep = [&](const MessagePtr& wrapped, const PeerID& peer) {
        if (!wrapped || peer == PeerID()) keep = false;
        if (!wrapped) return;
        Support::post(wrapped);
        sent.push_back(wrapped);
    };
    // Each invitation read is let go once its message is made, so that the pass does not hold
    // every picture twice (read, and inside its message) until its end.
    std::vector<InvitationPtr> accepted;
    // A failed read rules out keeping this pass, but the pending invitations below are still
    // handled.
    if (!invitationCollectionGet(accepted, kStatusAccepted)) keep = false;
    for (InvitationPtr& invitation : accepted) {
        sendAndKeep(wrappedAcceptInvitationMessage(invitation), invitation->getInvitingPeer());
        // The loop variable is a reference, so this empties the vector's own slot and not a copy
        // of the pointer.
        invitation.reset();
    }
    std::vector<InvitationPtr> pending;
    if (!invitationCollectionGet(pending, kStatusPending)) keep = false;
    for (InvitationPtr& invitation : pending) {
        sendAndKeep(wrappedInvitationMessage(invitation), invitation->getInvitee());
        invitation.reset();
    }
    if (!keep) return;
    // The version read at the start is stored, not the current one. If it was 7 and an invitation
    // changed during the pass, making it 8, the next pass compares 8 with 7 and builds anew.
    _kept.invitationsVersion = version;
    _kept.self = self;
    _kept.messages = std::move(sent);
}

// Runs a pass at once when the network comes up, so that waiting messages don't depend on the next
// timer tick.
void InvitationManager::processNetworkOnline()
{
    if (Support::loggedInProfile()) onTimer();
}

// Sends the waiting messages for one peer as soon as it connects. It reads the database directly
// and neither uses nor changes _kept, so a later timer pass may send the same messages again; the
// handlers cope with such repeats.
void InvitationManager::processPeerConnect(const PeerID& peerID)
{
    if (!Support::loggedInProfile()) return;
    std::vector<InvitationPtr> pending;
    // Here the peer is the invitee: these are our own invitations that it hasn't confirmed yet.
    invitationCollectionGet(pending, peerID, kStatusPending, false);
    for (const InvitationPtr& invitation : pending) sendInvitationMessage(invitation);
    std::vector<InvitationPtr> accepted;
    // Here the peer is the inviter: these are its invitations that we accepted and that it hasn't
    // answered yet.
    invitationCollectionGet(accepted, peerID, kStatusAccepted, true);
    for (const InvitationPtr& invitation : accepted) sendAcceptInvitationMessage(invitation);
}

// -- delivery -----------------------------------------------------------------------------------

void InvitationManager::onGroupInvitationMessage(MessagePtr& message)
{
    static const char* const Method = "Orvane::Data::InvitationManager::onGroupInvitationMessage";
    invitationHandler(Method, message, [&](ProfileManager& profiles) {
        const PeerID sender = message->getFromPeerID();
        // An invitation is only ever filed under the name of the peer that sent it.
        const PeerID invitingPeer(invitationText(message, "INVITINGPEER"));
        if (invitingPeer != sender) {
            logInvitationAuthenticationFailure(Method);
            return;
        }
        const std::string id = invitationText(message, "INVITATIONID");
        // Repeats are expected, since the inviter resends a PENDING invitation until our OK
        // reaches it. The stored record is kept, whatever its status by now, and just the OK is
        // sent again; without it the inviter would go on resending.
        if (InvitationPtr stored = invitationGet(id)) {
            // An id already used by another inviter's invitation gets no OK, so the sender doesn't
            // learn from a confirmation that it exists.
            if (stored->getInvitingPeer() != sender) {
                logInvitationAuthenticationFailure(Method);
                return;
            }
            invitationLogger().warning("Invitation already exists. Sending OK");
            sendGroupInvitationOKMessage(stored);
            return;
        }
        GroupPtr group(new Group());
        group->setGroupID(Poco::UUID(invitationText(message, "GROUPID")));
        // Name, description and message come from another peer and end up on the owner's screen,
        // so they are sanitized before they are stored.
        group->setGroupName(Util::sanitizeString(invitationText(message, "GROUPNAME"), true));
        group->setDescription(
            Util::sanitizeString(invitationText(message, "GROUPDESCRIPTION"), true));
        group->setImage(invitationPicture(message));
        group->setGroupType(
            static_cast<Group::GroupType>((*message)[kInvitationRow]["GROUPTYPE"].getInt()));
        // The id is the inviter's, while the date is the local time of arrival. The invitee is
        // this profile, whatever the message says; the two e-mail addresses and the type stay
        // empty because the message carries none.
        InvitationPtr invitation(new Invitation(
            Poco::UUID(id), invitationDateNow(), group, invitingPeer, profiles.getPeerID(), "",
            invitationText(message, "PASSWORD"), "",
            Util::sanitizeString(invitationText(message, "MESSAGE"), true), kStatusIncoming, ""));
        // No OK goes out when storing fails, so the inviter's record stays PENDING and the
        // invitation comes again.
        if (!invitationAdd(invitation)) {
            invitationLogger().error("Error Adding Invitation!");
            return;
        }
        sendGroupInvitationOKMessage(invitation);
        const std::string text = invitationTranslation("New Group Invitation from ") +
                                 Util::sanitizeString(invitingPeer.getBaseUser(), true);
        addInvitationActivity(Activity::LEVEL_INFO, text);
        notifyInvitation(text);
    });
}

// Inviter's side: the invitee has the invitation, so the record goes from PENDING to SENT and
// onTimer stops resending it. A SENT record still admits the invitee's acceptance.
void InvitationManager::onGroupInvitationOKMessage(MessagePtr& message)
{
    static const char* const Method = "Orvane::Data::InvitationManager::onGroupInvitationOKMessage";
    invitationHandler(Method, message, [&](ProfileManager& profiles) {
        const std::string id = invitationText(message, "INVITATIONID");
        InvitationPtr invitation = invitationGet(id);
        if (!invitation) {
            const PeerID sender = message->getFromPeerID();
            // An acceptance can overtake this confirmation and remove the single-use record first.
            // _settled remembers such cases by id and invitee, so a late OK is logged as a trace
            // and not as an error; either way nothing changes.
            const bool settled = std::any_of(_settled.begin(), _settled.end(),
                                             [&](const Settled& entry) {
                return entry.id == id && entry.invitee == sender;
            });
            if (settled)
                invitationLogger().trace("Invitation OK for " + id + " after its acceptance");
            else
                invitationLogger().error(
                    "Invitation doesn't exist for GROUP Invitation OK. Ignoring!");
            return;
        }
        // Only the invitee can confirm that the invitation reached it.
        if (invitation->getInvitee() != message->getFromPeerID()) {
            logInvitationAuthenticationFailure(Method);
            return;
        }
        // Same remove-and-add update as in invitationDirectAccept: if a step fails, the savepoint
        // restores the PENDING record, and the invitation is sent again later.
        Misc::ConfigDb::ScopedSavepoint savepoint(*profiles.getConfigDB());
        if (!invitationRemove(id)) {
            invitationLogger().error("Failed to remove Invitation for Update");
            return;
        }
        invitation->setInviteStatus(kStatusSent);
        if (!invitationAdd(invitation) || !savepoint.release())
            invitationLogger().error("Failed to insert Invitation for Update!");
    });
}

// -- acceptance ---------------------------------------------------------------------------------

void InvitationManager::onAcceptInvitationMessage(MessagePtr& message)
{
    static const char* const Method = "Orvane::Data::InvitationManager::onAcceptInvitationMessage";
    invitationHandler(Method, message, [&](ProfileManager& profiles) {
        const PeerID sender = message->getFromPeerID();
        const PeerID self = profiles.getPeerID();
        const std::string password = invitationText(message, "PASSWORD");
        const std::string groupText = invitationText(message, "GROUPID");
        // Text that is no UUID makes this constructor throw, which ends the handler with a log
        // line and no answer. The original text is kept beside it to be sent back as received.
        const Poco::UUID groupID(groupText);
        InvitationPtr invitation = lastInvitationOf(invitationsNamed(*this, groupID, password),
                                                    [&](const Invitation& candidate) {
            return admitsAcceptance(candidate, self, sender);
        });
        if (!invitation) {
            // The invitee resends its acceptance until it is answered, so a second one may arrive
            // after the first has used up the record. The group is compared in the form toString()
            // gives, the same form in which the entry was stored, so a different spelling of the
            // UUID still matches.
            const bool settled = std::any_of(_settled.begin(), _settled.end(),
                                             [&](const Settled& entry) {
                return entry.invitee == sender && entry.group == groupID.toString() &&
                       entry.password == password;
            });
            const std::string line = "Sent ACCEPTINVITATIONFAIL, cannot find Invitation!";
            if (settled)
                invitationLogger().trace(line + " It was accepted by " + sender.toString() +
                                         " already.");
            else
                invitationLogger().error(line);
            // The refusal goes out in both cases, settled or not; only the log level differs. An
            // invitee that has already processed our OK finds no record for the refusal and
            // ignores it.
            sendInvitationFailMessage(message);
            return;
        }
        // Created before anything is changed: if no answer can be made, the invitation stays
        // usable for the next acceptance.
        MessagePtr answer = Support::networkMessage("ACCEPTINVITATIONOK", sender);
        if (!answer) return;
        GroupManager* groups = ManagerOwner::get()->getGroupManager();
        // The group is taken from the group manager, not from the invitation, so the answer
        // carries its present name, picture and passwords.
        GroupPtr group = groups->groupGet(groupID);
        if (!group) {
            invitationLogger().error(
                "Sent ACCEPTINVITATIONFAIL, cannot find Group for invitation!");
            sendInvitationFailMessage(message);
            return;
        }
        const bool isPrivate = group->getGroupType() == Group::GROUP_PRIVATE;
        const std::string ownStatus = groups->getPeerGroupMemberStatus(self, groupID);
        // For a private group the inviter must own it; the invitee makes the matching check on
        // GROUPMEMBERSTATUS. Groups of other types get past this point with whatever status we
        // have.
        if (isPrivate && ownStatus != GroupManager::kOwnerStatus) {
            invitationLogger().error("Sent ACCEPTINVITATIONFAIL, cannot accept this invite as we "
                                     "are not the owner for group!");
            sendInvitationFailMessage(message);
            return;
        }
        VariantRow& row = (*answer)[kInvitationRow];
        row["PASSWORD"] = password;
        row["GROUPNAME"] = Util::sanitizeString(group->getGroupName(), true);
        row["GROUPDESCRIPTION"] = Util::sanitizeString(group->getDescription(), true);
        row["GROUPIMAGE"] = group->getImage() ? group->getImage() : RawDataPtr(new RawData(0));
        row["GROUPPASSWORD"] = group->getPassword();
        row["GROUPID"] = groupText;
        row["GROUPTYPE"] = static_cast<int>(group->getGroupType());
        row["GROUPMEMBERSTATUS"] = ownStatus;
        // In a private group the master password is generated for this sender, so its id must be
        // the one that passed the checks above. For other groups the field repeats the group
        // password.
        row["MASTERPASSWORD"] = isPrivate ? group->generateMasterPassword(sender)
                                          : group->getPassword();
        // Sent before the record is removed, so an exception while sending leaves the invitation
        // in place for the invitee's next attempt.
        Support::send(answer, AuthKey::AUTH_ROLE_ANONYMOUS, std::string());

        // A multiple-use invitation stays for further peers. Others are deleted and remembered in
        // _settled, and only after the deletion succeeded, so an entry there means that the record
        // is really gone.
        if (invitation->getInviteType() != kTypeMultipleUse) {
            if (invitationRemove(invitation->getID().toString())) {
                _settled.push_back(
                    Settled{invitation->getID().toString(), sender, groupID.toString(), password});
                // Keeps the list bounded: the 65th entry pushes out the oldest. Late messages for
                // a forgotten entry are handled the same way but logged as errors.
                if (_settled.size() > kSettledKept) _settled.pop_front();
            } else {
                invitationLogger().error("Error Removing Accepted Invitation!");
            }
        }
        // A sender that already belongs to the group still got its OK above, so it can finish
        // joining; it just isn't added a second time.
        if (!groups->getPeerGroupMemberStatus(sender, groupID).empty()) {
            invitationLogger().error("Peer already member of group, not adding to group!");
            return;
        }
        if (!groups->addPeerToGroup(sender, group, GroupManager::kMemberStatus))
            invitationLogger().error("Error Adding Peer to Group");
        addInvitationActivity(Activity::LEVEL_INFO, sender.getBaseUser() +
                                                        " accepted invite to group " +
                                                        group->getGroupName());
    });
}

// Invitee's side: the inviter has agreed and sent the group. Removes the ACCEPTED record, stores
// the group with this peer as a member, adds the inviter to it and confirms with
// ACCEPTINVITATIONOKOK.
void InvitationManager::onAcceptInvitationOKMessage(MessagePtr& message)
{
    static const char* const Method =
        "Orvane::Data::InvitationManager::onAcceptInvitationOKMessage";
    invitationHandler(Method, message, [&](ProfileManager&) {
        const PeerID sender = message->getFromPeerID();
        const std::string groupText = invitationText(message, "GROUPID");
        const Poco::UUID groupID(groupText);
        // Only an invitation the owner accepted here answers; an inviter cannot make this
        // computer join a group whose invitation it has merely received.
        InvitationPtr invitation =
            lastInvitationOf(invitationsNamed(*this, groupID, invitationText(message, "PASSWORD")),
                             [](const Invitation& candidate) {
            return candidate.getInviteStatus() == kStatusAccepted;
            });
        if (!invitation) {
            invitationLogger().error("Unknown Invitation in AcceptInvitationOK. Ignoring Message!");
            return;
        }
        if (invitation->getInvitingPeer() != sender) {
            logInvitationAuthenticationFailure(Method);
            return;
        }
        // Removed before the group is stored, so a repeated OK finds no ACCEPTED record and stops
        // above.
        if (!invitationRemove(invitation->getID().toString()))
            invitationLogger().error("Error Removing Accepted Invitation!");

        VariantRow& row = (*message)[kInvitationRow];
        const std::string receivedName = row["GROUPNAME"].getString();
        const std::string name = Util::sanitizeString(receivedName, true);
        const Group::GroupType type = static_cast<Group::GroupType>(row["GROUPTYPE"].getInt());
        // Built from the message, not from the group stored with the invitation: the passwords
        // arrive only now, and name, picture or type may have changed since the invitation was
        // sent.
        GroupPtr group(new Group(groupID, name,
                                 Util::sanitizeString(row["GROUPDESCRIPTION"].getString(), true),
                                 row["GROUPPASSWORD"].getString(), invitationPicture(message), "",
                                 type, "", "", row["MASTERPASSWORD"].getString()));
        GroupManager* groups = ManagerOwner::get()->getGroupManager();
        if (!groups->groupAdd(group, GroupManager::kMemberStatus)) {
            invitationLogger().error("Error Adding New Group");
            return;
        }
        // Read back so that the inviter is added to the group as the manager holds it, not to the
        // temporary object made from the message.
        GroupPtr stored = groups->groupGet(groupID);
        if (!stored) {
            invitationLogger().error("Error Adding New Group");
            return;
        }
        // The field is optional. Without it the inviter isn't entered as a member or looked up,
        // but the group has been joined and the confirmation below still goes out.
        if (row.hasField("GROUPMEMBERSTATUS")) {
            const std::string status = row["GROUPMEMBERSTATUS"].getString();
            // The status comes from the other peer, so only the two known values are accepted.
            // Anything else, an empty text included, ends the handler before the confirmation,
            // though the group added above stays.
            if (status != GroupManager::kMemberStatus && status != GroupManager::kOwnerStatus) {
                invitationLogger().error("Bad Member Status for acceptInvitation");
                return;
            }
            if (type == Group::GROUP_PRIVATE && status != GroupManager::kOwnerStatus) {
                invitationLogger().error("Incorrect member status for Private Group Invite");
                return;
            }
            if (!groups->addPeerToGroup(sender, stored, status)) {
                invitationLogger().error("Error Adding Invitee to Group");
                return;
            }
            ManagerOwner::get()->getPeerManager()->processPeerLookupOnline(sender, false, false);
        }
        MessagePtr confirmation = Support::networkMessage("ACCEPTINVITATIONOKOK", sender);
        if (!confirmation) return;
        (*confirmation)[kInvitationRow]["GROUPID"] = groupText;
        (*confirmation)[kInvitationRow]["GROUPNAME"] = name;
        // Sent under the group's role, unlike the earlier steps, which run as anonymous. It
        // therefore has to come after groupAdd(), and its authentication shows the inviter that
        // the credentials arrived.
        Support::send(confirmation, AuthKey::AUTH_ROLE_GROUP, groupText);
        addInvitationActivity(Activity::LEVEL_INFO, invitationTranslation("Joined Group ") + name);
        notifyInvitation("Joined group " + receivedName);
    });
}

// Inviter's side, last step: the new member has joined. Announces it with an event, greets the
// member and, as owner of a private group, sends group hellos to its members.
void InvitationManager::onAcceptInvitationOKOKMessage(MessagePtr& message)
{
    static const char* const Method =
        "Orvane::Data::InvitationManager::onAcceptInvitationOKOKMessage";
    ProfileManager* profiles = Support::loggedInProfile();
    if (!profiles) return;
    // invitationHandler() can't be used here, because it authenticates as anonymous before the
    // body runs. This message needs the group's role, and the group id has to be read from it
    // first, so the reading is already inside the guard.
    Support::guarded(Method, [&] {
        const PeerID sender = message->getFromPeerID();
        const std::string groupText = invitationText(message, "GROUPID");
        const Poco::UUID groupID(groupText);
        // The new member speaks with the group's credentials it has just received.
        if (!Support::authenticated(message, AuthKey::AUTH_ROLE_GROUP, groupID.toString())) {
            logInvitationAuthenticationFailure(Method);
            return;
        }
        GroupManager* groups = ManagerOwner::get()->getGroupManager();
        GroupPtr group = groups->groupGet(groupID);
        if (!group) {
            invitationLogger().error("Cannot find Group for InvitationOKOK!");
            return;
        }
        MessagePtr event = Util::MessageUtil::createNewEventMessage("INVITATION_ACCEPTED");
        VariantRow& details = (*event)["UserManager"];
        VariantRow& row = (*message)[kInvitationRow];
        details["GroupID"] = groupText;
        // The name is for the event alone; the group itself was found by its id, so a missing name
        // does no more than show "Unknown".
        details["GroupAdded"] = row.hasField("GROUPNAME") ? row["GROUPNAME"].getString()
                                                          : std::string("Unknown");
        details["PeerAdded"] = sender.toString();
        Support::post(event);

        PeerManager* peers = ManagerOwner::get()->getPeerManager();
        peers->sendHello(sender);
        const PeerID self = profiles->getPeerID();
        // Ends here for other group types and for members who aren't the owner; the hello to the
        // new member has been sent in either case.
        if (group->getGroupType() != Group::GROUP_PRIVATE ||
            groups->getPeerGroupMemberStatus(self, groupID) != GroupManager::kOwnerStatus)
            return;
        std::vector<PeerPtr> members;
        peers->peerCollectionGet(members, groupID, -1, -1);
        // Our own entry is skipped, since a hello to ourselves serves no purpose.
        for (const PeerPtr& member : members) {
            if (member->getPeerID() != self)
                groups->sendGroupHelloMessage(member->getPeerID(), groupID);
        }
    });
}

// Invitee's side: the inviter has refused the acceptance, so the invitation is deleted, which also
// stops onTimer from resending the acceptance, and the owner is told.
void InvitationManager::onAcceptInvitationFailMessage(MessagePtr& message)
{
    static const char* const Method =
        "Orvane::Data::InvitationManager::onAcceptInvitationFailMessage";
    invitationHandler(Method, message, [&](ProfileManager&) {
        const std::vector<InvitationPtr> named =
            invitationsNamed(*this, Poco::UUID(invitationText(message, "GROUPID")),
                             invitationText(message, "PASSWORD"));
        // The refusal of an acceptance that went twice comes once the first was answered, and
        // the invitation is gone: it has nothing left to remove.
        if (named.empty()) {
            invitationLogger().trace(
                "Unknown Invitation in AcceptInvitationFail. Ignoring Message!");
            return;
        }
        invitationLogger().error("AcceptInvitaitionFail. Removing Invite!");
        // Only the inviting peer can revoke its invitation.
        const PeerID sender = message->getFromPeerID();
        // Having records for this group and password isn't enough. If peers B and C both invited
        // us with the same pair, a refusal from B removes B's invitation and leaves C's; a refusal
        // from D removes nothing and is logged as an authentication failure.
        InvitationPtr invitation = lastInvitationOf(named, [&](const Invitation& candidate) {
            return candidate.getInvitingPeer() == sender;
        });
        if (!invitation) {
            logInvitationAuthenticationFailure(Method);
            return;
        }
        if (!invitationRemove(invitation->getID().toString()))
            invitationLogger().error("Error Removing Accepted Invitation!");
        // The record is gone from the database, but the pointer still holds the object, so the
        // group name can be read for the message.
        addInvitationActivity(Activity::LEVEL_WARNING,
                              invitationTranslation("Unable to join group ") +
                                  invitation->getGroup()->getGroupName() +
                                  invitationTranslation(" invitation was revoked"));
    });
}

}  // namespace Data
}  // namespace Orvane
