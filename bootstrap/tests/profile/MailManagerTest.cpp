// Peer mail: sending, receiving with its acknowledgement and notification, the sender and
// acknowledgement checks, the outbox pass, and how often waiting mail goes again while its
// receiver's link goes down and up, on a driven clock.

#include "PeerProtocolSupport.h"
#include "orvane/dispatch/NotificationQueue.h"
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/profile/MailManager.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/UUID.h>
#include "support/ManualClock.h"

#include <Poco/DateTime.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;
using Data::Mail;
using Data::MailPtr;
using Data::PeerID;

namespace {

/// Takes every queued desktop notification's message text.
std::vector<std::string> drainNotifications()
{
    std::vector<std::string> texts;
    std::string title, message, link;
    while (Orvane::AppNotificationQueue()->getNextItem(title, message, link)) {
        EXPECT_EQ("Orvane", title);
        EXPECT_EQ("", link);
        texts.push_back(message);
    }
    return texts;
}

bool logged(const CapturedLog& log, const std::string& text)
{
    for (const CapturedLog::Line& line : log.lines()) {
        if (line.text == text) return true;
    }
    return false;
}

class MailManagerTest : public LoggedInAlice {
protected:
    void SetUp() override
    {
        LoggedInAlice::SetUp();
        Orvane::AppNotificationQueue()->embeddedMode(false);
        drainNotifications();
    }

    Data::MailManager& mail() { return owner->mail; }

    /// Stores a mail of alice's in the outbox.
    MailPtr outgoing(const std::string& to, const std::string& created,
                     const std::string& body = "hi")
    {
        MailPtr m(new Mail(identityOf("alice"), identityOf(to), body, created, "UNDELIVERED"));
        EXPECT_TRUE(mail().messageAdd(m));
        return m;
    }

    /// A "MAILMESSAGE" as bob's computer sends it to alice.
    Data::MessagePtr mailFrom(const PeerID& sender, const std::string& id, const std::string& body,
                              const std::string& from, const std::string& to = "alice@127.0.0.1",
                              const Data::AuthKey& key = peerKey())
    {
        Data::MessagePtr message = fromPeer("MAILMESSAGE", sender, key);
        Data::VariantRow& row = (*message)["MESSAGE"];
        row["MESSAGEID"] = id;
        row["FROMPEERID"] = from;
        row["FROMPEER"] = PeerID(from).getBaseUser();
        row["TOPEERID"] = to;
        row["TOPEER"] = std::string("alice");
        row["MESSAGEDETAIL"] = body;
        row["STATUS"] = std::string("UNDELIVERED");
        row["CREATEDATE"] = std::string("2020-01-02 03:04:05");
        return message;
    }

    /// The acknowledgement sent for a mail, checked; its "MESSAGEID".
    std::string acknowledgement(const Sent& ok, const std::string& to)
    {
        EXPECT_EQ("MAILMESSAGEOK", ok.inner->getOperation());
        EXPECT_EQ(to, ok.inner->getToPeerID().toString());
        EXPECT_EQ("AUTH_ROLE_ANONYMOUS", ok.role);
        return (*ok.inner)["MESSAGE"]["MESSAGEID"].getString();
    }

    /// "MAILMESSAGEOK" for the mail `id` from `from`, with the key's `source`.
    void acknowledge(const PeerID& from, const std::string& id,
                     int source = Data::AuthKey::AUTH_SOURCE_NETWORK)
    {
        Data::MessagePtr message = fromPeer(
            "MAILMESSAGEOK", from, peerKey(Data::AuthKey::AUTH_ROLE_ANONYMOUS, "", source));
        (*message)["MESSAGE"]["MESSAGEID"] = id;
        mail().onMailMessageOK(message);
    }

    /// The receivers of the "MAILMESSAGE"s sent since the last call, with their ids.
    std::vector<std::string> mailsSent()
    {
        std::vector<std::string> out;
        for (const Sent& s : sent()) {
            EXPECT_EQ("MAILMESSAGE", s.inner->getOperation());
            out.push_back((*s.inner)["MESSAGE"]["MESSAGEID"].getString() + " " +
                          s.inner->getToPeerID().toString());
        }
        return out;
    }
};

TEST_F(MailManagerTest, MailToTheOwnIdentityBecomesUnreadWithoutBeingSent)
{
    MailPtr note = outgoing("alice", "2020-01-01 00:00:00");
    mail().sendMessage(note);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ("UNREAD", mail().messageGet(note->getMessageID())->getStatus());
    EXPECT_EQ(1, mail().messageCount("INBOX"));
    EXPECT_EQ(1u, mail().messagesUnreadCount());
}

TEST_F(MailManagerTest, SendingCarriesTheMailAndLeavesItsStatus)
{
    MailPtr m = outgoing("bob", "2020-01-01 <b>00:00:00</b>", "see <b>this</b><BR>now");
    mail().sendMessage(m);
    const std::vector<Sent> out = sent();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("MAILMESSAGE", out[0].inner->getOperation());
    EXPECT_EQ("UserManager", out[0].inner->getToService());
    EXPECT_EQ("bob@127.0.0.1", out[0].inner->getToPeerID().toString());
    EXPECT_EQ("AUTH_ROLE_ANONYMOUS", out[0].role);
    Data::VariantRow& row = (*out[0].inner)["MESSAGE"];
    EXPECT_EQ(m->getMessageID().toString(), row["MESSAGEID"].getString());
    EXPECT_EQ("alice@127.0.0.1", row["FROMPEERID"].getString());
    EXPECT_EQ("alice", row["FROMPEER"].getString());
    EXPECT_EQ("bob@127.0.0.1", row["TOPEERID"].getString());
    EXPECT_EQ("bob", row["TOPEER"].getString());
    EXPECT_EQ("see this<br>now", row["MESSAGEDETAIL"].getString());
    EXPECT_EQ("UNDELIVERED", row["STATUS"].getString());
    EXPECT_EQ("2020-01-01 00:00:00", row["CREATEDATE"].getString());
    EXPECT_EQ("UNDELIVERED", mail().messageGet(m->getMessageID())->getStatus());
}

TEST_F(MailManagerTest, AReceivedMailIsStoredOnceAcknowledgedEachTimeAndNotifiedOnce)
{
    const std::string id = Util::generateUUID().toString();
    Data::MessagePtr first =
        mailFrom(identityOf("bob"), id, "Hello<br>Alice <i>x</i>", "bob@127.0.0.1");
    mail().onMessageReceived(first);
    MailPtr stored = mail().messageGet(Poco::UUID(id));
    ASSERT_TRUE(stored);
    EXPECT_EQ("UNREAD", stored->getStatus());
    EXPECT_EQ("bob@127.0.0.1", stored->getFromPeerID().toString());
    EXPECT_EQ("alice@127.0.0.1", stored->getToPeerID().toString());
    EXPECT_EQ("Hello<br>Alice x", stored->getMessage());
    EXPECT_EQ("2020-01-02 03:04:05", stored->getCreateDate());
    std::vector<Sent> out = sent();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(id, acknowledgement(out[0], "bob@127.0.0.1"));
    EXPECT_EQ(std::vector<std::string>{"bob writes Hello<br>Alice x"}, drainNotifications());

    CapturedLog log("UserManager");
    Data::MessagePtr again = mailFrom(identityOf("bob"), id, "changed", "bob@127.0.0.1");
    mail().onMessageReceived(again);
    EXPECT_TRUE(logged(log, "Message already exists. Sending OK"));
    out = sent();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(id, acknowledgement(out[0], "bob@127.0.0.1"));
    EXPECT_EQ("Hello<br>Alice x", mail().messageGet(Poco::UUID(id))->getMessage());
    EXPECT_TRUE(drainNotifications().empty());
    EXPECT_EQ(1, mail().messageCount("ALL"));
}

TEST_F(MailManagerTest, MailNotFromItsWriterOrNotForThisProfileIsRefused)
{
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        int source;
        const char* id;
        std::string logLine;
    };
    const std::string failed =
        "Failed Authentication at Orvane::Data::MailManager::onMessageReceived";
    const Case cases[] = {
        {"below the network source", "bob@127.0.0.1", "alice@127.0.0.1", 49, nullptr, failed},
        {"written in another's name", "carol@127.0.0.1", "alice@127.0.0.1", 50, nullptr, failed},
        {"no writer", "", "alice@127.0.0.1", 50, nullptr, failed},
        {"for another profile", "bob@127.0.0.1", "carol@127.0.0.1", 50, nullptr, failed},
        {"an id that is no UUID", "bob@127.0.0.1", "alice@127.0.0.1", 50, "not-a-uuid",
         "Orvane::Data::MailManager::onMessageReceivedException caught : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLog log("UserManager");
        Data::MessagePtr message =
            mailFrom(identityOf("bob"), c.id ? c.id : Util::generateUUID().toString(), "hi", c.from,
                     c.to, peerKey(Data::AuthKey::AUTH_ROLE_ANONYMOUS, "", c.source));
        mail().onMessageReceived(message);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(0u, log.lines()[0].text.find(c.logLine)) << log.lines()[0].text;
        EXPECT_EQ(0, mail().messageCount("ALL"));
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(drainNotifications().empty());
    }
}

TEST_F(MailManagerTest, TheNotificationShowsFortyBytesOfTheBodyWhole)
{
    const std::string forty(40, 'a');
    const std::string fortyOne = std::string(37, 'b') + "cccc";
    for (const std::string& body : {forty, fortyOne}) {
        Data::MessagePtr m =
            mailFrom(identityOf("bob"), Util::generateUUID().toString(), body, "bob@127.0.0.1");
        mail().onMessageReceived(m);
    }
    EXPECT_EQ((std::vector<std::string>{"bob writes " + forty,
                                        "bob writes " + std::string(37, 'b') + "..."}),
              drainNotifications());
}

TEST_F(MailManagerTest, OnlyTheReceiverConfirmsDelivery)
{
    MailPtr m = outgoing("bob", "2020-01-01 00:00:00");
    const std::string id = m->getMessageID().toString();
    const std::string failed =
        "Failed Authentication at Orvane::Data::MailManager::onMailMessageOK";
    {
        CapturedLog log("UserManager");
        acknowledge(identityOf("bob"), id, 49);
        acknowledge(identityOf("carol"), id);
        acknowledge(identityOf("bob"), Util::generateUUID().toString());
        EXPECT_EQ("UNDELIVERED", mail().messageGet(m->getMessageID())->getStatus());
        ASSERT_EQ(3u, log.lines().size());
        EXPECT_EQ(failed, log.lines()[0].text);
        EXPECT_EQ(failed, log.lines()[1].text);
        EXPECT_EQ("Message doesn't exist. Ignoring!", log.lines()[2].text);
    }
    acknowledge(identityOf("bob"), id);
    EXPECT_EQ("DELIVERED", mail().messageGet(m->getMessageID())->getStatus());
    EXPECT_EQ(0, mail().messageCount("OUTBOX"));
}

TEST_F(MailManagerTest, TheOutboxPassResendsForThreeDaysAndPassesOverABrokenDate)
{
    Util::ManualClock clock(Poco::DateTime(2020, 1, 4, 0, 0, 0).timestamp());
    MailPtr young = outgoing("bob", "2020-01-01 00:01:00");  // 71 h 59 min old
    MailPtr old = outgoing("bob", "2020-01-01 00:00:00");    // 72 h old
    MailPtr future = outgoing("carol", "2020-01-05 00:00:00");
    MailPtr broken = outgoing("dave", "2020-13-45 99:00:00");  // listed first, newest first
    CapturedLog log("UserManager");
    mail().onTimer();
    const std::vector<std::string> resent = mailsSent();
    EXPECT_EQ((std::vector<std::string>{future->getMessageID().toString() + " carol@127.0.0.1",
                                        young->getMessageID().toString() + " bob@127.0.0.1"}),
              resent);
    EXPECT_EQ("UNDELIVERED", mail().messageGet(young->getMessageID())->getStatus());
    EXPECT_EQ("DELIVERYFAILED", mail().messageGet(old->getMessageID())->getStatus());
    EXPECT_EQ("UNDELIVERED", mail().messageGet(broken->getMessageID())->getStatus());
    EXPECT_TRUE(logged(log, "Failed message delivery to : bob@127.0.0.1"));
    bool brokenLogged = false;
    for (const CapturedLog::Line& line : log.lines()) {
        brokenLogged |= line.text.find(broken->getMessageID().toString()) != std::string::npos &&
                        line.priority == Poco::Message::PRIO_ERROR;
    }
    EXPECT_TRUE(brokenLogged);

    // A connection of the receiver resends its undelivered mail whatever its age.
    clock.advance(Poco::Timespan(10, 0, 0, 0, 0).totalMicroseconds());
    mail().processPeerConnect(identityOf("bob"));
    EXPECT_EQ(std::vector<std::string>{young->getMessageID().toString() + " bob@127.0.0.1"},
              mailsSent());
    mail().processNetworkOnline();
    EXPECT_TRUE(mailsSent().empty());                  // all too old now
    EXPECT_EQ(1, mail().messageCount("UNDELIVERED"));  // the broken one stays
}

// The receiver's link cut and restored ten times while 30 mails wait: each mail goes once,
// and what stays unacknowledged goes once more when its window has passed, never once per
// connection; an acknowledged mail never goes again.
TEST_F(MailManagerTest, AFlappingLinkPostsEachWaitingMailOncePerWindow)
{
    const Poco::Timestamp::TimeDiff second = Poco::Timestamp::resolution();
    Util::ManualClock clock;
    const PeerID bob = identityOf("bob");
    std::vector<MailPtr> waiting;
    for (int i = 0; i < 30; ++i)
        waiting.push_back(outgoing("bob", "2020-01-01 00:00:00", "mail " + std::to_string(i)));
    std::multiset<std::string> everyPost;
    auto posted = [&]() {
        const std::vector<std::string> now = mailsSent();
        everyPost.insert(now.begin(), now.end());
        return now.size();
    };
    // Ten connections, each cut two seconds later and restored a second after that; during
    // each the outbox has a pass (a mail written meanwhile runs one).
    auto flap = [&]() {
        std::size_t count = 0;
        for (int i = 0; i < 10; ++i) {
            mail().processPeerConnect(bob);
            owner->peers.processPeerConnect(bob);
            count += posted();
            clock.advance(second);
            mail().onTimer();
            count += posted();
            clock.advance(second);
            mail().processPeerDisconnect(bob);
            owner->peers.processPeerDisconnect(bob);
            clock.advance(second);
        }
        return count;
    };

    EXPECT_EQ(30u, flap());
    // A third is acknowledged meanwhile; the link comes back and stays.
    for (int i = 0; i < 10; ++i) acknowledge(bob, waiting[i]->getMessageID().toString());
    mail().processPeerConnect(bob);
    EXPECT_EQ(0u, posted());
    // The first window (a minute) ends 30 s later; the rest goes once then.
    EXPECT_EQ(30 * second, mail().owedDueIn());
    clock.advance(30 * second - 1);
    mail().resendOwed();
    EXPECT_EQ(0u, posted());
    clock.advance(1);
    mail().resendOwed();
    EXPECT_EQ(20u, posted());
    EXPECT_EQ(-1, mail().owedDueIn());
    mail().resendOwed();
    EXPECT_EQ(0u, posted());

    // Ten more within the doubled window send nothing, and once the link is cut nothing is
    // owed; a connection after the window posts what still waits at once.
    EXPECT_EQ(0u, flap());
    EXPECT_EQ(-1, mail().owedDueIn());
    clock.advance(2 * 60 * second);
    mail().processPeerConnect(bob);
    EXPECT_EQ(20u, posted());

    for (int i = 0; i < 30; ++i) {
        const std::string line = waiting[i]->getMessageID().toString() + " bob@127.0.0.1";
        EXPECT_EQ(i < 10 ? 1u : 3u, everyPost.count(line)) << i;
    }
}

// Each new mail runs a pass over the outbox: thirty written in a row post thirty mails, not
// every waiting one each time; the hourly pass posts them all again.
TEST_F(MailManagerTest, APassPostsOnlyTheMailsWhoseWindowHasPassed)
{
    Util::ManualClock clock;
    std::size_t posted = 0;
    for (int i = 0; i < 30; ++i) {
        outgoing("bob", "2020-01-01 00:00:00", "mail " + std::to_string(i));
        mail().onTimer();
        posted += mailsSent().size();
        clock.advance(Poco::Timestamp::resolution());
    }
    EXPECT_EQ(30u, posted);
    clock.advance(60 * 60 * Poco::Timestamp::resolution());
    mail().onTimer();
    EXPECT_EQ(30u, mailsSent().size());
}

// A pass's post to a receiver not connected waits in the peer network: a connection soon
// after leaves it alone unless a look-up found the receiver off line (the peer network then
// dropped it). A pass's post on a link that ended was lost with it. A post for a connection
// may have arrived: only its window lets it go again.
TEST_F(MailManagerTest, TheNextConnectionPostsAgainOnlyWhatCannotHaveArrived)
{
    enum class First { QueuedPass, LinkedPass, Connection };
    struct Case {
        const char* what;
        First first;
        bool offline;  // else the connection ended
        bool postedAgain;
    };
    const Case cases[] = {
        {"a pass's waiting post, the connection ended", First::QueuedPass, false, false},
        {"a pass's waiting post, found off line", First::QueuedPass, true, true},
        {"a pass's post on the link, the connection ended", First::LinkedPass, false, true},
        {"a pass's post on the link, found off line", First::LinkedPass, true, true},
        {"a connection's post, the connection ended", First::Connection, false, false},
        {"a connection's post, found off line", First::Connection, true, false},
    };
    const PeerID bob = identityOf("bob");
    const Poco::Timestamp::TimeDiff second = Poco::Timestamp::resolution();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Util::ManualClock clock;
        MailPtr m = outgoing("bob", "2020-01-01 00:00:00");
        if (c.first == First::LinkedPass) owner->peers.processPeerConnect(bob);
        if (c.first == First::Connection)
            mail().processPeerConnect(bob);
        else
            mail().onTimer();
        EXPECT_EQ(1u, mailsSent().size());
        clock.advance(10 * second);
        if (c.offline) {
            mail().processPeerLookupOffline(bob);
        } else {
            mail().processPeerDisconnect(bob);
            owner->peers.processPeerDisconnect(bob);
        }
        mail().processPeerConnect(bob);
        EXPECT_EQ(c.postedAgain ? 1u : 0u, mailsSent().size());
        // Whatever the connection did not post, it owes.
        EXPECT_EQ(c.postedAgain ? -1 : 50 * second, mail().owedDueIn());
        acknowledge(bob, m->getMessageID().toString());
        mail().resendOwed();
        EXPECT_TRUE(mailsSent().empty());
        EXPECT_EQ(-1, mail().owedDueIn());
    }
}

TEST_F(MailManagerTest, NothingWithoutAProfile)
{
    MailPtr m = outgoing("bob", "2020-01-01 00:00:00");
    owner->profiles.logoutProfile();
    network.messages();
    MailPtr another(new Mail(identityOf("alice"), identityOf("bob"), "x", "2020-01-01 00:00:00",
                             "UNDELIVERED"));
    EXPECT_FALSE(mail().messageAdd(another));
    EXPECT_FALSE(mail().messageGet(m->getMessageID()));
    std::vector<MailPtr> mails;
    EXPECT_FALSE(mail().messageCollectionGet(mails, "ALL"));
    int total = -7;
    EXPECT_FALSE(mail().messageSearch(mails, "", 0, -1, total));
    EXPECT_EQ(-7, total);
    EXPECT_EQ(0, mail().messageCount("ALL"));
    EXPECT_FALSE(mail().messageRead(m->getMessageID()));
    EXPECT_FALSE(mail().messageDelete(m->getMessageID()));
    EXPECT_EQ(0u, mail().messagesUnreadCount());
    mail().sendMessage(m);
    mail().onTimer();
    mail().processPeerConnect(identityOf("bob"));
    Data::MessagePtr in =
        mailFrom(identityOf("bob"), Util::generateUUID().toString(), "x", "bob@127.0.0.1");
    mail().onMessageReceived(in);
    EXPECT_TRUE(network.messages().empty());

    std::string message;
    ASSERT_TRUE(owner->profiles.loginProfile("alice", kAliceKey, root.path(), false, message));
    EXPECT_EQ(1, mail().messageCount("ALL"));
}

}  // namespace
