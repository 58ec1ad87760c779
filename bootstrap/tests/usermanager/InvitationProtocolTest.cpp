// The invitation protocol between nodes in one process: delivery, the owner's acceptance, the
// acceptance exchange, what is resent, and what a peer that is not the one named is refused.

#include "TwoNodeHarness.h"
#include "orvane/dispatch/NotificationQueue.h"
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/Invitation.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/util/Sanitizers.h"
#include "support/LogTap.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// Plays invitation exchanges between nodes of one process and compares, after a message or a whole
// run, what each side has sent, stored, logged and shown. A test adds nodes to a TwoNodeHarness,
// stores invitation records directly, calls a node's manager inside net.as, and then moves the
// wire with step for one message or run for the rest. The inviter's record goes from PENDING to
// SENT and the invitee's from INCOMING to ACCEPTED; the finished exchange removes both, except a
// multiple-use record at the inviter. Sent messages, events, activities and notifications pile up
// until a helper empties them, so tests drain them before the step whose effect they count.
typedef std::vector<std::string> InviteTexts;
typedef std::set<std::string> InviteMembers;

// Markup, quotes and an ampersand are there so that cleaning shows: received names are compared
// with Util::sanitizeString of this text, and a receiver that kept the raw text would not match.
const std::string kInviteName = "Team <b>\"Alpha\"</b>";
const std::string kInviteDescription = "We <i>share</i> & 'talk'";

// Gives the form in which net.members lists a member: the whole peer id, a space and the status
// letter, "O" for the owner and "M" for a member. Both sides of a comparison must use it, as the
// sets hold plain text.
std::string inviteMember(const Node& node, const std::string& status)
{
    return node.id.toString() + " " + status;
}

bool inviteContains(const InviteTexts& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

/// A peer message as the transport hands it to `to`.
Data::MessagePtr invitePeerMessage(
    const Node& from, const Node& to, const std::string& operation,
    Data::AuthKey::AuthRole role = Data::AuthKey::AUTH_ROLE_ANONYMOUS,
    const std::string& context = std::string())
{
    Data::MessagePtr message = Util::MessageUtil::createNewMessage("UserManager", operation);
    message->setFromService("UserManager");
    message->setFromPeerID(from.id);
    message->setToPeerID(to.id);
    // The key says how the sender was identified: over the network, remote, and anonymous unless
    // the caller asks for more. Only the test of ACCEPTINVITATIONOKOK passes a group role, with a
    // group's id as the context.
    message->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_NETWORK, role,
                                      Data::AuthKey::AUTH_LOCATION_REMOTE, context));
    return message;
}

/// Takes every queued desktop notification's text.
InviteTexts takeInviteNotifications()
{
    InviteTexts texts;
    std::string title, message, link;
    // The queue belongs to the process and not to a node, so a text taken here cannot be put down
    // to one node by its origin. The loop runs until the queue has nothing left, which gives the
    // next call a fresh start.
    while (Orvane::AppNotificationQueue()->getNextItem(title, message, link)) {
        EXPECT_EQ("Orvane", title);
        texts.push_back(message);
    }
    return texts;
}

/// The operations the node sent, forgetting them, without the peer greetings that the peer
/// manager adds.
InviteTexts inviteSentBy(Node& node)
{
    InviteTexts seen;
    // Entries read "OPERATION receiver", and the comparison covers the nine characters of
    // "PEERHELLO". So "PEERHELLO south" is left out, while "GROUPHELLO south" differs at the first
    // character and stays.
    for (const std::string& s : TwoNodeHarness::takeSent(node))
        if (s.compare(0, 9, "PEERHELLO") != 0) seen.push_back(s);
    return seen;
}

/// What a sent wrapper puts on the wire: its routing fields and the inner message's bytes,
/// with the inner sequence number (which every message made takes afresh from the process
/// counter) blanked out.
std::string inviteWireForm(const Data::MessagePtr& wrapper)
{
    // The inner message is parsed from the same bytes that are copied below, so the version's
    // length and the sequence number come from the message itself and need not be assumed.
    const Data::Message inner(wrapper->getRawData(), wrapper->getRawDataLen());
    std::string bytes(reinterpret_cast<const char*>(wrapper->getRawData()),
                      static_cast<std::size_t>(wrapper->getRawDataLen()));
    // The header begins with the eye-catcher, the version text (length, characters, NUL) and
    // the flags.
    const std::size_t seqAt = 4 + 4 + inner.getVersion().size() + 1 + 4;
    Poco::UInt32 seq = 0;
    // Copied instead of read through a pointer, because the offset depends on the version's length
    // and need not be aligned. The comparison that follows proves the offset: if the header's
    // layout changed, it would fail here instead of other bytes being blanked unnoticed.
    std::memcpy(&seq, bytes.data() + seqAt, sizeof seq);
    EXPECT_EQ(inner.getSeqNumber(), seq);
    // Four bytes replace four bytes, so the rest keeps its place and two messages that differ only
    // in their number give the same text.
    bytes.replace(seqAt, sizeof seq, sizeof seq, '\0');
    // The wrapper repeats the inner number in this row. It is checked here but left out of the
    // returned text, since it would make two otherwise equal messages differ.
    Data::VariantRow& row = (*wrapper)["BootAuthentication"];
    EXPECT_EQ(inner.getSeqNumber(), row["SEQNUM"].getUInt32());
    return wrapper->getToService() + "|" + wrapper->getOperation() + "|" +
           wrapper->getFromService() + "|" + wrapper->getFromPeerID().toString() + "|" +
           wrapper->getToPeerID().toString() + "|" + row["AuthRole"].getString() + "|" +
           row["EncryptionContext"].getString() + "|" + row["TOSERVICE"].getString() + "|" +
           row["OPERATION"].getString() + "|" + bytes;
}

/// The group picture an inner "GROUPINVITATION" carries.
std::string invitePicture(const Data::MessagePtr& wrapper)
{
    Data::Message inner(wrapper->getRawData(), wrapper->getRawDataLen());
    const Data::VariantField* picture = inner["INVITATION"].find("GROUPIMAGE");
    // A missing field and an empty one both give an empty string, so a caller cannot tell them
    // apart by the result.
    if (!picture || picture->isEmpty()) return std::string();
    const Data::RawDataPtr& raw = picture->getRawData();
    // The length is given explicitly because a picture may hold NUL bytes, at which a string built
    // from the pointer alone would end.
    return std::string(reinterpret_cast<const char*>(raw->getRawData()),
                       static_cast<std::size_t>(raw->getTotalBytes()));
}

// Counterpart of invitePicture: the size travels with the bytes, so the NULs that end the test
// pictures are part of the data.
Data::RawDataPtr invitePictureBytes(const std::string& bytes)
{
    return Data::RawDataPtr(new Data::RawData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size(), true));
}

/// How many "INVITATION_ACCEPTED" events the node raised.
std::size_t acceptedEvents(const Node& node)
{
    // Only counts and leaves node.events as it is, so a test that wants the events of one step
    // must clear them beforehand.
    std::size_t count = 0;
    for (const Data::MessagePtr& m : node.events)
        if ((*m)["EventNotifierService"]["EventName"].getString() == "INVITATION_ACCEPTED") ++count;
    return count;
}

/// Notifications shown in full; each test builds its own nodes.
class InvitationTestBase : public ::testing::Test {
protected:
    // Runs before the members of a derived fixture exist, so the queue is in order before the
    // first node is made.
    InvitationTestBase()
    {
        Orvane::AppNotificationQueue()->embeddedMode(false);
        // Throws away what an earlier test in this process may have left in the shared queue; the
        // tests compare complete lists and would trip over a foreign text.
        takeInviteNotifications();
    }
    // Puts the shutdown request back to false, so that it does not carry over to the next test. As
    // a base destructor it runs after the derived fixture's harness and its nodes are gone.
    ~InvitationTestBase() override { Orvane::RequestApplicationShutdown(false); }
};

/// Tables of scenarios, each case on nodes of its own.
class InvitationExchangeTest : public InvitationTestBase {};

// Adds one network and one log tap that last for the whole test. The nodes are the test's own
// business, so each test chooses how many there are, what they are called and which of them go
// online.
class InvitationProtocolTest : public InvitationTestBase {
protected:
    // Every use of the returned manager here lies inside net.as for the same node; keep to that
    // when adding calls.
    Data::InvitationManager& invitations(Node& node)
    {
        return *node.service->getInvitationManager();
    }

    /// A group of `owner`, named with characters that must be cleaned.
    Data::GroupPtr group(Node& owner, Data::Group::GroupType type)
    {
        // Declared outside the callback because net.as hands nothing back; the lambda fills it by
        // reference.
        Data::GroupPtr made;
        net.as(owner, [&] {
            made.reset(new Data::Group(kInviteName, kInviteDescription,
                                       Data::RawDataPtr(new Data::RawData(0)), type));
            // Adding the group with the owner status makes `owner` its first member, which is why
            // net.members later lists it with "O".
            EXPECT_TRUE(owner.groups().groupAdd(made, Data::GroupManager::kOwnerStatus));
        });
        // Drops whatever events the creation raised, so that a test counting events afterwards
        // sees only those of the exchange.
        TwoNodeHarness::takeEvents(owner);
        return made;
    }

    /// Stores an invitation at `holder` for the group, as the inviting commands (at the
    /// inviter) or the acceptance of a pasted token (at the invitee) leave it.
    Data::InvitationPtr store(Node& holder, const Data::GroupPtr& group, const Node& inviting,
                              const Node& invitee, const std::string& status,
                              const std::string& type, const std::string& password = "secret-1")
    {
        // The record gets a group object of its own, so a test can change the invitation's group
        // without touching the owner's. The group password is not copied: an invitee learns it
        // only from ACCEPTINVITATIONOK.
        Data::GroupPtr copy(new Data::Group());
        copy->setGroupID(group->getGroupID());
        copy->setGroupName(group->getGroupName());
        copy->setDescription(group->getDescription());
        copy->setImage(group->getImage());
        copy->setGroupType(group->getGroupType());
        // No id is passed in. Records that a test stores separately at the inviter and at the
        // invitee are therefore matched by the invitation password together with the group's id,
        // so `password` must be the same on both sides.
        Data::InvitationPtr made(new Data::Invitation("2026-12-14 09:00:00", copy, inviting.id,
                                                      invitee.id, "", password, "",
                                                      "Come <b>in</b>", status, type));
        net.as(holder, [&] { EXPECT_TRUE(invitations(holder).invitationAdd(made)); });
        return made;
    }

    /// A private group of `north` to which `south` has a pending single-use invitation, both
    /// of them online.
    Data::GroupPtr pendingInvitation(Node& north, Node& south)
    {
        // The record is stored first and the nodes go online afterwards. Going online sends no
        // invitation by itself in this harness; the first one leaves when a test calls onTimer or
        // processPeerConnect.
        Data::GroupPtr team = group(north, Data::Group::GROUP_PRIVATE);
        store(north, team, north, south, "PENDING", "SINGLEUSE");
        net.goOnline(north);
        net.goOnline(south);
        return team;
    }

    /// `node` accepts the one invitation it holds as received.
    void acceptIncoming(Node& node)
    {
        std::vector<Data::InvitationPtr> incoming;
        node.db().invitationCollectionGet(incoming, "INCOMING");
        // Guards the access to incoming[0]. A failed assertion leaves only this helper, so callers
        // wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(1u, incoming.size());
        net.as(node,
               [&] { invitations(node).invitationDirectAccept(incoming[0]->getID().toString()); });
    }

    /// The node's invitations as "status type", in table order.
    InviteTexts statuses(Node& node)
    {
        // Reads the node's database directly, so it shows what is stored at this moment and not
        // what a manager may hold in memory.
        std::vector<Data::InvitationPtr> all;
        node.db().invitationCollectionGet(all, "");
        InviteTexts seen;
        // The separating space is there even when a record has no type, which is why the expected
        // texts for an invitee read "INCOMING " and "ACCEPTED " with a blank at the end.
        for (const Data::InvitationPtr& i : all)
            seen.push_back(i->getInviteStatus() + " " + i->getInviteType());
        return seen;
    }

    /// The node's invitation activities as "level source text", forgetting every activity.
    InviteTexts takeActivities(Node& node)
    {
        InviteTexts seen;
        net.as(node, [&] {
            std::vector<Data::ActivityPtr> all;
            node.service->getActivityManager()->activityCollectionGet(all);
            // The source is printed although the filter has already fixed it, so the expected
            // texts pin its number too: "2 9 New Group Invitation from north" is level 2 from
            // SOURCE_INVITATION, which is 9.
            for (const Data::ActivityPtr& a : all)
                if (a->getSource() == Data::Activity::SOURCE_INVITATION)
                    seen.push_back(std::to_string(a->getLevel()) + " " +
                                   std::to_string(a->getSource()) + " " + a->getMessage());
            // Deleting in the same call as reading means that the next call returns only what
            // later steps have added.
            node.service->getActivityManager()->activityDeleteAll();
        });
        return seen;
    }

    static InviteTexts sentBy(Node& node) { return inviteSentBy(node); }

    /// Delivers the wire's messages, each through the receiver's command table.
    void deliverAll() { net.run(); }

    /// Delivers what is on the wire before the first message of `operation`.
    void deliverUpTo(const std::string& operation)
    {
        while (!net.wire().empty() && net.wire().front().operation != operation) net.step();
        // The loop also ends when the wire runs empty, and this turns a message that did not come
        // into a failure that names it. The message found is still undelivered, so the caller's
        // next step is the one that delivers it.
        ASSERT_FALSE(net.wire().empty()) << operation;
    }

    // Searches everything logged since the fixture was built, so a line from an earlier step
    // counts as well. Tests that need the lines of one case alone make a LogTap of their own.
    bool logged(const std::string& text) { return hasLine(log.lines(), text); }

    // Asks for one node's own view. During an exchange the views differ: the inviter already
    // answers "M" for the invitee while the invitee has not stored the group yet.
    std::string status(Node& node, const Node& member, const Poco::UUID& id)
    {
        std::string found;
        net.as(node, [&] { found = node.groups().getPeerGroupMemberStatus(member.id, id); });
        return found;
    }

    // Declared before the tap, so the tap is built after the harness and taken down before it;
    // what the nodes do while being destroyed is not captured by it.
    TwoNodeHarness net;
    LogTap log{"UserManager"};
};

// The whole road of a direct invitation to a private group whose owner has another member.
TEST_F(InvitationProtocolTest, ADirectInvitationMakesTheInviteeAMemberOnBothNodes)
{
    // The part after the tilde names the computer. Sent messages are listed under the whole name,
    // as in "GROUPINVITATION south~laptop", whereas activities and notifications show only "north"
    // or "south".
    Node& north = net.add("north~desk");
    Node& south = net.add("south~laptop");
    Node& east = net.add("east");
    Data::GroupPtr team = group(north, Data::Group::GROUP_PRIVATE);
    const Poco::UUID id = team->getGroupID();
    // East is a member before the invitation is made, so the owner has someone besides the
    // newcomer to greet when the exchange ends.
    net.join(east, north, id);
    Data::InvitationPtr sent = store(north, team, north, south, "PENDING", "SINGLEUSE");
    // Joining and storing leave events and messages behind; they are dropped on all three nodes so
    // that the exact lists below start empty.
    for (Node* node : {&north, &south, &east}) {
        TwoNodeHarness::takeEvents(*node);
        TwoNodeHarness::takeSent(*node);
    }

    // Delivery: the receiver's own time, its own identity, the texts cleaned.
    net.goOnline(north);
    // Set just before sending, so the sending time is known and equals the date already in the
    // inviter's record.
    net.clock().set(Poco::Timestamp::fromEpochTime(1797238800));  // 2026-12-14 09:00:00
    net.as(north, [&] { invitations(north).onTimer(); });
    EXPECT_EQ(InviteTexts({"GROUPINVITATION south~laptop"}), sentBy(north));
    // The clock moves while the invitation is on the wire: 09:00:00 plus 75 seconds is 09:01:15,
    // the date expected in the received record. A receiver that took over the sender's date would
    // show 09:00:00.
    net.clock().advanceSeconds(75);
    ASSERT_TRUE(net.step());
    EXPECT_EQ(InviteTexts({"GROUPINVITATIONOK north~desk"}), sentBy(south));
    // Only the delivered confirmation turns PENDING into SENT. Sending alone does not, and that is
    // what makes the next pass repeat an invitation whose confirmation got lost.
    ASSERT_TRUE(net.step());
    EXPECT_EQ(InviteTexts({"SENT SINGLEUSE"}), statuses(north));
    // South's record is found under the id made at north, so the id travels with the invitation;
    // the confirmation names it to point at the right record.
    Data::InvitationPtr received = south.db().invitationGet(sent->getID().toString());
    ASSERT_TRUE(received);
    EXPECT_EQ("INCOMING", received->getInviteStatus());
    // The kind of invitation stays with the inviter: the received record has no type, although
    // north's says SINGLEUSE.
    EXPECT_EQ("", received->getInviteType());
    EXPECT_EQ("2026-12-14 09:01:15", received->getDate());
    EXPECT_EQ(north.id, received->getInvitingPeer());
    EXPECT_EQ(south.id, received->getInvitee());
    EXPECT_EQ("secret-1", received->getInvitePassword());
    EXPECT_EQ(Util::sanitizeString("Come <b>in</b>", true), received->getMessage());
    EXPECT_EQ(id, received->getGroup()->getGroupID());
    EXPECT_EQ(Util::sanitizeString(kInviteName, true), received->getGroup()->getGroupName());
    EXPECT_EQ(Util::sanitizeString(kInviteDescription, true),
              received->getGroup()->getDescription());
    EXPECT_EQ(Data::Group::GROUP_PRIVATE, received->getGroup()->getGroupType());
    EXPECT_EQ(InviteTexts({"2 9 New Group Invitation from north"}), takeActivities(south));
    EXPECT_EQ(InviteTexts({"New Group Invitation from north"}), takeInviteNotifications());

    // The owner accepts; the exchange runs to its end.
    bool accepted = false;
    // `accepted` starts as false, so the test also fails if the callback does not run.
    net.as(south, [&] {
        accepted = invitations(south).invitationDirectAccept(received->getID().toString());
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(InviteTexts({"ACCEPTED "}), statuses(south));
    // Accepting sends the acceptance at once and does not wait for a timer pass. The record stays
    // as ACCEPTED until an answer comes, so a later pass can send it again.
    EXPECT_EQ(InviteTexts({"ACCEPTINVITATION north~desk"}), sentBy(south));
    ASSERT_TRUE(net.step());
    EXPECT_EQ(InviteTexts({"ACCEPTINVITATIONOK south~laptop"}), sentBy(north));
    // The single-use record is used up the moment the inviter agrees. From here a second
    // acceptance with the same password finds nothing, as the tests of lost and repeated messages
    // show.
    EXPECT_TRUE(statuses(north).empty());
    EXPECT_EQ("M", status(north, south, id));
    EXPECT_EQ(InviteTexts({"2 9 south accepted invite to group " + team->getGroupName()}),
              takeActivities(north));
    ASSERT_TRUE(net.step());
    EXPECT_EQ(InviteTexts({"ACCEPTINVITATIONOKOK north~desk"}), sentBy(south));
    EXPECT_TRUE(statuses(south).empty());
    // Two forms have to be kept apart: the notification carries the name cleaned once, while the
    // stored group, the activity and the event carry it cleaned twice. Cleaning need not leave an
    // already cleaned text as it is, so the two must not be swapped.
    const std::string cleanName = Util::sanitizeString(team->getGroupName(), true);
    Data::GroupPtr copy = south.db().groupGet(id.toString());
    ASSERT_TRUE(copy);
    EXPECT_EQ(Util::sanitizeString(cleanName, true), copy->getGroupName());
    EXPECT_EQ(team->getPassword(), copy->getPassword());
    // The master password is generated from the group for one peer id, so south's copy must equal
    // what the owner's group yields for south.id.
    EXPECT_EQ(team->generateMasterPassword(south.id), copy->getMasterPassword());
    // East is still missing here. The answer tells the invitee only about the inviter and itself;
    // the other members come with the greetings at the end.
    EXPECT_EQ(InviteMembers({inviteMember(north, "O"), inviteMember(south, "M")}),
              net.members(south, id));
    EXPECT_EQ(InviteTexts({"2 9 Joined Group " + Util::sanitizeString(cleanName, true)}),
              takeActivities(south));
    EXPECT_EQ(InviteTexts({"Joined group " + cleanName}), takeInviteNotifications());

    // The owner raises the event, greets the new member and the other members; the event
    // greets the new member once more.
    deliverUpTo("ACCEPTINVITATIONOKOK");
    // Emptied with the confirmation still waiting, so every greeting and event seen next stems
    // from handling that one message.
    TwoNodeHarness::takeSent(north);
    TwoNodeHarness::takeEvents(north);
    ASSERT_TRUE(net.step());
    // Taken from the harness directly and not through sentBy, which would filter out the PEERHELLO
    // that is expected here.
    const InviteTexts greetings = TwoNodeHarness::takeSent(north);
    EXPECT_TRUE(inviteContains(greetings, "PEERHELLO south~laptop"));
    EXPECT_TRUE(inviteContains(greetings, "GROUPHELLO east"));
    EXPECT_TRUE(inviteContains(greetings, "GROUPHELLO south~laptop"));
    // The owner is on the member list too, so the round of greetings must leave out the node
    // itself.
    EXPECT_FALSE(inviteContains(greetings, "GROUPHELLO north~desk"));
    ASSERT_EQ(1u, north.events.size());
    Data::MessagePtr event = north.events[0];
    EXPECT_EQ("INVITATION_ACCEPTED", (*event)["EventNotifierService"]["EventName"].getString());
    EXPECT_EQ(id.toString(), (*event)["UserManager"]["GroupID"].getString());
    EXPECT_EQ(Util::sanitizeString(cleanName, true),
              (*event)["UserManager"]["GroupAdded"].getString());
    EXPECT_EQ(south.id.toString(), (*event)["UserManager"]["PeerAdded"].getString());
    // The harness only collects events; their effect comes when a test hands them back to the
    // node. This separates the greetings sent by the handler from the one sent on account of the
    // event.
    net.notify(north, event);
    EXPECT_EQ(InviteTexts({"south joined Group " + Util::sanitizeString(cleanName, true)}),
              takeInviteNotifications());
    // The event greets the new member, once.
    const InviteTexts welcome = TwoNodeHarness::takeSent(north);
    EXPECT_EQ(1, std::count(welcome.begin(), welcome.end(), "GROUPHELLO south~laptop"));
    // Lets the greetings and whatever they set off run out. Only after this does south know of
    // east and east of south.
    deliverAll();

    // Everyone lists everyone.
    const InviteMembers all = {inviteMember(north, "O"), inviteMember(south, "M"),
                               inviteMember(east, "M")};
    EXPECT_EQ(all, net.members(north, id));
    EXPECT_EQ(all, net.members(south, id));
    EXPECT_EQ(all, net.members(east, id));
    // Holds for the whole exchange: none of the messages delivered above was turned away on its
    // way to a handler.
    EXPECT_TRUE(net.refused().empty());
}

// An e-mail invitation: the invitee holds an "ACCEPTED" record made from the token and the
// inviter a "SENT" one whose invitee is itself.
TEST_F(InvitationProtocolTest, AnEmailInvitationAdmitsTheComputerThatHoldsTheToken)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Data::GroupPtr team = group(north, Data::Group::GROUP_PUBLIC);
    // When the mail goes out, the inviter does not know which computer will use it, so it enters
    // itself as the invitee. The password "mailed" links this record to the one at south.
    store(north, team, north, north, "SENT", "SINGLEUSE", "mailed");
    store(south, team, north, south, "ACCEPTED", "", "mailed");
    // Only south goes online, since its timer pass needs that. North's answers to arriving
    // messages go out without it.
    net.goOnline(south);
    net.as(south, [&] { invitations(south).onTimer(); });
    EXPECT_EQ(InviteTexts({"ACCEPTINVITATION north"}), sentBy(south));
    deliverAll();
    EXPECT_TRUE(statuses(north).empty());
    EXPECT_TRUE(statuses(south).empty());
    const InviteMembers both = {inviteMember(north, "O"), inviteMember(south, "M")};
    EXPECT_EQ(both, net.members(north, team->getGroupID()));
    EXPECT_EQ(both, net.members(south, team->getGroupID()));
}

// Loses one answer in each half of the exchange, by taking it off the wire undelivered, and checks
// how the next timer pass deals with it.
TEST_F(InvitationProtocolTest, ALostAnswerIsResentAndAnsweredOnce)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Data::GroupPtr team = pendingInvitation(north, south);

    // "GROUPINVITATIONOK" lost: the next pass sends the invitation again; stored once.
    net.as(north, [&] { invitations(north).onTimer(); });
    ASSERT_TRUE(net.step());
    ASSERT_FALSE(net.wire().empty());
    // take removes the front message without delivering it. North's record therefore stays
    // PENDING, and the next pass sends the invitation again.
    EXPECT_EQ("GROUPINVITATIONOK", net.take().operation);
    takeActivities(south);
    takeInviteNotifications();
    net.as(north, [&] { invitations(north).onTimer(); });
    EXPECT_EQ(InviteTexts({"GROUPINVITATION south", "GROUPINVITATION south"}), sentBy(north));
    deliverAll();
    EXPECT_TRUE(logged("Invitation already exists. Sending OK"));
    // Two confirmations for two deliveries, the first of which was lost. A repeated invitation is
    // confirmed again but adds no second record, activity or notification.
    EXPECT_EQ(InviteTexts({"GROUPINVITATIONOK north", "GROUPINVITATIONOK north"}), sentBy(south));
    EXPECT_EQ(InviteTexts({"INCOMING "}), statuses(south));
    EXPECT_EQ(InviteTexts({"SENT SINGLEUSE"}), statuses(north));
    EXPECT_TRUE(takeActivities(south).empty());
    EXPECT_TRUE(takeInviteNotifications().empty());
    // With the record now SENT there is nothing PENDING left, so a further pass stays quiet.
    net.as(north, [&] { invitations(north).onTimer(); });
    EXPECT_TRUE(sentBy(north).empty());

    // "ACCEPTINVITATIONOK" lost: the resent acceptance is refused, although the inviter
    // counts the invitee as member already.
    ASSERT_NO_FATAL_FAILURE(acceptIncoming(south));
    // Delivers the acceptance: north makes south a member and removes its single-use record before
    // the answer is lost.
    ASSERT_TRUE(net.step());
    ASSERT_FALSE(net.wire().empty());
    EXPECT_EQ("ACCEPTINVITATIONOK", net.take().operation);
    takeActivities(north);
    // South still holds its ACCEPTED record, as no answer came, so the pass repeats the
    // acceptance. North has no record for it any more and answers ACCEPTINVITATIONFAIL.
    net.as(south, [&] { invitations(south).onTimer(); });
    deliverAll();
    EXPECT_TRUE(logged("Sent ACCEPTINVITATIONFAIL, cannot find Invitation!"));
    EXPECT_TRUE(logged("AcceptInvitaitionFail. Removing Invite!"));
    // The refusal ends the matter for south, which had not stored the group yet: the record goes
    // and the activity is raised at level 3 instead of the usual 2.
    EXPECT_TRUE(statuses(south).empty());
    EXPECT_FALSE(south.db().groupGet(team->getGroupID().toString()));
    EXPECT_EQ("M", status(north, south, team->getGroupID()));
    EXPECT_EQ(InviteTexts({"3 9 Unable to join group " + Util::sanitizeString(kInviteName, true) +
                           " invitation was revoked"}),
              takeActivities(south));
    EXPECT_TRUE(takeActivities(north).empty());
}

// An invitation that went twice (by the command, and again when its invitee connected) is
// confirmed twice; a confirmation that arrives once the invitee has accepted is no fault, while
// one for an invitation this computer never settled still is.
TEST_F(InvitationProtocolTest, AConfirmationAfterTheAcceptanceIsNoFaultButAnUnknownOneIs)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Data::GroupPtr team = pendingInvitation(north, south);
    // Neither send waits for a confirmation: the record is still PENDING when processPeerConnect
    // runs, so the same invitation is on the wire twice.
    net.as(north, [&] { invitations(north).onTimer(); });
    net.as(north, [&] { invitations(north).processPeerConnect(south.id); });
    EXPECT_EQ(InviteTexts({"GROUPINVITATION south", "GROUPINVITATION south"}), sentBy(north));
    // The wire works in order. The first step turns two invitations into one invitation and one
    // confirmation, the second leaves two confirmations, and the third delivers one of them, so
    // exactly one remains.
    ASSERT_TRUE(net.step());
    ASSERT_TRUE(net.step());
    ASSERT_TRUE(net.step());
    // The second confirmation is still on its way when the invitee accepts.
    ASSERT_EQ(1u, net.wire().size());
    ASSERT_EQ("GROUPINVITATIONOK", net.wire().front().operation);
    // Kept aside to be put back on the wire after the acceptance has gone through, which makes it
    // arrive late.
    const InFlight late = net.take();
    ASSERT_NO_FATAL_FAILURE(acceptIncoming(south));
    deliverAll();
    EXPECT_EQ("M", status(north, south, team->getGroupID()));
    // Poco numbers its priorities from the most severe upwards, so "at most PRIO_ERROR" picks
    // errors and everything worse. Each call reads the whole log again, so every expected list
    // covers the test from its start.
    const auto errors = [this] {
        std::vector<std::string> found;
        for (const CapturedLog::Line& line : log.lines())
            if (line.priority <= Poco::Message::PRIO_ERROR) found.push_back(line.text);
        return found;
    };
    EXPECT_EQ(std::vector<std::string>{}, errors());
    // By now the single-use record at north is gone, yet the confirmation must pass without an
    // error because this invitation has been settled there.
    net.wire().push_back(late);
    deliverAll();
    EXPECT_EQ(std::vector<std::string>{}, errors());

    // The opposite case: this record exists only at south, so north has nothing to connect its
    // confirmation with. The one expected error also proves that the lambda does find errors.
    Data::InvitationPtr unknown = store(south, team, north, south, "INCOMING", "");
    net.as(south, [&] { invitations(south).sendGroupInvitationOKMessage(unknown); });
    deliverAll();
    EXPECT_EQ(
        std::vector<std::string>{"Invitation doesn't exist for GROUP Invitation OK. Ignoring!"},
        errors());
}

// An acceptance delivered twice (a peer's mail goes again at a reconnection until its
// acknowledgement has come): the second is refused, as the invitation is gone, the invitee stays
// a member on both sides, and neither side counts it as a fault.
TEST_F(InvitationProtocolTest, AnAcceptanceDeliveredTwiceIsNoFault)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Data::GroupPtr team = pendingInvitation(north, south);
    net.as(north, [&] { invitations(north).onTimer(); });
    deliverAll();
    ASSERT_NO_FATAL_FAILURE(acceptIncoming(south));
    ASSERT_FALSE(net.wire().empty());
    ASSERT_EQ("ACCEPTINVITATION", net.wire().front().operation);
    // Copies the message and leaves the original on the wire, so the same acceptance can be
    // delivered a second time below.
    const InFlight again = net.wire().front();
    deliverAll();
    EXPECT_EQ("M", status(north, south, team->getGroupID()));
    EXPECT_TRUE(statuses(south).empty());
    // Both records are gone at this point. North refuses for want of an invitation, and the
    // refusal reaches a south that has already joined; it must not undo the membership or remove
    // the group.
    net.wire().push_back(again);
    deliverAll();
    EXPECT_TRUE(logged("Sent ACCEPTINVITATIONFAIL, cannot find Invitation!"));
    EXPECT_EQ("M", status(north, south, team->getGroupID()));
    EXPECT_TRUE(south.db().groupGet(team->getGroupID().toString()));
    std::vector<std::string> errors;
    for (const CapturedLog::Line& line : log.lines())
        if (line.priority <= Poco::Message::PRIO_ERROR) errors.push_back(line.text);
    EXPECT_EQ(std::vector<std::string>{}, errors);
}

// The inviter's side of "ACCEPTINVITATION": which record a sender may use and who may admit.
TEST_F(InvitationExchangeTest, TheInviterAdmitsOnlyWhatItsRecordAndItsRoleAllow)
{
    // One row describes the inviter's record, who uses it and the outcome. The sender holds the
    // right password "pw" in every row, so what decides is the record's status, type, invitee and
    // group, and the role of the inviter.
    struct Case {
        const char* name;
        Data::Group::GroupType type;
        bool ownerInvites;       // else the member west invites
        const char* status;      // of the inviter's record
        const char* recordType;  // of the inviter's record
        bool byEmail;            // the record's invitee is the inviter itself
        bool fromStranger;       // east accepts instead of the invitee south
        bool otherGroup;         // the acceptance names another group of the inviter's
        bool alreadyMember;      // the sender is a member already
        bool admitted;
        const char* line;  // logged by the inviter ("" for none)
        bool recordKept;
    };
    // Compare the stranger's rows: east is refused when the record names south as the invitee, but
    // admitted when it names the inviter itself, as for e-mail, or when the type is MULTIPLEUSE.
    // In the last case the record is kept.
    const Case cases[] = {
        {"the owner admits its invitee", Data::Group::GROUP_PRIVATE, true, "PENDING", "SINGLEUSE",
         false, false, false, false, true, "", false},
        {"a member of a private group refuses", Data::Group::GROUP_PRIVATE, false, "SENT",
         "SINGLEUSE", false, false, false, false, false,
         "Sent ACCEPTINVITATIONFAIL, cannot accept this invite as we are not the owner for "
         "group!",
         true},
        {"a member of a public group admits", Data::Group::GROUP_PUBLIC, false, "SENT", "SINGLEUSE",
         false, false, false, false, true, "", false},
        {"the password of another group's invitation", Data::Group::GROUP_PRIVATE, true, "SENT",
         "SINGLEUSE", false, false, true, false, false,
         "Sent ACCEPTINVITATIONFAIL, cannot find Invitation!", true},
        {"a member already: the invitation goes, nothing else", Data::Group::GROUP_PRIVATE, true,
         "SENT", "SINGLEUSE", false, false, false, true, true,
         "Peer already member of group, not adding to group!", false},
        {"a stranger using a direct invitation", Data::Group::GROUP_PRIVATE, true, "SENT",
         "SINGLEUSE", false, true, false, false, false,
         "Sent ACCEPTINVITATIONFAIL, cannot find Invitation!", true},
        {"a stranger holding an e-mail invitation", Data::Group::GROUP_PRIVATE, true, "SENT",
         "SINGLEUSE", true, true, false, false, true, "", false},
        {"a stranger using a multiple-use invitation", Data::Group::GROUP_PRIVATE, true, "SENT",
         "MULTIPLEUSE", false, true, false, false, true, "", true},
        {"an invitation the node received itself", Data::Group::GROUP_PRIVATE, true, "INCOMING", "",
         false, false, false, false, false, "Sent ACCEPTINVITATIONFAIL, cannot find Invitation!",
         true},
        {"an invitation the node accepted itself", Data::Group::GROUP_PRIVATE, true, "ACCEPTED", "",
         false, false, false, false, false, "Sent ACCEPTINVITATIONFAIL, cannot find Invitation!",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoNodeHarness local;
        // A tap for each row, so the expected line must come from this row and not from one before
        // it.
        LogTap lines("UserManager");
        Node& north = local.add("north");
        Node& west = local.add("west");
        Node& south = local.add("south");
        Node& east = local.add("east");
        Data::GroupPtr made;
        local.as(north, [&] {
            made.reset(new Data::Group("Crew", "", Data::RawDataPtr(new Data::RawData(0)), c.type));
            ASSERT_TRUE(north.groups().groupAdd(made, "O"));
        });
        const Poco::UUID id = made->getGroupID();
        // West joins in every row, so it can invite as an ordinary member when ownerInvites is
        // false.
        local.join(west, north, id);
        // A second group owned by north. An acceptance that names it with the same password must
        // not find the record of the first group.
        Data::GroupPtr other = local.createGroup(north, "Other", Data::Group::GROUP_PRIVATE);
        Node& inviter = c.ownerInvites ? north : west;
        Node& sender = c.fromStranger ? east : south;
        if (c.alreadyMember) local.join(sender, north, id);
        // Read from the inviter's own database, so a record made by west holds the group as west
        // knows it.
        Data::GroupPtr copy = inviter.db().groupGet(id.toString());
        Data::InvitationPtr record(new Data::Invitation("2026-12-14 09:00:00", copy, inviter.id,
                                                        c.byEmail ? inviter.id : south.id, "", "pw",
                                                        "", "", c.status, c.recordType));
        local.as(inviter, [&] {
            ASSERT_TRUE(inviter.service->getInvitationManager()->invitationAdd(record));
        });
        // The sender names itself as the invitee even when it is the stranger; the inviter has to
        // decide by its own record and not by what the sender holds.
        Data::InvitationPtr held(new Data::Invitation("2026-12-14 09:00:00",
                                                      c.otherGroup ? other : copy, inviter.id,
                                                      sender.id, "", "pw", "", "", "ACCEPTED", ""));
        local.as(sender, [&] {
            ASSERT_TRUE(sender.service->getInvitationManager()->invitationAdd(held));
            // Sent directly and not by a timer pass, so none of the nodes has to be online.
            sender.service->getInvitationManager()->sendAcceptInvitationMessage(held);
        });
        const std::string before = c.alreadyMember ? "M" : "";
        // The acceptance is already on the wire and stays there; only the lists of sent messages
        // and the activities of the preparation are emptied.
        for (Node* node : {&north, &west, &south, &east}) {
            TwoNodeHarness::takeSent(*node);
            local.as(*node, [&] { node->service->getActivityManager()->activityDeleteAll(); });
        }
        // A single step, so the one answer can be examined before it reaches the sender and
        // changes anything there.
        ASSERT_TRUE(local.step());
        const InviteTexts answered = inviteSentBy(inviter);
        ASSERT_EQ(1u, answered.size());
        EXPECT_EQ(std::string(c.admitted ? "ACCEPTINVITATIONOK " : "ACCEPTINVITATIONFAIL ") +
                      sender.id.getUser(),
                  answered[0]);
        if (*c.line) {
            EXPECT_TRUE(hasLine(lines.lines(), c.line));
        }
        EXPECT_EQ(c.recordKept, bool(inviter.db().invitationGet(record->getID().toString())));
        std::string memberStatus;
        local.as(inviter,
                 [&] { memberStatus = inviter.groups().getPeerGroupMemberStatus(sender.id, id); });
        // A refusal must leave the membership as it was, which is why it is compared with the
        // status from before the message.
        EXPECT_EQ(c.admitted ? "M" : before, memberStatus);
        std::vector<Data::ActivityPtr> activities;
        local.as(inviter,
                 [&] { inviter.service->getActivityManager()->activityCollectionGet(activities); });
        // Only a new member is worth an activity. The row with an existing member is answered with
        // OK as well, but expects none.
        EXPECT_EQ(c.admitted && !c.alreadyMember ? 1u : 0u, activities.size());

        // The sender's side: joined, or its invitation dropped with the refusal.
        local.run();
        // The sender's record goes whatever the answer is: an OK completes it and a FAIL drops it.
        EXPECT_FALSE(sender.db().invitationGet(held->getID().toString()));
        EXPECT_EQ(c.admitted || c.alreadyMember, bool(sender.db().groupGet(id.toString())));
    }
}

TEST_F(InvitationProtocolTest, AMultipleUseInvitationAdmitsTwoComputers)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Node& east = net.add("east");
    Data::GroupPtr team = group(north, Data::Group::GROUP_PRIVATE);
    // The inviter is entered as its own invitee because no particular computer is meant; south and
    // east both use the password "shared".
    store(north, team, north, north, "SENT", "MULTIPLEUSE", "shared");
    for (Node* joining : {&south, &east}) {
        Data::InvitationPtr held = store(*joining, team, north, *joining, "ACCEPTED", "", "shared");
        net.as(*joining, [&] { invitations(*joining).sendAcceptInvitationMessage(held); });
        deliverAll();
        // The owner's event greets the newcomer, whose request brings it the list.
        const std::vector<Data::MessagePtr> events = north.events;
        north.events.clear();
        for (const Data::MessagePtr& event : events) net.notify(north, event);
        deliverAll();
    }
    // Still SENT after two admissions, where a single-use record would have gone with the first.
    EXPECT_EQ(InviteTexts({"SENT MULTIPLEUSE"}), statuses(north));
    const InviteMembers three = {inviteMember(north, "O"), inviteMember(south, "M"),
                                 inviteMember(east, "M")};
    EXPECT_EQ(three, net.members(north, team->getGroupID()));
    EXPECT_EQ(three, net.members(south, team->getGroupID()));
    EXPECT_EQ(three, net.members(east, team->getGroupID()));
}

// The invitee's side of "ACCEPTINVITATIONOK", with the answer as the inviter makes it and
// then changed.
TEST_F(InvitationExchangeTest, TheInviteeStoresTheGroupAndConfirmsOnlyWhatItMay)
{
    // Each row changes one thing in a correct answer: the member status, the sender or the state
    // of the invitee's record.
    struct Case {
        const char* name;
        const char* memberStatus;  // nullptr: no field
        bool fromStranger;
        const char* recordStatus;
        bool stored;     // the group
        bool confirmed;  // "ACCEPTINVITATIONOKOK" sent
        bool inviterListed;
        const char* line;
    };
    // In the two rows with a wrong member status the group is stored but not confirmed: south
    // lists only itself, and nothing goes back to north. In the last two rows the answer is
    // dropped before anything is stored.
    const Case cases[] = {
        {"as sent", "O", false, "ACCEPTED", true, true, true, ""},
        {"without the member status", nullptr, false, "ACCEPTED", true, true, false, ""},
        {"a member status of a member for a private group", "M", false, "ACCEPTED", true, false,
         false, "Incorrect member status for Private Group Invite"},
        {"an unknown member status", "X", false, "ACCEPTED", true, false, false,
         "Bad Member Status for acceptInvitation"},
        {"from a third computer", "O", true, "ACCEPTED", false, false, false,
         "Failed Authentication at "
         "Orvane::Data::InvitationManager::onAcceptInvitationOKMessage"},
        {"unasked, for an invitation only received", "O", false, "INCOMING", false, false, false,
         "Unknown Invitation in AcceptInvitationOK. Ignoring Message!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoNodeHarness local;
        LogTap lines("UserManager");
        Node& north = local.add("north");
        Node& south = local.add("south");
        Node& east = local.add("east");
        // The group is real but north holds no invitation for it; the answer is put together by
        // hand below, so each row can alter it.
        Data::GroupPtr team = local.createGroup(north, "Crew", Data::Group::GROUP_PRIVATE);
        Data::GroupPtr copy(new Data::Group());
        copy->setGroupID(team->getGroupID());
        copy->setGroupName("Crew");
        Data::InvitationPtr held(new Data::Invitation(
            "2026-12-14 09:00:00", copy, north.id, south.id, "", "pw", "", "", c.recordStatus, ""));
        local.as(south,
                 [&] { ASSERT_TRUE(south.service->getInvitationManager()->invitationAdd(held)); });
        Node& from = c.fromStranger ? east : north;
        Data::MessagePtr ok = invitePeerMessage(from, south, "ACCEPTINVITATIONOK");
        Data::VariantRow& row = (*ok)["INVITATION"];
        row["PASSWORD"] = std::string("pw");
        row["GROUPNAME"] = std::string("Crew");
        row["GROUPDESCRIPTION"] = std::string("");
        row["GROUPIMAGE"] = Data::RawDataPtr(new Data::RawData(0));
        row["GROUPPASSWORD"] = team->getPassword();
        row["GROUPID"] = team->getGroupID().toString();
        row["GROUPTYPE"] = 0;
        // Generated for south's id, as the owner does for a member it admits, so that south's
        // confirmation can be proven with it.
        row["MASTERPASSWORD"] = team->generateMasterPassword(south.id);
        // A null pointer leaves the field out altogether, which is another case than a field with
        // an unknown value.
        if (c.memberStatus) row["GROUPMEMBERSTATUS"] = std::string(c.memberStatus);
        TwoNodeHarness::takeSent(south);
        // Handed straight to south without the wire, as the answer was not produced by the node it
        // claims to come from.
        local.handle(south, ok);
        const InviteTexts sent = inviteSentBy(south);
        EXPECT_EQ(c.confirmed, inviteContains(sent, "ACCEPTINVITATIONOKOK north")) << sent.size();
        // Stricter than the check above: without a confirmation, no other message may go out
        // either.
        if (!c.confirmed) {
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_EQ(c.stored, bool(south.db().groupGet(team->getGroupID().toString())));
        // The record is used up only by an answer from north to an ACCEPTED record, and then even
        // if the member status was wrong. Turning the literal into a std::string makes this
        // compare the text and not two pointers.
        const bool kept = c.fromStranger || c.recordStatus != std::string("ACCEPTED");
        EXPECT_EQ(kept, bool(south.db().invitationGet(held->getID().toString())));
        if (c.stored) {
            // South counts itself as a member as soon as the group is stored; north joins the list
            // only when its status was accepted or, in the row "as sent", given as "O".
            InviteMembers expected = {inviteMember(south, "M")};
            if (c.inviterListed) expected.insert(inviteMember(north, "O"));
            EXPECT_EQ(expected, local.members(south, team->getGroupID()));
        }
        if (*c.line) {
            EXPECT_TRUE(hasLine(lines.lines(), c.line));
        }
        if (c.confirmed) {
            // Proven with the group just stored: the owner takes it.
            local.run();
            EXPECT_TRUE(local.refused().empty());
            // One event exactly, which shows that the confirmation got through to the handler and
            // was not merely let past the wire.
            EXPECT_EQ(1u, acceptedEvents(north));
        }
    }
}

// "ACCEPTINVITATIONOKOK" must carry the group role for the very group it names.
TEST_F(InvitationProtocolTest, TheConfirmationNeedsTheGroupRoleOfItsGroup)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Data::GroupPtr team = net.createGroup(north, "Crew", Data::Group::GROUP_PRIVATE);
    // Also a real group of north's, so the second case fails because the context and the group
    // named differ, not because the group is unknown.
    Data::GroupPtr other = net.createGroup(north, "Other", Data::Group::GROUP_PRIVATE);
    // South is a member already, so what the cases vary is only the key and the name in the
    // message.
    net.join(south, north, team->getGroupID());
    const std::string id = team->getGroupID().toString();
    struct Case {
        const char* name;
        Data::AuthKey::AuthRole role;
        std::string context;
        bool withName;
        const char* groupAdded;  // nullptr: no event
    };
    // The first two cases expect silence, the last two an event. A missing group name does not
    // stop the confirmation: the event then says "Unknown".
    const Case cases[] = {
        {"anonymous", Data::AuthKey::AUTH_ROLE_ANONYMOUS, "", true, nullptr},
        {"another group's context", Data::AuthKey::AUTH_ROLE_GROUP, other->getGroupID().toString(),
         true, nullptr},
        {"named", Data::AuthKey::AUTH_ROLE_GROUP, id, true, "Crew"},
        {"without a name", Data::AuthKey::AUTH_ROLE_GROUP, id, false, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share their nodes, so each needs its own tap, and the events and messages of
        // the case before are dropped below.
        LogTap caseLog("UserManager");
        TwoNodeHarness::takeEvents(north);
        TwoNodeHarness::takeSent(north);
        Data::MessagePtr okok =
            invitePeerMessage(south, north, "ACCEPTINVITATIONOKOK", c.role, c.context);
        (*okok)["INVITATION"]["GROUPID"] = id;
        if (c.withName) (*okok)["INVITATION"]["GROUPNAME"] = std::string("Crew");
        net.handle(north, okok);
        const std::vector<Data::MessagePtr> events = north.events;
        // Refused means no trace besides the log line: no event, and not even the PEERHELLO that
        // sentBy would have hidden.
        if (!c.groupAdded) {
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(TwoNodeHarness::takeSent(north).empty());
            EXPECT_TRUE(hasLine(caseLog.lines(), "Failed Authentication at "
                                                 "Orvane::Data::InvitationManager::"
                                                 "onAcceptInvitationOKOKMessage"));
            continue;
        }
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(c.groupAdded, (*events[0])["UserManager"]["GroupAdded"].getString());
        EXPECT_EQ(south.id.toString(), (*events[0])["UserManager"]["PeerAdded"].getString());
        EXPECT_EQ(InviteTexts({"PEERHELLO south", "GROUPHELLO south"}),
                  TwoNodeHarness::takeSent(north));
    }
    // The greetings of the accepted cases are still on the wire; they are not part of this test
    // and are thrown away undelivered.
    net.dropAll();
}

// Messages whose sender is not the peer the invitation names change nothing.
TEST_F(InvitationProtocolTest, ThirdComputersCannotSpeakForTheInvitationsPeers)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Node& east = net.add("east");
    Data::GroupPtr team = group(north, Data::Group::GROUP_PRIVATE);
    // The two records have different passwords, "secret-1" here and "pw2" at south, so each
    // message below is aimed at one known record.
    Data::InvitationPtr pending = store(north, team, north, south, "PENDING", "SINGLEUSE");
    Data::InvitationPtr accepted = store(south, team, north, south, "ACCEPTED", "", "pw2");

    // An invitation filed under another computer's name.
    Data::MessagePtr forged = invitePeerMessage(east, south, "GROUPINVITATION");
    Data::VariantRow& row = (*forged)["INVITATION"];
    row["PASSWORD"] = std::string("pw3");
    row["GROUPID"] = team->getGroupID().toString();
    row["MESSAGE"] = std::string("hi");
    row["GROUPNAME"] = std::string("Crew");
    row["GROUPDESCRIPTION"] = std::string("");
    row["GROUPIMAGE"] = Data::RawDataPtr(new Data::RawData(0));
    row["GROUPTYPE"] = 0;
    // The message comes from east but names north as the inviting peer. That contradiction is the
    // only reason for the refusal.
    row["INVITINGPEER"] = north.id.toString();
    // A fresh id, so the message cannot be mistaken for the repeat of an invitation that south
    // already has.
    row["INVITATIONID"] = Util::generateUUID().toString();
    net.handle(south, forged);
    EXPECT_TRUE(hasLine(log.lines(), "Failed Authentication at "
                                     "Orvane::Data::InvitationManager::onGroupInvitationMessage"));
    EXPECT_EQ(InviteTexts({"ACCEPTED "}), statuses(south));

    // The delivery confirmed by someone else than the invitee.
    Data::MessagePtr confirm = invitePeerMessage(east, north, "GROUPINVITATIONOK");
    (*confirm)["INVITATION"]["INVITATIONID"] = pending->getID().toString();
    // The id is the right one and only the sender is wrong: east is not the invitee. If this were
    // accepted, the record would turn SENT and the invitation would no longer be repeated to
    // south.
    net.handle(north, confirm);
    EXPECT_TRUE(hasLine(log.lines(),
                        "Failed Authentication at "
                        "Orvane::Data::InvitationManager::onGroupInvitationOKMessage"));
    EXPECT_EQ(InviteTexts({"PENDING SINGLEUSE"}), statuses(north));

    // A refusal from someone else than the inviter.
    Data::MessagePtr refusal = invitePeerMessage(east, south, "ACCEPTINVITATIONFAIL");
    (*refusal)["INVITATION"]["PASSWORD"] = std::string("pw2");
    (*refusal)["INVITATION"]["GROUPID"] = team->getGroupID().toString();
    // Password and group match south's record. Dropping the record on east's word would end an
    // acceptance that north has yet to answer.
    net.handle(south, refusal);
    EXPECT_TRUE(hasLine(log.lines(),
                        "Failed Authentication at "
                        "Orvane::Data::InvitationManager::onAcceptInvitationFailMessage"));
    EXPECT_EQ(InviteTexts({"ACCEPTED "}), statuses(south));
    // None of the three messages gets an answer, so the sender is not told that it was refused.
    for (Node* node : {&north, &south, &east}) EXPECT_TRUE(sentBy(*node).empty());
    EXPECT_TRUE(takeActivities(south).empty());
}

// A status change whose insertion fails keeps the record as it was.
TEST_F(InvitationProtocolTest, AFailedStatusChangeKeepsTheRecord)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Data::GroupPtr team = group(north, Data::Group::GROUP_PRIVATE);
    Data::InvitationPtr pending = store(north, team, north, south, "PENDING", "SINGLEUSE");
    Data::InvitationPtr incoming = store(south, team, north, south, "INCOMING", "");
    // A status change removes the row and inserts it anew. The trigger makes SQLite abort each
    // insertion while removal still works, so the old row survives only if the removal is undone.
    // It must come after the records are stored, as it would stop those as well.
    for (Node* node : {&north, &south})
        TwoNodeHarness::connectionOf(*node).ExecuteUpdate(
            "CREATE TRIGGER keep BEFORE INSERT ON INVITATION BEGIN SELECT RAISE(ABORT, 'kept'); "
            "END;");

    Data::MessagePtr confirm = invitePeerMessage(south, north, "GROUPINVITATIONOK");
    (*confirm)["INVITATION"]["INVITATIONID"] = pending->getID().toString();
    net.handle(north, confirm);
    EXPECT_EQ(InviteTexts({"PENDING SINGLEUSE"}), statuses(north));

    // Starts as true, so the false expected below must have come from the call.
    bool accepted = true;
    net.as(south, [&] {
        accepted = invitations(south).invitationDirectAccept(incoming->getID().toString());
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(InviteTexts({"INCOMING "}), statuses(south));
    // The acceptance may go out only once its status is stored; otherwise north could admit a node
    // whose own record still says INCOMING.
    EXPECT_TRUE(sentBy(south).empty());
    int failures = 0;
    for (const CapturedLog::Line& line : log.lines())
        if (line.text == "Failed to insert Invitation for Update!") ++failures;
    // One failure from north's confirmed delivery and one from south's acceptance. Both nodes
    // write to the same tap.
    EXPECT_EQ(2, failures);

    // Accepting an invitation to a group the node is a member of already.
    TwoNodeHarness::connectionOf(south).ExecuteUpdate("DROP TRIGGER keep;");
    // The trigger is dropped first, so the refusal that follows is due to the membership and not
    // to a failing insertion.
    net.join(south, north, team->getGroupID());
    net.as(south, [&] {
        EXPECT_FALSE(invitations(south).invitationDirectAccept(incoming->getID().toString()));
    });
    EXPECT_TRUE(logged("Already a member of this group, cannot accept invite"));
    EXPECT_EQ(InviteTexts({"INCOMING "}), statuses(south));
}

TEST_F(InvitationProtocolTest, ResendingFollowsTheNetworkAndThePeers)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Data::GroupPtr team = group(north, Data::Group::GROUP_PRIVATE);
    // Gives north a message of each kind for the same peer: an invitation of its own to send and
    // an acceptance of south's invitation.
    Data::GroupPtr theirs = net.createGroup(south, "Theirs", Data::Group::GROUP_PRIVATE);
    store(north, team, north, south, "PENDING", "SINGLEUSE");
    store(north, theirs, south, north, "ACCEPTED", "");
    TwoNodeHarness::takeSent(north);

    // Off line: the timer sends nothing, a connecting peer still gets its messages.
    net.tick(north, "RECUR30MIN");
    net.as(north, [&] { invitations(north).onTimer(); });
    EXPECT_TRUE(sentBy(north).empty());
    // A connecting peer gets the invitation first and the acceptance second, the reverse of the
    // order in the timer pass below. The exact lists pin both orders.
    net.as(north, [&] { invitations(north).processPeerConnect(south.id); });
    EXPECT_EQ(InviteTexts({"GROUPINVITATION south", "ACCEPTINVITATION south"}), sentBy(north));

    // On line: the acceptances go first.
    net.goOnline(north);
    net.tick(north, "RECUR30MIN");
    EXPECT_EQ(InviteTexts({"ACCEPTINVITATION south", "GROUPINVITATION south"}), sentBy(north));
    // Nothing has been delivered, so both records are unchanged and each pass sends the same two
    // messages again.
    net.as(north, [&] { invitations(north).processNetworkOnline(); });
    EXPECT_EQ(InviteTexts({"ACCEPTINVITATION south", "GROUPINVITATION south"}), sentBy(north));
    net.dropAll();
}

// The resend pass posts what the last one made while nothing it was made of changed; after
// a change it reads and makes them anew. Either way the wire carries what the senders make.
TEST_F(InvitationProtocolTest, ARepeatedResendPassPostsWhatTheLastOneMade)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Node& east = net.add("east");
    Data::GroupPtr team = group(north, Data::Group::GROUP_PRIVATE);
    // Set before the invitation is stored, because store copies the picture into the record's own
    // group.
    team->setImage(invitePictureBytes(std::string("\x89PNG first picture\0", 20)));
    Data::GroupPtr theirs = net.createGroup(south, "Theirs", Data::Group::GROUP_PRIVATE);
    Data::InvitationPtr pending = store(north, team, north, south, "PENDING", "SINGLEUSE");
    Data::InvitationPtr accepted = store(north, theirs, south, north, "ACCEPTED", "");
    net.goOnline(north);
    TwoNodeHarness::clear(north);

    // Runs one timer pass and returns the very message objects it posted. The wire is dropped each
    // time, so no answer arrives and the records stay as they are for the next pass.
    auto pass = [&] {
        net.as(north, [&] { invitations(north).onTimer(); });
        std::vector<Data::MessagePtr> sent = north.sent;
        TwoNodeHarness::clear(north);
        net.dropAll();
        return sent;
    };
    // The senders' messages for the stored invitations, in the pass's order.
    auto made = [&] {
        // Goes through the single senders and not through the pass, which gives an independent
        // model of what the wire should carry. The order, ACCEPTED before PENDING, has to match
        // that of the pass.
        net.as(north, [&] {
            std::vector<Data::InvitationPtr> stored;
            north.db().invitationCollectionGet(stored, "ACCEPTED");
            for (const Data::InvitationPtr& i : stored)
                invitations(north).sendAcceptInvitationMessage(i);
            stored.clear();
            north.db().invitationCollectionGet(stored, "PENDING");
            for (const Data::InvitationPtr& i : stored) invitations(north).sendInvitationMessage(i);
        });
        std::vector<Data::MessagePtr> sent = north.sent;
        TwoNodeHarness::clear(north);
        net.dropAll();
        return sent;
    };
    auto wireForms = [](const std::vector<Data::MessagePtr>& sent) {
        InviteTexts forms;
        for (const Data::MessagePtr& m : sent) forms.push_back(inviteWireForm(m));
        return forms;
    };
    // Checks two things: the next pass posts the same objects, seen by their addresses, and these
    // still equal what the senders would make now. The second check catches a kept message that
    // has become out of date.
    auto expectKeptAfter =
        [&](const std::string& step, const std::vector<Data::MessagePtr>& first) {
        const std::vector<Data::MessagePtr> again = pass();
        ASSERT_EQ(first.size(), again.size()) << step;
        for (std::size_t i = 0; i < first.size(); ++i)
            EXPECT_EQ(first[i].get(), again[i].get()) << step << ": posted anew instead of kept";
        EXPECT_EQ(wireForms(made()), wireForms(again)) << step;
    };

    const std::vector<Data::MessagePtr> first = pass();
    ASSERT_EQ(2u, first.size());
    // Making messages through the senders lies between the passes and must not disturb what the
    // pass has kept; the check after it would show that.
    EXPECT_EQ(wireForms(made()), wireForms(first));
    expectKeptAfter("unchanged", first);

    const std::string secondPicture("\x89PNG second picture, longer\0", 29);
    // The changes build on each other. The pass posts two messages after the first, three once
    // east is invited, and two again when the acceptance is gone.
    const std::vector<std::pair<std::string, std::function<void()>>> changes =
        {
            {"the group picture of the invitation",
             [&] {
        // As a status change rewrites it: removed and stored again.
        pending->getGroup()->setImage(invitePictureBytes(secondPicture));
        // The same invitation under the same id is stored again, so neither the number of records
        // nor their ids tell the pass that something changed; only the content does.
        EXPECT_TRUE(invitations(north).invitationRemove(pending->getID().toString()));
        EXPECT_TRUE(invitations(north).invitationAdd(pending));
             }},
            {"an invitation added",
             [&] { store(north, team, north, east, "PENDING", "SINGLEUSE", "secret-2"); }},
            {"the acceptance answered",
             [&] {
        EXPECT_TRUE(invitations(north).invitationRemove(accepted->getID().toString()));
             }},
                                                                     };
    std::vector<Data::MessagePtr> last = first;
    for (const auto& change : changes) {
        net.as(north, change.second);
        const std::vector<Data::MessagePtr> after = pass();
        EXPECT_EQ(wireForms(made()), wireForms(after)) << change.first;
        // `last` still holds the earlier messages, so their memory cannot be reused and an equal
        // pointer really means the same object.
        for (const Data::MessagePtr& m : after)
            EXPECT_TRUE(std::find(last.begin(), last.end(), m) == last.end())
                << change.first << ": a kept message posted after a change";
        expectKeptAfter(change.first, after);
        last = after;
    }
    ASSERT_EQ(2u, last.size());
    EXPECT_EQ(secondPicture, invitePicture(last[0]));
    InviteTexts receivers;
    for (const Data::MessagePtr& m : last) {
        const Data::Message inner(m->getRawData(), m->getRawDataLen());
        // Operation and receiver are read from the inner message, since the outer one is only the
        // wrapper that carries it.
        receivers.push_back(inner.getOperation() + " " + inner.getToPeerID().getBaseUser());
    }
    EXPECT_EQ(InviteTexts({"GROUPINVITATION south", "GROUPINVITATION east"}), receivers);
}

TEST_F(InvitationProtocolTest, WithoutAProfileEveryHandlerIsSilent)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    // From here south has no profile to act for, though its node and its managers still exist.
    net.as(south, [&] { south.service->getProfileManager()->logoutProfile(); });
    TwoNodeHarness::clear(south);
    // Made after the log-out, so the lines from the set-up do not count; it stays for all six
    // operations and is checked once at the end.
    LogTap silent("UserManager");
    for (const char* operation :
         {"GROUPINVITATION", "GROUPINVITATIONOK", "ACCEPTINVITATION", "ACCEPTINVITATIONOK",
          "ACCEPTINVITATIONOKOK", "ACCEPTINVITATIONFAIL"}) {
        // The message has no INVITATION fields. Each handler is expected to return for want of a
        // profile before it could complain about them.
        Data::MessagePtr message = invitePeerMessage(north, south, operation);
        net.as(south, [&] {
            Data::InvitationManager& manager = invitations(south);
            const std::string op = operation;
            if (op == "GROUPINVITATION") manager.onGroupInvitationMessage(message);
            if (op == "GROUPINVITATIONOK") manager.onGroupInvitationOKMessage(message);
            if (op == "ACCEPTINVITATION") manager.onAcceptInvitationMessage(message);
            if (op == "ACCEPTINVITATIONOK") manager.onAcceptInvitationOKMessage(message);
            if (op == "ACCEPTINVITATIONOKOK") manager.onAcceptInvitationOKOKMessage(message);
            if (op == "ACCEPTINVITATIONFAIL") manager.onAcceptInvitationFailMessage(message);
            // The calls that start from the node itself must be just as quiet: without a profile
            // they send nothing, and accepting returns false.
            manager.onTimer();
            manager.processPeerConnect(north.id);
            EXPECT_FALSE(manager.invitationDirectAccept(Util::generateUUID().toString()));
        });
    }
    EXPECT_TRUE(silent.lines().empty());
    EXPECT_TRUE(TwoNodeHarness::takeSent(south).empty());
}

}  // namespace
