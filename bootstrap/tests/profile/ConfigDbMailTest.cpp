// Peer mail in the profile database: mailboxes, order, paging, search, stored forms.

#include "ConfigDbFixture.h"

#include <Poco/NumberFormatter.h>

#include <cstdio>

using namespace Orvane;
using Orvane::Data::Mail;
using Orvane::Data::MailPtr;
using Orvane::Data::PeerID;

namespace {

// Each test stores mails through db, then checks them twice over: through the reading methods and,
// where the stored text matters, with plain SQL through query. The add helper fixes the receiver
// and derives the date from a minute offset, so a test controls order by minutes alone, and bodies
// reduces a result list to its texts for comparing order.
class ConfigDbMailTest : public Test::ConfigDbFixture {
protected:
    // Stores a mail written `minute` minutes after 2011-05-01 10:00:00 with the status.
    MailPtr add(const std::string& status, int minute, const std::string& body = "hello",
                const std::string& from = "ann@example.com")
    {
        // Minute 65 gives "2011-05-01 11:05:00". The fields are zero-padded, so comparing the
        // dates as text gives the same order as comparing them as times. The offset must stay
        // below 14 hours, or the hour would pass 23.
        char date[32];
        std::snprintf(date, sizeof date, "2011-05-01 %02d:%02d:00", 10 + minute / 60, minute % 60);
        // No id is passed here. The id is the primary key, so repeated adds succeed only because
        // each mail gets an id of its own.
        MailPtr mail(new Mail(PeerID(from), PeerID("bob@example.com"), body, date, status));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a method that returns one.
        EXPECT_TRUE(db.messageAdd(mail));
        return mail;
    }

    static std::vector<std::string> bodies(const std::vector<MailPtr>& mails)
    {
        std::vector<std::string> out;
        for (const MailPtr& m : mails) out.push_back(m->getMessage());
        return out;
    }
};

TEST_F(ConfigDbMailTest, StoredFormsReadBackWithSqlite3)
{
    Poco::UUID id("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // The writer is given in mixed case with a port, and the body holds a quote and markup. The
    // row must show the identity in lower case with its port kept, and the body unchanged.
    MailPtr mail(new Mail(id, PeerID("Ann@Example.com:30000"), PeerID("bob@example.com"),
                          "it's <br> here", "2010-03-07 14:05:09", "UNREAD"));
    ASSERT_TRUE(db.messageAdd(mail));
    // The expected text is in sqlite3's list form: columns separated by "|" and a newline after
    // each row.
    EXPECT_EQ("6ba7b810-9dad-11d1-80b4-00c04fd430c8|ann@example.com:30000|bob@example.com|"
              "it's <br> here|UNREAD|2010-03-07 14:05:09\n",
              query("select MESSAGEID, FROMPEERID, TOPEERID, MESSAGE, STATUS, CREATEDATE from "
                    "MESSAGE;"));

    MailPtr back = db.messageGet(id);
    // Stops here on a null pointer, since the following checks dereference it.
    ASSERT_TRUE(back);
    EXPECT_EQ(id, back->getMessageID());
    EXPECT_EQ(mail->getFromPeerID(), back->getFromPeerID());
    EXPECT_EQ("bob@example.com", back->getToPeerID().toString());
    EXPECT_EQ("it's <br> here", back->getMessage());
    EXPECT_EQ("UNREAD", back->getStatus());
    EXPECT_EQ("2010-03-07 14:05:09", back->getCreateDate());

    // The same id again violates the primary key.
    EXPECT_FALSE(db.messageAdd(mail));
    // An unknown id gives an empty pointer, not an exception.
    EXPECT_FALSE(db.messageGet(Poco::UUID("00000000-0000-0000-0000-000000000001")));
}

TEST_F(ConfigDbMailTest, UpdatesAndDelete)
{
    MailPtr mail = add("UNDELIVERED", 0);
    // Status and date are changed by separate calls on one row. Reading back after both shows that
    // neither call resets the other's column.
    EXPECT_TRUE(db.messageUpdateStatus(mail->getMessageID(), "DELIVERED"));
    EXPECT_TRUE(db.messageUpdateDate(mail->getMessageID(), "2012-01-02 03:04:05"));
    MailPtr back = db.messageGet(mail->getMessageID());
    EXPECT_EQ("DELIVERED", back->getStatus());
    EXPECT_EQ("2012-01-02 03:04:05", back->getCreateDate());

    // An id that is not stored changes nothing and still reports true.
    const Poco::UUID other("00000000-0000-0000-0000-000000000002");
    EXPECT_TRUE(db.messageUpdateStatus(other, "READ"));
    EXPECT_EQ("DELIVERED\n", query("select STATUS from MESSAGE;"));

    EXPECT_TRUE(db.messageDelete(mail->getMessageID()));
    // The second delete finds no row and still reports true, so the result tells that the
    // statement ran, not that a mail was removed.
    EXPECT_TRUE(db.messageDelete(mail->getMessageID()));
    EXPECT_EQ("0\n", query("select count(*) from MESSAGE;"));
}

TEST_F(ConfigDbMailTest, MailboxesSelectByStatus)
{
    add("UNREAD", 1);
    add("READ", 2);
    add("SENT", 3);
    add("DELIVERED", 4);
    add("UNDELIVERED", 5);
    add("DELIVERYFAILED", 6);
    add("it's", 7);

    // INBOX stands for UNREAD plus READ and OUTBOX for UNDELIVERED plus DELIVERYFAILED, so each
    // finds 2 of the 7 mails. Names other than these and ALL are compared with the status exactly:
    // "inbox" finds 0, "it's" finds the one mail with that status, and the text with OR is taken
    // as a value, not as SQL.
    const struct {
        const char* mailbox;
        int count;
    } cases[] = {
        {"ALL", 7},  {"INBOX", 2}, {"OUTBOX", 2}, {"SENT", 1},        {"DELIVERED", 1},
        {"it's", 1}, {"inbox", 0}, {"All", 0},    {"' OR '1'='1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mailbox);
        // The count and the unpaged list must agree for each name, as both apply the same
        // selection.
        EXPECT_EQ(c.count, db.messageCount(c.mailbox));
        std::vector<MailPtr> mails;
        EXPECT_TRUE(db.messageCollectionGet(mails, c.mailbox, 0, 0));
        EXPECT_EQ(static_cast<std::size_t>(c.count), mails.size());
        // Matching counts could hide a wrong choice of statuses, so the members of the two
        // combined mailboxes are checked as well.
        for (const MailPtr& m : mails) {
            const std::string s = m->getStatus();
            if (std::string(c.mailbox) == "INBOX") {
                EXPECT_TRUE(s == "UNREAD" || s == "READ");
            }
            if (std::string(c.mailbox) == "OUTBOX") {
                EXPECT_TRUE(s == "UNDELIVERED" || s == "DELIVERYFAILED");
            }
        }
    }
}

TEST_F(ConfigDbMailTest, PagesNewestFirst)
{
    // 25 inbox mails (bodies "m0".."m24", m24 newest) and some outbox mail between them.
    for (int i = 0; i < 25; ++i) {
        // Inbox mail i is written at minute 2i and an outbox mail one minute later. Paging before
        // selecting the mailbox would therefore give short or shifted pages. Alternating READ and
        // UNREAD makes a page span both inbox statuses.
        add(i % 2 ? "READ" : "UNREAD", i * 2, "m" + Poco::NumberFormatter::format(i));
        add("UNDELIVERED", i * 2 + 1, "out");
    }
    std::vector<MailPtr> page;
    // Skipping 10 of the 25, newest first, passes over m24 to m15, so the page runs from m14 down
    // to m5.
    ASSERT_TRUE(db.messageCollectionGet(page, "INBOX", 10, 10));
    std::vector<std::string> expected;
    for (int i = 14; i >= 5; --i) expected.push_back("m" + Poco::NumberFormatter::format(i));
    EXPECT_EQ(expected, bodies(page));

    // Count 0: everything, start ignored; the list is appended to.
    ASSERT_TRUE(db.messageCollectionGet(page, "INBOX", 10, 0));
    // The 10 entries from the first call stay in front and 25 follow, so index 10 holds the newest
    // mail.
    EXPECT_EQ(35u, page.size());
    EXPECT_EQ("m24", page[10]->getMessage());

    // A negative start with a count pages from the start.
    std::vector<MailPtr> first;
    ASSERT_TRUE(db.messageCollectionGet(first, "INBOX", -1, 2));
    EXPECT_EQ((std::vector<std::string>{"m24", "m23"}), bodies(first));
}

TEST_F(ConfigDbMailTest, OrderColumnAndDirectionAreChecked)
{
    // Dates, bodies and writers are arranged to sort differently: by date b, a, c; by body a, b,
    // c; by writer a, c, b. The resulting string thus shows which column was used.
    add("UNREAD", 1, "b", "zed@example.com");
    add("UNREAD", 2, "a", "amy@example.com");
    add("UNREAD", 3, "c", "max@example.com");

    // Column and direction are matched without regard to case, and an empty direction sorts
    // ascending. "1" is refused although SQL would accept it as a column position, so names are
    // checked before the statement runs.
    const struct {
        const char* column;
        const char* direction;
        bool accepted;
        const char* order;
    } cases[] = {
        {"CREATEDATE", "DESC", true, "cab"},
        {"CREATEDATE", "asc", true, "bac"},
        {"createdate", "Desc", true, "cab"},
        {"MESSAGE", "", true, "abc"},
        {"FROMPEERID", "DESC", true, "bca"},
        {"CREATEDATE; DROP TABLE MESSAGE", "DESC", false, ""},
        {"CREATEDATE", "DESC; DROP TABLE MESSAGE", false, ""},
        {"CREATEDATE", "DESC'", false, ""},
        {"ITEMID", "ASC", false, ""},
        {"", "ASC", false, ""},
        {"1", "ASC", false, ""},
        {"CREATEDATE", "UP", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " / " + c.direction);
        std::vector<MailPtr> mails;
        EXPECT_EQ(c.accepted, db.messageCollectionGet(mails, "ALL", c.column, c.direction, 0, 0));
        std::string order;
        for (const std::string& b : bodies(mails)) order += b;
        EXPECT_EQ(c.order, order);
    }
    // Nothing ran: the table and its rows are still there.
    EXPECT_EQ("3\n", query("select count(*) from MESSAGE;"));

    // The five-argument form orders descending.
    std::vector<MailPtr> mails;
    ASSERT_TRUE(db.messageCollectionGet(mails, "ALL", "MESSAGE", 0, 2));
    EXPECT_EQ((std::vector<std::string>{"c", "b"}), bodies(mails));
    // A refused column leaves the two entries already in the list alone.
    EXPECT_FALSE(db.messageCollectionGet(mails, "ALL", "MESSAGE;--", 0, 2));
    EXPECT_EQ(2u, mails.size());
}

TEST_F(ConfigDbMailTest, SearchPagesAndCountsAllMatches)
{
    for (int i = 0; i < 25; ++i) add("READ", i, "note " + Poco::NumberFormatter::format(i));
    add("READ", 30, "other", "Findme@example.com");
    add("READ", 31, "50% off_sale");

    // The total counts matches regardless of the page: start 20 leaves 5 of 25 notes, beginning
    // with note 4, and start 30 leaves none, yet both report 25. "NOTE 1" matches note 1 and note
    // 10 to note 19, which makes 11.
    const struct {
        const char* text;
        int start;
        int count;
        std::size_t appended;
        int total;
        const char* first;
    } cases[] = {
        {"note", 20, 10, 5, 25, "note 4"},
        {"note", 30, 10, 0, 25, ""},
        {"note", -5, 2, 2, 25, "note 24"},
        {"NOTE 1", 0, 0, 11, 11, "note 19"},    // LIKE ignores ASCII case; count 0: no limit
        {"findme", 0, -1, 1, 1, "other"},       // the writer's identity matches too
        {"bob@", 0, 3, 3, 27, "50% off_sale"},  // the receiver's as well
        {"", 0, -1, 27, 27, "50% off_sale"},    // an empty text matches every mail
        {"%", 0, 1, 1, 27, "50% off_sale"},     // "%" is a wildcard
        {"it's", 0, 10, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<MailPtr> mails;
        // No search can give -7, so a total that was never written shows up.
        int total = -7;
        ASSERT_TRUE(db.messageSearch(mails, c.text, c.start, c.count, total));
        EXPECT_EQ(c.appended, mails.size());
        EXPECT_EQ(c.total, total);
        // front() on an empty list is undefined, so the first body is compared only when something
        // was appended.
        if (!mails.empty()) {
            EXPECT_EQ(c.first, mails.front()->getMessage());
        }
    }

    // Entries already in the list count against the page size.
    std::vector<MailPtr> mails(8);
    int total = 0;
    ASSERT_TRUE(db.messageSearch(mails, "note", 0, 10, total));
    // With 8 entries present and a page size of 10, just 2 are appended, while the total still
    // covers the 25 matches.
    EXPECT_EQ(10u, mails.size());
    EXPECT_EQ(25, total);
}

TEST_F(ConfigDbMailTest, WithoutConnectionNothingHappens)
{
    // The mail is stored while the connection is open, so the later failures come from the closed
    // connection and not from an unknown id.
    MailPtr mail = add("UNREAD", 0);
    db.closeDB();
    std::vector<MailPtr> mails;
    int total = 5;
    EXPECT_FALSE(db.messageAdd(mail));
    EXPECT_FALSE(db.messageGet(mail->getMessageID()));
    EXPECT_FALSE(db.messageDelete(mail->getMessageID()));
    EXPECT_FALSE(db.messageUpdateStatus(mail->getMessageID(), "READ"));
    EXPECT_FALSE(db.messageUpdateDate(mail->getMessageID(), "2011-01-01 00:00:00"));
    EXPECT_FALSE(db.messageCollectionGet(mails, "ALL", 0, 0));
    EXPECT_EQ(0, db.messageCount("ALL"));
    EXPECT_FALSE(db.messageSearch(mails, "", 0, 0, total));
    EXPECT_TRUE(mails.empty());
    // Neither output argument is touched on failure: the list stays empty and the total keeps its
    // 5.
    EXPECT_EQ(5, total);
}

TEST_F(ConfigDbMailTest, MissingTableFailsTheAddButNotTheUpdate)
{
    MailPtr mail = add("UNREAD", 0);
    // Opening creates the table again, so drop it under the open connection.
    Orvane::Test::runTool("sqlite3", {path, "DROP TABLE MESSAGE;"});
    EXPECT_FALSE(db.messageAdd(mail));
    // Updates report true even when the table is gone, while adding and listing report false. A
    // caller cannot take a true update as proof that a row changed.
    EXPECT_TRUE(db.messageUpdateStatus(mail->getMessageID(), "READ"));
    std::vector<MailPtr> mails;
    EXPECT_FALSE(db.messageCollectionGet(mails, "ALL", 0, 0));
    // A count of 0 can mean a failed query as well as an empty mailbox.
    EXPECT_EQ(0, db.messageCount("ALL"));
}

}  // namespace
