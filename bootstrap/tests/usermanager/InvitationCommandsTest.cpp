// The invitation commands through the command service with a profile logged in: the lists,
// cancelling, accepting a pasted token or a received invitation, and inviting a peer directly
// or a person by e-mail through the stand-in mail service.

#include "usermanager/GroupCommandsFixture.h"

#include "orvane/message/Clock.h"
#include "support/TestSupport.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/String.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_invitationCommandsTrust =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

// Poco time differences count microseconds, so a second is 1000000 of them; an age of 3600 seconds
// becomes 3600000000, which the 64-bit type holds.
const Poco::Timestamp::TimeDiff kInviteSecond = 1000000;

// Seeding writes straight to the invitation store and reading back goes through the same store, so
// a test can prepare any status, date or sender without sending a command first. What a command
// answers and what it stores are then checked separately.
class InvitationCommandsTest : public GroupCommandsFixture {
protected:
    /// The driven time `secondsAgo` before now, in the sortable form invitations keep.
    static std::string inviteDate(Poco::Int64 secondsAgo)
    {
        // The base is the program's own clock, which tests move by hand. Two calls without an
        // advance between them give the same text, and that is what makes exact comparison with a
        // stored date possible.
        return Poco::DateTimeFormatter::format(Util::Clock::now() - secondsAgo * kInviteSecond,
                                               Poco::DateTimeFormat::SORTABLE_FORMAT);
    }

    /// An invitation stored as given.
    Data::InvitationPtr seedInvitation(const Data::GroupPtr& group, const std::string& inviting,
                                       const std::string& invitee, const std::string& toEmail,
                                       const std::string& message, const std::string& status,
                                       Poco::Int64 secondsAgo = 0)
    {
        // Every seeded invitation gets the same password and the type "SINGLEUSE". Tests that
        // check a generated password or a type taken from a command therefore have to look at
        // invitations the command itself created.
        Data::InvitationPtr invitation(new Data::Invitation(
            inviteDate(secondsAgo), group, Data::PeerID(inviting), Data::PeerID(invitee), toEmail,
            "password", "", message, status, "SINGLEUSE"));
        // A fatal ASSERT can't be used here, because Google Test allows it only in functions
        // returning void. A failed add is recorded and the test goes on with the unsaved
        // invitation.
        EXPECT_TRUE(invitations().invitationAdd(invitation));
        return invitation;
    }

    /// A group snapshot as a received invitation carries it.
    static Data::GroupPtr snapshot(const std::string& name, const std::string& description)
    {
        // The group is built but not added to any store here, so the profile doesn't become a
        // member through it. Acceptance depends on that, since an invitation to a group already
        // joined is refused.
        return Data::GroupPtr(
            new Data::Group(name, description, Data::RawDataPtr(), Data::Group::GROUP_PUBLIC));
    }

    // Reads the store anew on each call, so a result taken before a command doesn't show what the
    // command changed. Statuses are matched by the store; tests compare the size of the result
    // before they index into it.
    std::vector<Data::InvitationPtr> stored(const std::string& status)
    {
        std::vector<Data::InvitationPtr> found;
        invitations().invitationCollectionGet(found, status);
        return found;
    }

    /// The body of a mail as the stand-in's mailbox keeps it.
    static std::string mailBody(const std::string& mail)
    {
        // The first empty line ends the headers, so empty lines further down stay in the body. The
        // 4 skips the two line ends themselves.
        const std::string::size_type end = mail.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : mail.substr(end + 4);
    }

    /// The header line `name` of a mail ("" when absent).
    static std::string mailHeader(const std::string& mail, const std::string& name)
    {
        const std::string::size_type at = mail.find(name + ": ");
        // A match beyond the first empty line belongs to the body and counts as absent. Without
        // this check, a body that quotes a header name would be read as a header.
        if (at == std::string::npos || at > mail.find("\r\n\r\n")) return std::string();
        const std::string::size_type end = mail.find("\r\n", at);
        return mail.substr(at + name.size() + 2, end - at - name.size() - 2);
    }

    /// "inviteusertogroup" with the body fields given.
    Envelope inviteByMail(const std::string& group, const std::string& address,
                          const std::string& message = "hello")
    {
        // Address and message are form-encoded here, so an "&" or "@" in them can't break up the
        // body. The group id goes in as given, which lets a caller choose its spelling, and the
        // reply address is already encoded.
        return answer(ask("inviteusertogroup",
                          "groupid=" + group + "&emailid=" + groupFormValue(address) +
                              "&emailreplyto=me%40example.org&message=" + groupFormValue(message)));
    }
};

}  // namespace

// Seeds one invitation for each of the four statuses, with markup characters in names, addresses
// and messages, then compares whole replies. A change in element order, escaping or date wording
// shows up as a failure.
TEST_F(InvitationCommandsTest, ListsShowEachStatusWithEveryTextEscaped)
{
    // An empty list is still a root element with separate opening and closing tags, not an empty
    // reply.
    EXPECT_EQ("<invites></invites>", askQuery("getsentinvites", ""));
    EXPECT_EQ("0", answer(askQuery("getinvitesupdate", "")).result);

    const Data::GroupPtr team = seedGroup("Team & <x> ~1", "ours", Data::Group::GROUP_PUBLIC, "O");
    const std::string me = own().toString();
    // Stored before the "SENT" one, though the list must show it second; the order of insertion
    // thus can't produce the expected result by chance. Its age of 3600 seconds reads as "1 hour
    // ago".
    const Data::InvitationPtr pending =
        seedInvitation(team, me, "bob~b@127.0.0.1", "", "hi <b> & bye", "PENDING", 3600);
    const Data::InvitationPtr sent =
        seedInvitation(team, me, me, "pal&co@example.org", "mail & more", "SENT", 0);
    const Data::InvitationPtr incoming = seedInvitation(snapshot("Their <club> & co", "desc & <i>"),
                                                        "carol~c&d@127.0.0.1", me, "", "join us",
                                                        "INCOMING", 120);
    const Data::InvitationPtr accepted = seedInvitation(snapshot("Accepted", ""), "dave@127.0.0.1",
                                                        me, "", "", "ACCEPTED", 2 * 86400);
    const std::string teamID = team->getGroupID().toString();

    // Every "SENT" one before every "PENDING" one, whatever their dates; an e-mail invitation
    // names the profile itself as its invitee.
    const std::string sentList = askQuery("getsentinvites", "");
    ASSERT_TRUE(xmlWellFormed(sentList)) << sentList;
    // In this list "fromid" holds the invitee, not the sender: Bob for the direct invitation and
    // the profile itself for the mailed one. Each date ends in a line feed, written as a character
    // reference, and no group description is given.
    EXPECT_EQ("<invites><invite><date>few seconds ago&#x0A;</date><inviteid>" +
                  sent->getID().toString() + "</inviteid><fromid>" + me +
                  "</fromid><fromprofile>harbour7</fromprofile>"
                  "<toemail>pal&amp;co@example.org</toemail><groupid>" +
                  teamID +
                  "</groupid><groupname>Team &amp; &lt;x&gt; ~1</groupname>"
                  "<message>mail &amp; more</message></invite>"
                  "<invite><date>1 hour ago&#x0A;</date><inviteid>" +
                  pending->getID().toString() +
                  "</inviteid><fromid>bob~b@127.0.0.1</fromid><fromprofile>bob</fromprofile>"
                  "<toemail></toemail><groupid>" +
                  teamID +
                  "</groupid><groupname>Team &amp; &lt;x&gt; ~1</groupname>"
                  "<message>hi &lt;b&gt; &amp; bye</message></invite></invites>",
              sentList);

    // Despite its name, the command lists invitations with the status "INCOMING"; the "PENDING"
    // one to Bob must not appear. Here "fromid" is the inviting peer, and a group description is
    // included.
    const std::string pendingList = askQuery("getpendinginvites", "");
    ASSERT_TRUE(xmlWellFormed(pendingList)) << pendingList;
    EXPECT_EQ("<invites><invite><date>2 minutes ago&#x0A;</date><inviteid>" +
                  incoming->getID().toString() +
                  "</inviteid><fromid>carol~c&amp;d@127.0.0.1</fromid><fromprofile>carol"
                  "</fromprofile><toemail></toemail><groupid>" +
                  incoming->getGroup()->getGroupID().toString() +
                  "</groupid><groupname>Their &lt;club&gt; &amp; co</groupname>"
                  "<groupdesc>desc &amp; &lt;i&gt;</groupdesc><message>join us</message>"
                  "</invite></invites>",
              pendingList);

    const std::string acceptedList = askQuery("getacceptedinvites", "");
    ASSERT_TRUE(xmlWellFormed(acceptedList)) << acceptedList;
    EXPECT_EQ("dave@127.0.0.1", xmlText(acceptedList, "/invites/invite/fromid"));
    // Reading through XPath decodes the character reference, so the date ends in a real line feed
    // here. The age is 2 * 86400 = 172800 seconds, shown as days.
    EXPECT_EQ("2 days ago\n", xmlText(acceptedList, "/invites/invite/date"));
    // The count comes back as text; turning it into a number makes the check independent of
    // whether it is written "0" or "0.0".
    EXPECT_EQ(0.0, std::stod(xmlText(acceptedList, "count(/invites/invite/groupdesc)")));

    // Waiting while an incoming invitation exists, seen or not.
    EXPECT_EQ("1", answer(askQuery("getinvitesupdate", "")).result);
    EXPECT_EQ("1", answer(askQuery("getinvitesupdate", "")).result);
    EXPECT_EQ(
        "1",
        answer(askQuery("deleteinvitation", "inviteid=" + incoming->getID().toString())).result);
    // The pending, sent and accepted invitations are still stored at this point, so the "0" shows
    // that they don't count as waiting.
    const Envelope none = answer(askQuery("getinvitesupdate", ""));
    EXPECT_EQ("invitesupdate", none.type);
    EXPECT_EQ("0", none.result);
}

TEST_F(InvitationCommandsTest, DeletingNamesTheAddressOrTheInvitee)
{
    const Data::GroupPtr team = seedGroup("Team", "", Data::Group::GROUP_PUBLIC, "O");
    const std::string me = own().toString();
    // Own id as invitee plus an address is the shape of a mailed invitation. The cancel activity
    // names the address for it, and the invitee's user name without the "~" part for a direct one.
    const Data::InvitationPtr byMail = seedInvitation(team, me, me, "pal@example.org", "", "SENT");
    const Data::InvitationPtr direct =
        seedInvitation(team, me, "bob~b@127.0.0.1", "", "", "PENDING");

    // The order matters: the third case repeats the id that the second has just deleted and so
    // must fail. A missing id fails in the same way, with no message.
    const struct {
        std::string query;
        const char* result;
    } cases[] = {
        {"inviteid=" + byMail->getID().toString(), "1"},
        {"inviteid=" + direct->getID().toString(), "1"},
        {"inviteid=" + direct->getID().toString(), "0"},
        {"", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Envelope e = answer(askQuery("deleteinvitation", c.query));
        EXPECT_EQ("deleteinvitation", e.type);
        EXPECT_EQ(c.result, e.result);
        EXPECT_EQ("", e.message);
    }
    EXPECT_TRUE(stored("SENT").empty());
    EXPECT_TRUE(stored("PENDING").empty());
    // Four requests leave two activities, so a failed deletion records nothing. The blank at the
    // end of each text is part of what is compared.
    EXPECT_EQ((std::vector<std::string>{"2/9/Invitation to pal@example.org to group Team canceled ",
                                        "2/9/Invitation to bob to group Team canceled "}),
              newActivities());
}

// A pasted token has four fields joined by "~": group id, inviting peer, password and group name.
// Each case varies one aspect of that form, and the stored invitations are then checked to see
// where the field borders were drawn.
TEST_F(InvitationCommandsTest, PastedTokensAreCheckedFieldByField)
{
    const Data::GroupPtr joined = seedGroup("Joined", "", Data::Group::GROUP_PUBLIC, "M");
    const std::string member = joined->getGroupID().toString();
    // Passing the id through Poco::UUID gives the same spelling that a stored group id has when it
    // is turned into text, so the two can be compared as strings later.
    const std::string a = Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8").toString();
    const std::string b = Poco::UUID("6ba7b811-9dad-11d1-80b4-00c04fd430c8").toString();
    const std::string password = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    const std::string already =
        "Invitation is not accepted because you are already a member of this group";

    // Three accepted cases share the group id b. Accepting doesn't make the profile a member yet,
    // so the repeats aren't refused and each leaves its own record. A token without the group name
    // is refused with no message, unlike one with a bad peer id.
    const struct {
        std::string token;
        const char* result;
        std::string message;
    } cases[] = {
        // Blanks inside the first three fields go; white space around every field too, while
        // blanks inside the group name stay.
        {"  6ba7b810-9dad- 11d1-80b4-00c04fd430c8 ~ ali ce@127.0.0.1 ~\t1b4e28ba-2fa1-11d2-883f- "
         "0016d3cca427 ~  The  Name \t",
         "1", ""},
        {b + "~alice@127.0.0.1~" + password + "~Second", "1", ""},
        // A "~" in the inviting peer's user part, or "~" in the group name (the rest).
        {b + "~alice~x@127.0.0.1~" + password + "~Name", "1", ""},
        {b + "~alice@127.0.0.1~" + password + "~Na~me~", "1", ""},
        {b + "~alice@127.0.0.1~" + password, "0", ""},
        {"", "0", ""},
        {b + "~nohost~" + password + "~Name", "0", "Bad Inviting Orvane ID, cannot accept invite"},
        // Membership is looked at before the inviting peer.
        {member + "~nohost~" + password + "~Name", "0", already},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        const Envelope e =
            answer(askQuery("acceptgroupinvite", "inviteid=" + groupFormValue(c.token)));
        // The type ends in "ok" for refusals too, so a caller has to read the result to tell them
        // apart.
        EXPECT_EQ("acceptgroupinviteok", e.type);
        EXPECT_EQ(c.result, e.result);
        EXPECT_EQ(c.message, e.message);
    }
    const Envelope missing = answer(askQuery("acceptgroupinvite", ""));
    EXPECT_EQ("acceptgroupinviteok", missing.type);
    // A missing token is refused by the handler itself, as its type shows; the unparsable group id
    // below is answered under the plain command name instead.
    EXPECT_EQ("0", missing.result);
    // A group id that does not parse leaves the handler: the service answers the failure.
    const Envelope bad = answer(
        askQuery("acceptgroupinvite",
                 "inviteid=" + groupFormValue("nonsense~alice@127.0.0.1~" + password + "~Name")));
    EXPECT_EQ("acceptgroupinvite", bad.type);
    EXPECT_EQ("0", bad.result);

    std::vector<Data::InvitationPtr> accepted = stored("ACCEPTED");
    // Four of the tokens succeed, one for a and three for b. The check is fatal because the lines
    // below index up to 3.
    ASSERT_EQ(4u, accepted.size());
    // Sorting by name makes the indexes independent of the store's order. Comparison is by byte:
    // "Name" comes before "Na~me~" because "m" is lower than "~", then follow "Second" and "The
    // Name".
    std::sort(accepted.begin(), accepted.end(),
              [](const Data::InvitationPtr& x, const Data::InvitationPtr& y) {
        return x->getGroup()->getGroupName() < y->getGroup()->getGroupName();
    });
    EXPECT_EQ("alice~x@127.0.0.1", accepted[0]->getInvitingPeer().toString());
    EXPECT_EQ("Name", accepted[0]->getGroup()->getGroupName());
    EXPECT_EQ("Na~me~", accepted[1]->getGroup()->getGroupName());
    EXPECT_EQ(password, accepted[1]->getInvitePassword());
    // This is the first case, where blanks were dropped from the id, from "ali ce" and from the
    // password, while the two blanks inside the group name stayed and those around it went.
    const Data::InvitationPtr first = accepted[3];
    EXPECT_EQ("The  Name", first->getGroup()->getGroupName());
    EXPECT_EQ(a, first->getGroup()->getGroupID().toString());
    EXPECT_EQ("alice@127.0.0.1", first->getInvitingPeer().toString());
    EXPECT_EQ(own().toString(), first->getInvitee().toString());
    EXPECT_EQ(password, first->getInvitePassword());
    // A token carries no type, so the invitation made from it has an empty one, where a direct
    // invitation gets "SINGLEUSE".
    EXPECT_EQ("", first->getInviteType());
    EXPECT_EQ(inviteDate(0), first->getDate());
    // Activities follow the order of the cases, not that of the sorted vector, and refused tokens
    // add none.
    EXPECT_EQ((std::vector<std::string>{"2/9/Accepted Invitation to group The  Name",
                                        "2/9/Accepted Invitation to group Second",
                                        "2/9/Accepted Invitation to group Name",
                                        "2/9/Accepted Invitation to group Na~me~"}),
              newActivities());
}

TEST_F(InvitationCommandsTest, DirectAcceptanceNeedsAKnownInvitationOfAnotherGroup)
{
    const Data::GroupPtr joined = seedGroup("Joined", "", Data::Group::GROUP_PUBLIC, "M");
    const std::string me = own().toString();
    const Data::InvitationPtr forJoined =
        seedInvitation(joined, "carol@127.0.0.1", me, "", "", "INCOMING");
    const Data::InvitationPtr fresh =
        seedInvitation(snapshot("Fresh & <new>", ""), "carol@127.0.0.1", me, "", "", "INCOMING");

    // An id that no invitation has gives an empty body instead of an envelope, so it is compared
    // as raw text and kept out of the table below, where every reply is parsed.
    EXPECT_EQ("", askQuery("acceptgroupinvitedirect", "inviteid=" + Poco::UUID::null().toString()));
    // A missing id, unlike an unknown one, does get an envelope. The membership message ends in a
    // full stop here and has none in the reply to a pasted token, so the two texts can't be
    // shared.
    const struct {
        std::string query;
        const char* result;
        const char* message;
    } cases[] = {
        {"inviteid=" + forJoined->getID().toString(), "0",
         "Invitation is not accepted because you are already a member of this group."},
        {"", "0", ""},
        {"inviteid=" + fresh->getID().toString(), "1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Envelope e = answer(askQuery("acceptgroupinvitedirect", c.query));
        EXPECT_EQ("acceptgroupinvitedirect", e.type);
        EXPECT_EQ(c.result, e.result);
        EXPECT_EQ(c.message, e.message);
    }
    ASSERT_EQ(1u, stored("ACCEPTED").size());
    // The accepted invitation has the id it was seeded with: direct acceptance changes the status
    // of the received record, where a pasted token creates a new one.
    EXPECT_EQ(fresh->getID(), stored("ACCEPTED")[0]->getID());
    EXPECT_EQ(std::vector<std::string>{"2/9/Accepted Invitation to group Fresh & <new>"},
              newActivities());
}

TEST_F(InvitationCommandsTest, DirectInvitationsRefuseMembersAndPrivateGroupsOfOthers)
{
    const Data::GroupPtr owned = seedGroup("Owned", "", Data::Group::GROUP_PRIVATE, "O");
    // The two members differ in their display names. The refusal uses "Bob & <Co>" where there is
    // one, and falls back to the user name "carol" where it is empty.
    seedMember(owned, "bob~b@127.0.0.1", "Bob & <Co>", "M");
    seedMember(owned, "carol@127.0.0.1", "", "M");
    // Being a plain member is enough to invite to the public group but not to this private one.
    const Data::GroupPtr closed = seedGroup("Closed & <x>", "", Data::Group::GROUP_PRIVATE, "M");
    const Data::GroupPtr open = seedGroup("Open", "", Data::Group::GROUP_PUBLIC, "M");
    const std::string ownedID = owned->getGroupID().toString();

    // The refusal for a restricted group carries the type "inviteusertogroup" even though the
    // direct command was sent. A body without a message field is refused, whereas one with an
    // empty message is accepted, as the last case shows.
    const struct {
        std::string body;
        const char* type;
        const char* result;
        std::string message;
    } cases[] = {
        {"groupid=" + closed->getGroupID().toString() + "&peerid=erin@127.0.0.1&message=hi",
         "inviteusertogroup", "0",
         "Send invite failed. Closed & <x> is a restricted group therefore only the group owner "
         "can send invite."},
        {"groupid=" + ownedID + "&peerid=nohost&message=hi", "inviteusertogroupdirect", "0",
         "Invalid Orvane ID. Send Invitation Failed."},
        {"groupid=" + ownedID + "&peerid=bob~b@127.0.0.1&message=hi", "inviteusertogroupdirect",
         "0", "Invitation is not sent because Bob & <Co> is already a member of the group."},
        {"groupid=" + ownedID + "&peerid=carol@127.0.0.1&message=hi", "inviteusertogroupdirect",
         "0", "Invitation is not sent because carol is already a member of the group."},
        {"groupid=" + Poco::UUID::null().toString() + "&peerid=erin@127.0.0.1&message=hi",
         "inviteusertogroupdirect", "0", ""},
        {"groupid=nonsense&peerid=erin@127.0.0.1&message=hi", "inviteusertogroupdirect", "0", ""},
        {"groupid=" + ownedID + "&peerid=erin@127.0.0.1", "inviteusertogroupdirect", "0", ""},
        {"groupid=" + ownedID +
             "&peerid=erin~e@127.0.0.1&message=" + groupFormValue("hi <b> & you"),
         "inviteusertogroupdirect", "1", ""},
        {"groupid=" + open->getGroupID().toString() + "&peerid=frank@127.0.0.1&message=",
         "inviteusertogroupdirect", "1", ""},
    };
    // Taking the log empties it, so calls made during the setup don't enter the count below.
    factory.log.take();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Envelope e = answer(ask("inviteusertogroupdirect", c.body));
        EXPECT_EQ(c.type, e.type);
        EXPECT_EQ(c.result, e.result);
        EXPECT_EQ(c.message, e.message);
    }
    // Each stored invitation was handed to the sending pass at once.
    const std::vector<std::string> calls = factory.log.take();
    // Two cases succeed and seven are refused, so a count of two also shows that no refusal starts
    // a sending pass.
    EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "Invitation.onTimer()"));

    std::vector<Data::InvitationPtr> pending = stored("PENDING");
    ASSERT_EQ(2u, pending.size());
    // The store promises no order here; the swap puts Erin's invitation first so that the indexes
    // below are fixed.
    if (pending[0]->getInvitee().getBaseUser() != "erin") std::swap(pending[0], pending[1]);
    EXPECT_EQ("erin~e@127.0.0.1", pending[0]->getInvitee().toString());
    EXPECT_EQ(own().toString(), pending[0]->getInvitingPeer().toString());
    EXPECT_EQ("hi <b> & you", pending[0]->getMessage());  // as received
    EXPECT_EQ("SINGLEUSE", pending[0]->getInviteType());
    EXPECT_EQ(owned->getGroupID(), pending[0]->getGroup()->getGroupID());
    // 36 is the length of a UUID in text form, 32 digits and 4 hyphens. Each invitation gets a
    // password of its own, even when several are made in one run.
    EXPECT_EQ(36u, pending[0]->getInvitePassword().size());
    EXPECT_NE(pending[0]->getInvitePassword(), pending[1]->getInvitePassword());
    EXPECT_EQ((std::vector<std::string>{"2/9/Invited erin to Group Owned",
                                        "2/9/Invited frank to Group Open"}),
              newActivities());
}

// Follows one invitation from end to end: the command stores it and sends the mail, the token is
// cut out of that mail, and a second profile accepts it. The token text is thereby checked against
// the real parser as well as against the expected form.
TEST_F(InvitationCommandsTest, MailInvitationCarriesATokenThatAnotherProfileAccepts)
{
    const Data::GroupPtr team =
        seedGroup("Team & <x>", "Our <desc>", Data::Group::GROUP_PUBLIC, "O");
    // The id is sent in upper case because the token repeats it as it was typed. Acceptance must
    // still recognise the group, which the comparison of parsed ids at the end confirms.
    const std::string upper = Poco::toUpper(team->getGroupID().toString());
    const Envelope sent = inviteByMail(upper, "pal@example.org", "Hello (all) & welcome");
    EXPECT_EQ("inviteusertogroup", sent.type);
    ASSERT_EQ("1", sent.result) << sent.message;

    // The qualifier is needed: the new variable hides the helper of the same name as soon as it is
    // declared, even in its own initialiser.
    const std::vector<Data::InvitationPtr> stored = this->stored("SENT");
    ASSERT_EQ(1u, stored.size());
    const Data::InvitationPtr invitation = stored[0];
    EXPECT_EQ("pal@example.org", invitation->getToEmailAddress());
    EXPECT_EQ(own().toString(), invitation->getInvitee().toString());
    // Parentheses are stored as character references while the "&" stays as it is, so the mail
    // body below shows the message in this changed form.
    EXPECT_EQ("Hello &#40;all&#41; & welcome", invitation->getMessage());
    const std::string token = upper + "~" + own().toString() + "~" +
                              invitation->getInvitePassword() + "~Team & <x>";

    const std::vector<std::string> mails = services.mails();
    ASSERT_EQ(1u, mails.size());
    const std::string& mail = mails[0];
    EXPECT_EQ("pal@example.org", mailHeader(mail, "To"));
    EXPECT_EQ("me@example.org", mailHeader(mail, "Reply-To"));
    EXPECT_EQ("harbour7 has invited you to join a Orvane group", mailHeader(mail, "Subject"));
    const std::string rule(35, '-');
    // The whole body is compared, so any change of wording or line ends in the mail must be
    // repeated here. Group name and description appear unescaped.
    EXPECT_EQ("harbour7 has invited you to a new world of sharing and collaboration. Join in.\r\n"
              "\r\n"
              "Group Name: Team & <x>\r\n"
              "Group Desc: Our <desc>\r\n"
              "\r\n"
              "Here is a message he/she sent to you \r\n" +
                  rule + "\r\n\r\nHello &#40;all&#41; & welcome\r\n\r\n" + rule +
                  "\r\n\r\n"
                  "To join harbour7 you need to have Orvane software installed.\r\n"
                  "If you do not have it installed, you can download it from "
                  "https://orvane.invalid/download\r\n"
                  "\r\n"
                  "Once installed: Just follow these steps:\r\n"
                  "1. Create a new profile.\r\n"
                  "2. Login to your profile.\r\n"
                  "3. In the HomePage, click on Accept Email Invitation.\r\n"
                  "3. Paste the following into the text box:\r\n"
                  "\r\n"
                  "          " +
                  token +
                  "\r\n"
                  "\r\n"
                  "4. Press Accept. Next time your friend is online, you will join this Orvane "
                  "group\r\n"
                  "5. Join Orvane!\r\n",
              mailBody(mail));
    EXPECT_EQ(std::vector<std::string>{"2/9/Invited pal@example.org to Group Team & <x>"},
              newActivities());

    // The token's line pasted into another profile, with its blanks and without them.
    const std::string line = mailBody(mail).substr(mailBody(mail).find("          "));
    // Cuts the token's line before its line end but keeps the ten leading blanks, as a user who
    // copies the full line would paste it.
    const std::string pasted = line.substr(0, line.find("\r\n"));
    // The first profile has to be logged out before the second logs in, because commands and store
    // lookups work on the profile that is logged in. What is needed from the first one was copied
    // into local variables earlier.
    profiles->logoutProfile();
    ASSERT_TRUE(create("Seaside9", kTyped));
    ASSERT_EQ("1",
              answer(ask("loginprofile", "profile=seaside9&password=" + keyOf(kTyped))).result);
    for (const std::string& text : {pasted, token}) {
        const Envelope e =
            answer(askQuery("acceptgroupinvite", "inviteid=" + groupFormValue(text)));
        EXPECT_EQ("acceptgroupinviteok", e.type);
        EXPECT_EQ("1", e.result) << e.message;
    }
    const std::vector<Data::InvitationPtr> accepted = this->stored("ACCEPTED");
    // The same token is accepted twice and gives two records, since the profile isn't a member
    // after the first acceptance.
    ASSERT_EQ(2u, accepted.size());
    for (const Data::InvitationPtr& a : accepted) {
        EXPECT_EQ(team->getGroupID(), a->getGroup()->getGroupID());
        EXPECT_EQ(invitation->getInvitePassword(), a->getInvitePassword());
        EXPECT_EQ(invitation->getInvitingPeer().toString(), a->getInvitingPeer().toString());
    }
}

// Seven of the requests fail before anything is recorded, each for one reason: a bad address, a
// missing field, an unusable group or a missing right. The eighth passes those checks and fails at
// the mailing step, so it shows what is undone afterwards.
TEST_F(InvitationCommandsTest, MailInvitationRefusalsStoreNothingOrTakeItBack)
{
    const Data::GroupPtr team = seedGroup("Team", "", Data::Group::GROUP_PUBLIC, "O");
    const Data::GroupPtr closed = seedGroup("Closed", "", Data::Group::GROUP_PRIVATE, "M");
    const std::string id = team->getGroupID().toString();

    const struct {
        std::string body;
        const char* result;
        std::string message;
    } cases[] = {
        {"groupid=" + id + "&emailid=not-an-address&emailreplyto=me%40example.org&message=m", "0",
         ""},
        {"groupid=" + id + "&emailid=pal%40example.org&emailreplyto=nobody&message=m", "0", ""},
        {"groupid=" + id + "&emailid=pal%40example.org&message=m", "0", ""},
        {"groupid=" + id + "&emailid=pal%40example.org&emailreplyto=me%40example.org", "0", ""},
        {"groupid=" + Poco::UUID::null().toString() +
             "&emailid=pal%40example.org&emailreplyto=me%40example.org&message=m",
         "0", ""},
        {"groupid=nonsense&emailid=pal%40example.org&emailreplyto=me%40example.org&message=m", "0",
         ""},
        {"groupid=" + closed->getGroupID().toString() +
             "&emailid=pal%40example.org&emailreplyto=me%40example.org&message=m",
         "0",
         "Send invite failed. Closed is a restricted group therefore only the group owner can "
         "send invite."},
        // A message that makes the body too long: the invitation goes again, the activity stays.
        {"groupid=" + id + "&emailid=pal%40example.org&emailreplyto=me%40example.org&message=" +
             std::string(4000, 'x'),
         "0", "Body too big"},
    };
    for (const auto& c : cases) {
        // Shortened so that the 4000 characters of the last case don't flood a failure report.
        SCOPED_TRACE(c.body.substr(0, 120));
        const Envelope e = answer(ask("inviteusertogroup", c.body));
        EXPECT_EQ("inviteusertogroup", e.type);
        EXPECT_EQ(c.result, e.result);
        EXPECT_EQ(c.message, e.message);
    }
    EXPECT_TRUE(stored("SENT").empty());
    EXPECT_TRUE(services.mails().empty());
    // The single activity comes from the message that was too long: it is written before the mail
    // is attempted and isn't withdrawn with the invitation.
    EXPECT_EQ(std::vector<std::string>{"2/9/Invited pal@example.org to Group Team"},
              newActivities());
}

TEST_F(InvitationCommandsTest, TheTwentyFirstMailOfADayIsRefused)
{
    const Data::GroupPtr team = seedGroup("Team", "", Data::Group::GROUP_PUBLIC, "O");
    const std::string id = team->getGroupID().toString();
    for (int i = 0; i < 20; ++i) {
        // One minute apart, the twenty mails span 20 minutes and so fall well within one day.
        clock.advanceSeconds(60);
        ASSERT_EQ("1", inviteByMail(id, "pal" + std::to_string(i) + "@example.org").result) << i;
    }
    const Envelope refused = inviteByMail(id, "late@example.org");
    EXPECT_EQ("0", refused.result);
    EXPECT_EQ("Email limit exceeded. To prevent spam we are currently limiting the number of "
              "emails sent per day. To send more email invites try after 24 hrs.",
              refused.message);
    // The refused request leaves neither an invitation nor a mail, so the limit is applied before
    // anything is kept.
    EXPECT_EQ(20u, stored("SENT").size());
    EXPECT_EQ(20u, services.mails().size());

    // One second more than the 86400 of a day. Even the last of the twenty mails is then over 24
    // hours old, so none of them counts against the limit any more.
    clock.advanceSeconds(86401);
    EXPECT_EQ("1", inviteByMail(id, "later@example.org").result);
    EXPECT_EQ(21u, services.mails().size());
}
