// The peer mail commands on a real profile database, through the real dispatcher and sync
// proxy: writing to several peers, the folders and their pages, the search with wildcard
// characters, ages on the driven clock, and the read, resend and delete commands.

#include "usermanager/PeerProfileFixture.h"

#include "orvane/profile/Mail.h"
#include "orvane/profile/MailManager.h"
#include "support/FullDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const std::string kMailAlice = "alice~home@127.0.0.1:24001";
const std::string kMailAliceName = "A<l&i~ce";
const std::string kMailBob = "bob@127.0.0.1:24002";
const std::string kMailListElement =
    "createdate,when,messageid,frompeerid,frompeer,fromname,frompeerstatus,topeerid,toname,"
    "topeerstatus,topeer,status,messagedetail,fromblocked,toblocked";
const std::string kMailSearchElement =
    "createdate,when,messageid,frompeerid,frompeer,fromname,frompeerstatus,topeerid,topeer,"
    "toname,topeerstatus,status,messagedetail,fromblocked,toblocked";

/// The texts of one child of every message element, in document order.
std::vector<std::string> mailTexts(const std::string& xml, const std::string& child)
{
    EXPECT_TRUE(xmlWellFormed(xml)) << xml;
    std::vector<std::string> texts;
    const int count = std::atoi(xmlText(xml, "count(/messages/message)").c_str());
    for (int i = 1; i <= count; ++i)
        texts.push_back(xmlText(xml, "/messages/message[" + std::to_string(i) + "]/" + child));
    return texts;
}

std::string totalOf(const std::string& xml) { return xmlText(xml, "/messages/meta/totalrecords"); }

class MailCommandsTest : public PeerProfileTest {
protected:
    void SetUp() override
    {
        PeerProfileTest::SetUp();
        addPeer(kMailAlice, kMailAliceName);
        addPeer(kMailBob, "Bob");
    }

    /// Stores a mail as it stands after the mail protocol; its id text.
    std::string addMail(const std::string& from, const std::string& to, const std::string& text,
                        const std::string& date, const std::string& status)
    {
        Data::MailPtr mail(
            new Data::Mail(Data::PeerID(from), Data::PeerID(to), text, date, status));
        EXPECT_TRUE(db().messageAdd(mail));
        return mail->getMessageID().toString();
    }

    std::vector<Data::MailPtr> folder(const std::string& name)
    {
        std::vector<Data::MailPtr> mails;
        service->getMailManager()->messageCollectionGet(mails, name);
        return mails;
    }

    /// Whether the mail manager was woken since the last look. "sendmessage" wakes it after
    /// its reply, on the service's one thread: the reply of any later command comes only once
    /// that wake is done.
    bool mailManagerWoken()
    {
        askWith("getmessagesupdate", "");
        const std::vector<std::string> calls = factory.log.take();
        return std::find(calls.begin(), calls.end(), "Mail.onTimer()") != calls.end();
    }
};

}  // namespace

TEST_F(MailCommandsTest, SendingWritesOneMailPerRecipient)
{
    factory.network->online = true;
    factory.log.take();
    Result sent = resultOf(askWith("sendmessage", "topeerid=" + kMailAlice + ",%20" + kMailBob,
                                   "Hi <b>there</b><br>again"));
    EXPECT_EQ("messagesent", sent.type);
    EXPECT_EQ("1", sent.result);
    EXPECT_EQ("", sent.message);
    EXPECT_TRUE(mailManagerWoken());
    std::vector<Data::MailPtr> outbox = folder("OUTBOX");
    ASSERT_EQ(2u, outbox.size());
    EXPECT_NE(outbox[0]->getMessageID(), outbox[1]->getMessageID());
    std::vector<std::string> recipients;
    for (const Data::MailPtr& mail : outbox) {
        recipients.push_back(mail->getToPeerID().toString());
        EXPECT_EQ("2020-01-01 00:00:00", mail->getCreateDate());
        EXPECT_EQ("UNDELIVERED", mail->getStatus());
        EXPECT_EQ(own, mail->getFromPeerID());
        EXPECT_EQ(std::string::npos, mail->getMessage().find("<b>")) << mail->getMessage();
        EXPECT_NE(std::string::npos, mail->getMessage().find("<br>")) << mail->getMessage();
    }
    std::sort(recipients.begin(), recipients.end());
    EXPECT_EQ((std::vector<std::string>{kMailAlice, kMailBob}), recipients);
    // The line break is kept and shown escaped.
    const std::string list = askWith("getmessages", "type=OUTBOX&offset=0&recordlimit=0");
    EXPECT_NE(std::string::npos, list.find("&lt;br&gt;")) << list;

    // A recipient that is no valid identity ends the list: the mails before it stay and the
    // mail manager is not woken.
    sent = resultOf(
        askWith("sendmessage", "topeerid=carol@127.0.0.1:24003,no-at-sign," + kMailBob, "third"));
    EXPECT_EQ("2", sent.result);
    EXPECT_FALSE(mailManagerWoken());
    EXPECT_EQ(3u, folder("OUTBOX").size());

    // Mail to oneself lands in one's own inbox.
    EXPECT_EQ("1", resultOf(askWith("sendmessage", "topeerid=" + own.toString(), "note")).result);
    ASSERT_EQ(1u, folder("INBOX").size());
    EXPECT_EQ("UNREAD", folder("INBOX")[0]->getStatus());

    EXPECT_EQ("", askWith("sendmessage", "topeerid=", "nobody"));
    sent = resultOf(askWith("sendmessage", "", "nobody"));
    EXPECT_EQ("0", sent.result);
    EXPECT_TRUE(mailManagerWoken());

    // Off line (logging in, or networking off), a mail is stored and the mail manager is not
    // woken: the peer network would drop the post, while the outbox would count it as made.
    factory.network->online = false;
    EXPECT_EQ("1", resultOf(askWith("sendmessage", "topeerid=" + kMailBob, "later")).result);
    EXPECT_FALSE(mailManagerWoken());
    EXPECT_EQ(4u, folder("OUTBOX").size());
}

// Mail that could not be stored (a full disk) is a failure with a message, not a silent 0.
TEST_F(MailCommandsTest, MailThatCannotBeStoredIsAFailureWithAMessage)
{
    std::string xml;
    {
        FullDisk full;
        xml = askWith("sendmessage", "topeerid=" + kMailAlice + ",%20" + kMailBob, "lost");
    }
    const Result sent = resultOf(xml);
    EXPECT_EQ("messagesent", sent.type) << xml;
    EXPECT_EQ("0", sent.result);
    EXPECT_EQ("Unable to save message", sent.message);
    EXPECT_TRUE(folder("OUTBOX").empty());
}

TEST_F(MailCommandsTest, AFolderIsListedPageByPageWithItsWholeTotal)
{
    addMail(own.toString(), kMailAlice, "undelivered", "2019-12-31 10:00:00", "UNDELIVERED");
    addMail(own.toString(), kMailBob, "failed", "2019-12-31 11:00:00", "DELIVERYFAILED");
    addMail(own.toString(), kMailBob, "delivered", "2019-12-31 12:00:00", "DELIVERED");
    addMail(kMailAlice, own.toString(), "from <alice> & co", "2019-12-31 13:00:00", "UNREAD");
    addMail(kMailBob, own.toString(), "read", "2019-12-31 14:00:00", "READ");

    struct Case {
        std::string query;
        std::string total;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"type=OUTBOX&offset=0&recordlimit=1", "2", {"failed"}},
        {"type=OUTBOX&offset=1&recordlimit=1", "2", {"undelivered"}},
        {"type=OUTBOX&offset=5&recordlimit=0", "2", {"failed", "undelivered"}},
        {"type=INBOX&offset=0&recordlimit=10", "2", {"read", "from <alice> & co"}},
        {"type=DELIVERED&offset=0&recordlimit=10", "1", {"delivered"}},
        {"type=ALL&offset=x&recordlimit=2", "5", {"read", "from <alice> & co"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string xml = askWith("getmessages", c.query);
        EXPECT_EQ(c.total, totalOf(xml)) << xml;
        EXPECT_EQ(c.texts, mailTexts(xml, "messagedetail"));
    }
    for (const char* query :
         {"offset=0&recordlimit=1", "type=ALL&recordlimit=1", "type=ALL&offset=0"})
        EXPECT_EQ("<messages></messages>", askWith("getmessages", query)) << query;

    // Names and identities from other computers are escaped; the element order holds.
    const std::string xml = askWith("getmessages", "type=UNREAD&offset=0&recordlimit=0");
    EXPECT_EQ(kMailListElement, childNames(xml, "/messages/message"));
    std::vector<std::string> texts;
    ASSERT_TRUE(xmlTexts(xml,
                         {"/messages/message/frompeerid", "/messages/message/frompeer",
                          "/messages/message/fromname", "/messages/message/topeer",
                          "/messages/message/toname", "/messages/message/frompeerstatus",
                          "/messages/message/fromblocked"},
                         texts));
    EXPECT_EQ((std::vector<std::string>{kMailAlice, "alice", kMailAliceName, own.getBaseUser(), "",
                                        "0", "0"}),
              texts);
}

// The keyword's "%" and "_" keep their meaning as wildcards of the search.
TEST_F(MailCommandsTest, SearchTakesTheKeywordsWildcardsAsTheyAre)
{
    addMail(own.toString(), kMailAlice, "save 9% on", "2019-12-31 10:00:00", "DELIVERED");
    addMail(own.toString(), kMailAlice, "save 9 kg on", "2019-12-31 11:00:00", "DELIVERED");
    addMail(own.toString(), kMailBob, "x_y", "2019-12-31 12:00:00", "DELIVERED");
    addMail(own.toString(), kMailBob, "xzy", "2019-12-31 13:00:00", "DELIVERED");

    struct Case {
        std::string body;
        std::string total;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"keyword=9%25%20on&offset=0&recordlimit=0", "2", {"save 9 kg on", "save 9% on"}},
        {"keyword=x_y&offset=0&recordlimit=0", "2", {"xzy", "x_y"}},
        {"keyword=x_y&offset=1&recordlimit=1", "2", {"x_y"}},
        {"keyword=bob@&offset=-3&recordlimit=0", "2", {"xzy", "x_y"}},
        {"keyword=nothing&offset=0&recordlimit=0", "0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string xml = askWith("searchmessages", "", c.body);
        EXPECT_EQ(c.total, totalOf(xml)) << xml;
        EXPECT_EQ(c.texts, mailTexts(xml, "messagedetail"));
    }
    EXPECT_EQ(kMailSearchElement,
              childNames(askWith("searchmessages", "", "keyword=xzy&offset=0&recordlimit=1"),
                         "/messages/message"));
    EXPECT_EQ("<messages></messages>", askWith("searchmessages", "", "keyword=x&offset=0"));
}

// Ages come from the driven clock; a date ahead of it is "few seconds ago".
TEST_F(MailCommandsTest, AgesAreReadOnTheDrivenClock)
{
    addMail(kMailAlice, own.toString(), "ahead", "2020-01-02 00:00:00", "READ");
    addMail(kMailAlice, own.toString(), "yesterday", "2019-12-30 21:00:00", "READ");
    const std::string xml = askWith("getmessages", "type=READ&offset=0&recordlimit=0");
    EXPECT_EQ((std::vector<std::string>{"ahead", "yesterday"}), mailTexts(xml, "messagedetail"));
    const std::vector<std::string> ages = mailTexts(xml, "when");
    ASSERT_EQ(2u, ages.size());
    EXPECT_EQ(0u, ages[0].find("few seconds ago")) << ages[0];
    EXPECT_EQ(0u, ages[1].find("1 day ago")) << ages[1];
}

TEST_F(MailCommandsTest, MailIsMarkedReadResentAndDeleted)
{
    const std::string unread =
        addMail(kMailAlice, own.toString(), "hello", "2019-12-31 10:00:00", "UNREAD");
    const std::string failed =
        addMail(own.toString(), kMailBob, "lost", "2019-12-20 10:00:00", "DELIVERYFAILED");
    const std::string other =
        addMail(own.toString(), kMailBob, "other", "2019-12-21 10:00:00", "DELIVERED");

    EXPECT_EQ("1", resultOf(askWith("getmessagesupdate", "")).result);
    Result read = resultOf(askWith("setmessageread", "messageid=" + unread));
    EXPECT_EQ("messageread", read.type);
    EXPECT_EQ("1", read.result);
    const Result update = resultOf(askWith("getmessagesupdate", ""));
    EXPECT_EQ("messagesupdate", update.type);
    EXPECT_EQ("0", update.result);

    clock.advanceSeconds(90);
    const Result resent = resultOf(askWith("sendfailedmessages", "messageids=" + failed));
    EXPECT_EQ("messagesent", resent.type);
    EXPECT_EQ("1", resent.result);
    const Data::MailPtr again = db().messageGet(Poco::UUID(failed));
    ASSERT_TRUE(again);
    EXPECT_EQ("UNDELIVERED", again->getStatus());
    EXPECT_EQ("2020-01-01 00:01:30", again->getCreateDate());

    const Result deleted =
        resultOf(askWith("deletemessages", "", "messageids=" + failed + "%2C%20" + other));
    EXPECT_EQ("messagedeleted", deleted.type);
    EXPECT_EQ("1", deleted.result);
    EXPECT_EQ(
        (std::vector<std::string>{"hello"}),
        mailTexts(askWith("getmessages", "type=ALL&offset=0&recordlimit=0"), "messagedetail"));

    // Missing lists answer 0, empty ones nothing; an id that is no UUID is answered as a
    // failure by the command service.
    EXPECT_EQ("0", resultOf(askWith("setmessageread", "")).result);
    EXPECT_EQ("0", resultOf(askWith("sendfailedmessages", "")).result);
    EXPECT_EQ("0", resultOf(askWith("deletemessages", "", "x=1")).result);
    EXPECT_EQ("", askWith("sendfailedmessages", "messageids="));
    EXPECT_EQ("", askWith("deletemessages", "", "messageids="));
    read = resultOf(askWith("setmessageread", "messageid=not-a-uuid"));
    EXPECT_EQ("setmessageread", read.type);
    EXPECT_EQ("0", read.result);
}
