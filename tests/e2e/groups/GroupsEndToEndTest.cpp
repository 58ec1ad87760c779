// Two computers whose owners join a group from the browser, each beside the other, driven with
// curl: north creates a private group and invites south directly, south accepts, and both lists
// show the pair. Then, in the order a user would go: north's peer mail reaches south and turns
// "DELIVERED", and reaches it as fast while strangers' posts trickle into south; north invites
// south by e-mail into a public group and south pastes the token of that e-mail; north removes
// south from the private group with a new password; south blocks north, whose mail then stays
// undelivered until south unblocks it; and both activity logs tell all of it; a join leaves no
// error line in either log, and mail written while south is logged out reaches it once when it
// comes back, and about once when a directory outage held it. The cases share one pair of
// computers and run in the order written.
//
// Events that cross from one computer to the other are waited for with deadlines; either
// computer may make the connection first.

#include "support/OrvaneServer.h"
#include "support/RawHttp.h"
#include "support/TwoComputers.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Test;

namespace {

class GroupsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TwoComputers::Options options;
        options.fixtureGroup = false;
        // The suite reads both logs for error lines: no relay tries a tunnel to none.
        options.offlineUntilRelayOff = true;
        s_computers.reset(new TwoComputers(options));
        try {
            s_privateGroup = s_computers->joinGroup("Pair", 0);
        } catch (const std::exception& e) {
            s_setUpError = e.what();
        }
    }
    static void TearDownTestSuite() { s_computers.reset(); }

    void SetUp() override { ASSERT_TRUE(s_setUpError.empty()) << s_setUpError; }

    static OrvaneServer& north() { return s_computers->north(); }
    static OrvaneServer& south() { return s_computers->south(); }

    /// Writes peer mail `text` from `from` to `to`; the reply's result.
    static std::string sendMail(const OrvaneServer& from, const std::string& to,
                                const std::string& text)
    {
        const HttpReply sent = from.curl("/core/sendmessage?topeerid=" + to,
                                         {"-H", "Content-Type: text/plain", "--data-binary", text});
        EXPECT_EQ("messagesent", xmlText(sent.body, "/commands/command/type")) << sent.body;
        return TwoComputers::result(sent);
    }
    /// The status of the mail with `text` in `folder` of `computer`, "" when it is not there.
    static std::string mailStatus(const OrvaneServer& computer, const std::string& folder,
                                  const std::string& text)
    {
        const std::string page =
            TwoComputers::command(computer, "getmessages",
                                  {{"type", folder}, {"offset", "0"}, {"recordlimit", "0"}})
                .body;
        return xmlText(page, "/messages/message[messagedetail='" + text + "']/status");
    }

    /// Waits until north's mails of `texts` to south are "DELIVERED" and every post of them
    /// that north's log shows from `northFrom` on has arrived in south's log from `southFrom`
    /// on; the number of those posts. Each mail is then "UNREAD" in south's inbox.
    static size_t postsUntilDelivered(const std::vector<std::string>& texts, size_t northFrom,
                                      size_t southFrom);

    static std::unique_ptr<TwoComputers> s_computers;
    static std::string s_privateGroup;
    static std::string s_publicGroup;
    static std::string s_setUpError;
};

std::unique_ptr<TwoComputers> GroupsEndToEnd::s_computers;
std::string GroupsEndToEnd::s_privateGroup;
std::string GroupsEndToEnd::s_publicGroup;
std::string GroupsEndToEnd::s_setUpError;

// How often `text` occurs in `log` from `from` on.
size_t groupsCount(const std::string& log, const std::string& text, size_t from = 0)
{
    size_t count = 0;
    for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

size_t GroupsEndToEnd::postsUntilDelivered(const std::vector<std::string>& texts, size_t northFrom,
                                           size_t southFrom)
{
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() {
        for (const std::string& text : texts) {
            if (mailStatus(north(), "ALL", text) != "DELIVERED") return false;
        }
        return true;
        },
        120));
    // Every post north made has arrived.
    size_t posted = 0;
    size_t received = 0;
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() {
        posted = groupsCount(north().log(), "[MAILMESSAGE] --> south", northFrom);
        received = groupsCount(south().log(), "[MAILMESSAGE] <-- north", southFrom);
        return posted == received;
        },
        60));
    EXPECT_EQ(posted, received);
    for (const std::string& text : texts) EXPECT_EQ("UNREAD", mailStatus(south(), "INBOX", text));
    return posted;
}

// The lines of the log written at error level.
std::vector<std::string> groupsErrorLines(const std::string& log)
{
    std::vector<std::string> lines;
    for (size_t at = log.find("]:E: "); at != std::string::npos; at = log.find("]:E: ", at + 1)) {
        const size_t start = log.rfind('\n', at);
        const size_t end = log.find('\n', at);
        lines.push_back(
            log.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos ? std::string::npos : end - (start + 1)));
    }
    return lines;
}

// The line of an invitation e-mail that holds the token: the ten blanks and what follows them
// up to the line's end; "" when the mail has none.
std::string groupsTokenLine(const std::string& mail)
{
    const std::string start = "\r\n" + std::string(10, ' ');
    const std::string::size_type at = mail.find(start);
    if (at == std::string::npos) return "";
    const std::string::size_type end = mail.find("\r\n", at + 2);
    return mail.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
}

}  // namespace

TEST_F(GroupsEndToEnd, DirectInvitationJoinsSouthInNorthsPrivateGroup)
{
    // The set-up joined them; each list shows the one group, private, with north as owner.
    for (OrvaneServer* computer : {&north(), &south()}) {
        const std::string list = TwoComputers::command(*computer, "getgrouplist").body;
        ASSERT_TRUE(xmlWellFormed(list)) << list;
        const std::string group = "/groups/group[id='" + s_privateGroup + "']";
        EXPECT_EQ("Pair", xmlText(list, group + "/name")) << list;
        EXPECT_EQ("0", xmlText(list, group + "/type")) << list;
        EXPECT_EQ("2", xmlText(list, group + "/nummembers")) << list;
        EXPECT_EQ("north", xmlText(list, group + "/owner")) << list;
        EXPECT_EQ(computer == &north() ? "1" : "0", xmlText(list, group + "/isowner")) << list;
    }
    // Each knows the other as a member of it.
    const std::string northMembers =
        TwoComputers::command(north(), "getusersforgroup", {{"groupid", s_privateGroup}}).body;
    EXPECT_EQ(
        "1", xmlText(northMembers, "count(/users/peer[peerid='" + s_computers->southPeer() + "'])"))
        << northMembers;
    const std::string southMembers =
        TwoComputers::command(south(), "getusersforgroup", {{"groupid", s_privateGroup}}).body;
    EXPECT_EQ(
        "1", xmlText(southMembers, "count(/users/peer[peerid='" + s_computers->northPeer() + "'])"))
        << southMembers;
    // South's invitation is no longer waiting for an answer.
    EXPECT_TRUE(TwoComputers::waitUntil([&]() {
        return TwoComputers::result(TwoComputers::command(south(), "getinvitesupdate")) == "0";
    }));
}

// Each group hello north sends starts a round: south asks for the list, north answers, south
// applies or sets aside. Once every round of the join has ended, neither log holds an error.
TEST_F(GroupsEndToEnd, TheJoinLeavesNoErrorLineInEitherLog)
{
    std::vector<size_t> counts;
    const bool ended = TwoComputers::waitUntil(
        [&]() {
        const std::string n = north().log();
        const std::string s = south().log();
        counts = {groupsCount(n, "[GROUPHELLO] --> south"),
                  groupsCount(s, "[GROUPHELLO] <-- north"),
                  groupsCount(s, "[SYNCGROUPLIST] --> north"),
                  groupsCount(n, "[SYNCGROUPLIST] <-- south"),
                  groupsCount(n, "[APPLYGROUPLIST] --> south"),
                  groupsCount(s, "[APPLYGROUPLIST] <-- north"),
                  groupsCount(s, "Group Sync Stats: ") +
                      groupsCount(s, "answers an earlier state of the list") +
                      groupsCount(s, "Failed to apply DeltaRecord Set")};
        return counts.front() >= 1 && std::count(counts.begin(), counts.end(), counts.front()) ==
                                          static_cast<std::ptrdiff_t>(counts.size());
        },
        60);
    std::string seen;
    for (size_t count : counts) seen += std::to_string(count) + " ";
    ASSERT_TRUE(ended) << "hellos, requests and answers sent and taken: " << seen;
    EXPECT_EQ(std::vector<std::string>(), groupsErrorLines(south().log()));
    EXPECT_EQ(std::vector<std::string>(), groupsErrorLines(north().log()));
}

TEST_F(GroupsEndToEnd, PeerMailReachesSouthsInboxAndNorthsCopyTurnsDelivered)
{
    const std::string text = "Hello south, from north";
    ASSERT_EQ("1", sendMail(north(), s_computers->southPeer(), text));
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() { return mailStatus(south(), "INBOX", text) == "UNREAD"; }, 60))
        << TwoComputers::command(south(), "getmessages",
                                 {{"type", "ALL"}, {"offset", "0"}, {"recordlimit", "0"}})
               .body;
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() { return mailStatus(north(), "ALL", text) == "DELIVERED"; }, 60))
        << TwoComputers::command(north(), "getmessages",
                                 {{"type", "ALL"}, {"offset", "0"}, {"recordlimit", "0"}})
               .body;
    const std::string inbox =
        TwoComputers::command(south(), "getmessages",
                              {{"type", "INBOX"}, {"offset", "0"}, {"recordlimit", "0"}})
            .body;
    EXPECT_EQ(s_computers->northPeer(),
              xmlText(inbox, "/messages/message[messagedetail='" + text + "']/frompeerid"))
        << inbox;
    EXPECT_EQ("1", TwoComputers::result(TwoComputers::command(south(), "getmessagesupdate")));
}

// Two posts that announce 16 MiB trickle into south from two addresses just above the least
// rate its web server keeps: they hold what has arrived of them, not what they announce, so
// that north's mail arrives within seconds and an ordinary post from a third address is taken.
TEST_F(GroupsEndToEnd, PeerMailArrivesWhilePostsTrickleIntoSouth)
{
    const Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(south().port()));
    const std::string head =
        "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: frompeer=" + s_computers->northPeer() +
        "; messagetype=message\r\nContent-Length: 16777216\r\n\r\n";
    // 120 bytes every 100 ms: 1.2 KB/s.
    const std::chrono::milliseconds pause(100);
    TricklingClients first(1, "127.0.0.2", address, head, pause, PortBound(), 120);
    TricklingClients second(1, "127.0.0.3", address, head, pause, PortBound(), 120);
    // Their heads have long been read, and their bodies are being read.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    Poco::Net::StreamSocket third = connectFrom("127.0.0.4", address);
    sendAll(third, "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: messagetype=nonsense\r\n"
                   "Content-Length: 8\r\n\r\nordinary");
    EXPECT_EQ(200, statusOf(readAll(third, 10000)));

    const std::string text = "Hello south, while strangers trickle";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ("1", sendMail(north(), s_computers->southPeer(), text));
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() { return mailStatus(south(), "INBOX", text) == "UNREAD"; }, 60))
        << south().log();
    std::cout << "[ MEASURED ] north's mail in south's inbox after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count()
              << " ms beside two trickling posts" << std::endl;
}

TEST_F(GroupsEndToEnd, EmailInvitationTokenPastedBySouthJoinsThePublicGroup)
{
    const HttpReply created = TwoComputers::command(
        north(), "addnewgroup",
        {{"imagepath", ""}, {"type", "1"}, {"desc", "Open to all"}, {"name", "Club~7"}});
    ASSERT_EQ("1", TwoComputers::result(created)) << created.body;
    s_publicGroup = xmlText(created.body, "/commands/command/message");
    const size_t mailsBefore = s_computers->services().mails().size();
    const HttpReply invited = TwoComputers::postCommand(north(), "inviteusertogroup",
                                                        {{"groupid", s_publicGroup},
                                                         {"emailid", "south@example.com"},
                                                         {"emailreplyto", "north@example.com"},
                                                         {"message", "Join the club"}});
    ASSERT_EQ("1", TwoComputers::result(invited)) << invited.body;

    // The mail is in the stand-in's mailbox before the reply comes.
    const std::vector<std::string> mails = s_computers->services().mails();
    ASSERT_EQ(mailsBefore + 1, mails.size());
    const std::string& mail = mails.back();
    EXPECT_NE(std::string::npos, mail.find("north has invited you to join a Orvane group")) << mail;
    const std::string line = groupsTokenLine(mail);
    EXPECT_EQ(std::string(10, ' ') + s_publicGroup + "~" + s_computers->northPeer() + "~",
              line.substr(0, 10 + s_publicGroup.size() + s_computers->northPeer().size() + 2))
        << mail;

    // South pastes the whole line, blanks included; the "~" of the name stays in the name.
    const HttpReply accepted =
        TwoComputers::command(south(), "acceptgroupinvite", {{"inviteid", line}});
    EXPECT_EQ("acceptgroupinviteok", xmlText(accepted.body, "/commands/command/type"))
        << accepted.body;
    ASSERT_EQ("1", TwoComputers::result(accepted)) << accepted.body;
    EXPECT_TRUE(s_computers->waitBothListGroup(s_publicGroup))
        << TwoComputers::command(north(), "getgrouplist").body << "\n"
        << TwoComputers::command(south(), "getgrouplist").body;
    EXPECT_TRUE(TwoComputers::waitUntil([&]() {
        const std::string northMembers =
            TwoComputers::command(north(), "getusersforgroup", {{"groupid", s_publicGroup}}).body;
        const std::string southMembers =
            TwoComputers::command(south(), "getusersforgroup", {{"groupid", s_publicGroup}}).body;
        return xmlText(northMembers,
                       "count(/users/peer[peerid='" + s_computers->southPeer() + "'])") == "1" &&
               xmlText(southMembers,
                       "count(/users/peer[peerid='" + s_computers->northPeer() + "'])") == "1";
    }));
    // North's e-mail invitation is done with once south's acceptance has arrived.
    EXPECT_TRUE(TwoComputers::waitUntil([&]() {
        const std::string sent = TwoComputers::command(north(), "getsentinvites").body;
        return xmlWellFormed(sent) &&
               xmlText(sent, "count(/invites/invite[groupid='" + s_publicGroup + "'])") == "0";
    })) << TwoComputers::command(north(), "getsentinvites").body;
}

TEST_F(GroupsEndToEnd, NorthRemovesSouthFromThePrivateGroupAndSouthsListDropsIt)
{
    const HttpReply removed = TwoComputers::postCommand(north(), "removegroupmember",
                                                        {{"changepassword", "1"},
                                                         {"peerid", s_computers->southPeer()},
                                                         {"groupid", s_privateGroup}});
    ASSERT_EQ("1", TwoComputers::result(removed)) << removed.body;
    EXPECT_TRUE(TwoComputers::waitUntil([&]() {
        return TwoComputers::listedGroup(north(), s_privateGroup) == "1 north 1";
    })) << TwoComputers::command(north(), "getgrouplist").body;
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() { return TwoComputers::listedGroup(south(), s_privateGroup).empty(); }, 60))
        << TwoComputers::command(south(), "getgrouplist").body;
    // The public group stays with both.
    EXPECT_EQ("2 north 0", TwoComputers::listedGroup(south(), s_publicGroup));
}

TEST_F(GroupsEndToEnd, MailOfABlockedPeerStaysUndeliveredUntilUnblocked)
{
    const std::string northPeer = s_computers->northPeer();
    const HttpReply blocked =
        TwoComputers::postCommand(south(), "blockpeer", {{"peerid", northPeer}});
    ASSERT_EQ("<result><success>1</success></result>", blocked.body);
    const std::string::size_type logFrom = south().log().size();

    const std::string text = "Are you there, south?";
    ASSERT_EQ("1", sendMail(north(), s_computers->southPeer(), text));
    // South's transport drops what north sends; the mail stays north's undelivered one.
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() {
        const std::string log = south().log().substr(logFrom);
        return log.find("Ignoring Message from Blocked Peer: " + northPeer) != std::string::npos ||
               log.find("Dropping recvd message from blocked PeerID. Ignoring: " + northPeer) !=
                   std::string::npos;
        },
        60))
        << south().log().substr(logFrom);
    EXPECT_EQ("UNDELIVERED", mailStatus(north(), "OUTBOX", text));
    EXPECT_EQ("", mailStatus(south(), "ALL", text));

    // Unblocked, south greets north, which sends the waiting mail at once, or, when it sent
    // it within the mail's window (a pass of its outbox, a minute), once the window has passed.
    const HttpReply unblocked =
        TwoComputers::postCommand(south(), "unblockpeer", {{"peerid", northPeer}});
    ASSERT_EQ("<result><success>1</success></result>", unblocked.body);
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() { return mailStatus(north(), "ALL", text) == "DELIVERED"; }, 120))
        << TwoComputers::command(north(), "getmessages",
                                 {{"type", "ALL"}, {"offset", "0"}, {"recordlimit", "0"}})
               .body;
    // North's next mail goes as usual.
    const std::string later = "Now you hear me";
    ASSERT_EQ("1", sendMail(north(), s_computers->southPeer(), later));
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() {
        return mailStatus(north(), "ALL", text) == "DELIVERED" &&
               mailStatus(north(), "ALL", later) == "DELIVERED";
        },
        90))
        << TwoComputers::command(north(), "getmessages",
                                 {{"type", "ALL"}, {"offset", "0"}, {"recordlimit", "0"}})
               .body;
    EXPECT_EQ("UNREAD", mailStatus(south(), "INBOX", text));
}

TEST_F(GroupsEndToEnd, BothActivityLogsTellWhatHappened)
{
    struct Entry {
        bool north;
        std::string text;
        const char* source;
        const char* level;
    };
    const std::vector<Entry> entries = {
        {true, "Pair group created", "5", "2"},
        {true, "Invited south to Group Pair", "9", "2"},
        {true, "Club~7 group created", "5", "2"},
        {true, "Invited south@example.com to Group Club~7", "9", "2"},
        {true, "south member removed from group", "5", "2"},
        {false, "Accepted Invitation to group Pair", "9", "2"},
        {false, "Accepted Invitation to group Club~7", "9", "2"},
        {false, "Removed from group Pair", "5", "3"},
    };
    const std::string northLog =
        TwoComputers::command(north(), "getactivity",
                              {{"start", "0"}, {"num", "0"}, {"source", "-1"}})
            .body;
    const std::string southLog =
        TwoComputers::command(south(), "getactivity",
                              {{"start", "0"}, {"num", "0"}, {"source", "-1"}})
            .body;
    ASSERT_TRUE(xmlWellFormed(northLog)) << northLog;
    ASSERT_TRUE(xmlWellFormed(southLog)) << southLog;
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.text);
        const std::string& log = entry.north ? northLog : southLog;
        const std::string activity = "/activities/activity[message='" + entry.text + "']";
        EXPECT_EQ("1", xmlText(log, "count(" + activity + ")")) << log;
        EXPECT_EQ(entry.source, xmlText(log, activity + "/source"));
        EXPECT_EQ(entry.level, xmlText(log, activity + "/level"));
    }
}

// Mail north writes while south is logged out waits; when south logs in again, its computer
// greets north once per trigger of its own before it hears north, and each waiting mail still
// reaches it once.
TEST_F(GroupsEndToEnd, MailWaitingThroughALogOutArrivesOnceWhenSouthComesBack)
{
    const HttpReply out = south().post("/core/logoutprofile", {});
    ASSERT_NE(std::string::npos, out.body.find("<result>1</result>")) << out.body;
    std::vector<std::string> texts;
    for (int i = 0; i < 5; ++i) {
        texts.push_back("While you were away " + std::to_string(i));
        ASSERT_EQ("1", sendMail(north(), s_computers->southPeer(), texts.back()));
    }
    // North's posts of them have left its queue unanswered.
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() {
        return xmlText(north().curl("/app/CoreNetworkService/activecachedata").body,
                       "/activecache/meta/messagequeue") == "0";
        },
        120));
    for (const std::string& text : texts)
        EXPECT_EQ("UNDELIVERED", mailStatus(north(), "ALL", text));
    const size_t northFrom = north().log().size();
    const size_t southFrom = south().log().size();

    south().logIn("south", TwoComputers::password());
    EXPECT_EQ(texts.size(), postsUntilDelivered(texts, northFrom, southFrom));
}

// A hold that the directory makes: south logs out, and while look-ups, forward pings and
// verifications go unanswered north writes thirty mails to it, whose posts wait in north's peer
// network for a connection instead of being dropped as a look-up's "off line" would drop them;
// the directory answers again, south logs in, the two connect and what waited leaves. Each mail
// goes once, not once for every mail written after it, and at most once more when its window
// allows.
TEST_F(GroupsEndToEnd, MailHeldThroughADirectoryOutageGoesAboutOnceWhenTheLinkComesBack)
{
    const HttpReply out = south().post("/core/logoutprofile", {});
    ASSERT_NE(std::string::npos, out.body.find("<result>1</result>")) << out.body;
    // North has taken south's goodbye.
    const std::string southState = "/activecache/cacheitem[peerid='" + s_computers->southPeer() +
                                   "']/state";
    ASSERT_TRUE(TwoComputers::waitUntil(
        [&]() {
        return xmlText(north().curl("/app/CoreNetworkService/activecachedata").body, southState) !=
               "CONNECTED";
        },
        60));
    s_computers->services().scriptDirectory(
        "silence LOOKUP\nsilence LOOKUPMANY\nsilence FWDPING\nsilence PEERVERIFY\n");
    const size_t northFrom = north().log().size();
    const size_t southFrom = south().log().size();
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i) {
        texts.push_back("Held by the directory " + std::to_string(i));
        EXPECT_EQ("1", sendMail(north(), s_computers->southPeer(), texts.back()));
    }
    EXPECT_NE("0", xmlText(north().curl("/app/CoreNetworkService/activecachedata").body,
                           "/activecache/meta/messagequeue"));

    // The directory answers again, and south comes back: its look-up finds north, the two
    // connect, and what waited leaves.
    s_computers->services().scriptDirectory("");
    south().logIn("south", TwoComputers::password());
    const size_t posted = postsUntilDelivered(texts, northFrom, southFrom);
    std::cout << "[ MEASURED ] " << posted << " posts for " << texts.size() << " held mails, "
              << groupsCount(south().log(), "Message already exists", southFrom)
              << " of them already there" << std::endl;
    EXPECT_GE(posted, texts.size());
    EXPECT_LE(posted, 2 * texts.size());
}

// Groups added and removed through the running program while it is killed, three times: after
// each restart the list shows every group the status counts, each owned, and takes a new one.
TEST(GroupsKilledEndToEnd, AKillDuringGroupChangesLeavesEveryGroupListed)
{
    OrvaneServer server;
    server.createAndLogIn("churner", "churn-pass1", "churner@example.com");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<bool> stop(false);
        std::thread churn([&]() {
            for (int i = 0; !stop; ++i) {
                const std::string name = "R" + std::to_string(round) + "-" + std::to_string(i);
                const HttpReply added = TwoComputers::command(
                    server, "addnewgroup",
                    {{"imagepath", ""}, {"type", "1"}, {"desc", ""}, {"name", name}});
                const std::string id = xmlText(added.body, "/commands/command/message");
                if (i % 2 == 1 && !id.empty())
                    TwoComputers::command(server, "removegroup", {{"groupid", id}});
            }
        });
        // Somewhere inside the churn, a different moment each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(700 + 350 * round));
        stop = true;
        server.restart(SIGKILL);
        churn.join();
        server.clearCookies();
        server.logIn("churner", "churn-pass1");

        const std::string status = server.curl("/core/getsystemstatus").body;
        const std::string list = TwoComputers::command(server, "getgrouplist").body;
        ASSERT_TRUE(xmlWellFormed(list)) << list;
        EXPECT_EQ(xmlText(status, "//numgroups"), xmlText(list, "count(/groups/group)")) << list;
        EXPECT_EQ("0", xmlText(list, "count(/groups/group[isowner!='1'])")) << list;
        const HttpReply more = TwoComputers::command(server, "addnewgroup",
                                                     {{"imagepath", ""},
                                                      {"type", "1"},
                                                      {"desc", ""},
                                                      {"name", "After" + std::to_string(round)}});
        EXPECT_EQ("1", TwoComputers::result(more)) << more.body;
    }
}
