// Peer mail: sending, receiving with its acknowledgement and notification, the sender and
// acknowledgement checks, and the outbox pass on a driven clock.

#include "PeerProtocolSupport.h"
#include "orvane/dispatch/NotificationQueue.h"
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/profile/MailManager.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/UUID.h>
#include "support/ManualClock.h"

#include <Poco/DateTime.h>
#include <gtest/gtest.h>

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
    auto ok = [&](const PeerID& from, const std::string& id, int source = 50) {
        Data::MessagePtr message = fromPeer(
            "MAILMESSAGEOK", from, peerKey(Data::AuthKey::AUTH_ROLE_ANONYMOUS, "", source));
        (*message)["MESSAGE"]["MESSAGEID"] = id;
        mail().onMailMessageOK(message);
    };
    const std::string id = m->getMessageID().toString();
    const std::string failed =
        "Failed Authentication at Orvane::Data::MailManager::onMailMessageOK";
    {
        CapturedLog log("UserManager");
        ok(identityOf("bob"), id, 49);
        ok(identityOf("carol"), id);
        ok(identityOf("bob"), Util::generateUUID().toString());
        EXPECT_EQ("UNDELIVERED", mail().messageGet(m->getMessageID())->getStatus());
        ASSERT_EQ(3u, log.lines().size());
        EXPECT_EQ(failed, log.lines()[0].text);
        EXPECT_EQ(failed, log.lines()[1].text);
        EXPECT_EQ("Message doesn't exist. Ignoring!", log.lines()[2].text);
    }
    ok(identityOf("bob"), id);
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
