// When a trigger posts a waiting peer mail again: its window, how the window grows, and when
// a connection leaves the mail owed.

#include "profile/MailReposts.h"

#include "ProfileTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Orvane;
using namespace Orvane::Test;
using Data::MailReposts;

namespace {

const Poco::Timestamp::TimeDiff kSecond = Poco::Timestamp::resolution();
const Poco::Timestamp::TimeDiff kMinute = 60 * kSecond;

TEST(MailRepostsTest, EachTriggerPostsOnlyOnceTheWindowHasPassed)
{
    using Trigger = MailReposts::Trigger;
    const Poco::Timestamp now = Poco::Timestamp::fromEpochTime(1577836800);
    struct Last {
        bool kept;                          // a record exists
        const char* peer;                   // its receiver
        Poco::Timestamp::TimeDiff ago;      // posted this long before now (negative: after)
        Poco::Timestamp::TimeDiff window;   // its window
        bool forConnection;
        bool owed;
    };
    struct Case {
        const char* what;
        Last last;
        Trigger trigger;
        bool post;
        Poco::Timestamp::TimeDiff window;  // of the record kept
        bool forConnection;
        bool owed;
    };
    const Last none = {false, "bob", 0, 0, false, false};
    const Case cases[] = {
        {"first post by a pass", none, Trigger::Pass, true, kMinute, false, false},
        {"first post for a connection", none, Trigger::Connection, true, kMinute, true, false},
        {"a pass within a pass's window", {true, "bob", 30 * kSecond, kMinute, false, false},
         Trigger::Pass, false, kMinute, false, false},
        {"a connection within a pass's window", {true, "bob", 30 * kSecond, kMinute, false, false},
         Trigger::Connection, false, kMinute, false, true},
        {"a connection a microsecond before the window ends",
         {true, "bob", kMinute - 1, kMinute, true, false}, Trigger::Connection, false, kMinute,
         true, true},
        {"a pass within the window of an owed mail", {true, "bob", kSecond, kMinute, true, true},
         Trigger::Pass, false, kMinute, true, true},
        {"a connection once a connection's window has passed",
         {true, "bob", kMinute, kMinute, true, true}, Trigger::Connection, true, 2 * kMinute, true,
         false},
        {"a pass once a connection's window has passed",
         {true, "bob", 4 * kMinute, 4 * kMinute, true, false}, Trigger::Pass, true, 8 * kMinute,
         false, false},
        {"a connection once a pass's window has passed",
         {true, "bob", 4 * kMinute, 4 * kMinute, false, false}, Trigger::Connection, true,
         4 * kMinute, true, false},
        {"growth stops at the longest window", {true, "bob", 10 * kMinute, 10 * kMinute, true, false},
         Trigger::Connection, true, 15 * kMinute, true, false},
        {"the longest window stays", {true, "bob", 15 * kMinute, 15 * kMinute, true, false},
         Trigger::Pass, true, 15 * kMinute, false, false},
        {"a clock set back before the post", {true, "bob", -kSecond, kMinute, true, false},
         Trigger::Connection, true, 2 * kMinute, true, false},
        {"a record of another receiver", {true, "carol", kSecond, 15 * kMinute, true, true},
         Trigger::Connection, true, kMinute, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MailReposts::Posted last;
        last.peer = identityOf(c.last.peer);
        last.at = now - c.last.ago;
        last.window = c.last.window;
        last.forConnection = c.last.forConnection;
        last.owed = c.last.owed;
        const MailReposts::Step step =
            MailReposts::step(c.last.kept ? &last : nullptr, identityOf("bob"), c.trigger, now);
        EXPECT_EQ(c.post, step.post);
        EXPECT_EQ("bob@127.0.0.1", step.record.peer.toString());
        EXPECT_EQ(c.post ? now : last.at, step.record.at);
        EXPECT_EQ(c.window, step.record.window);
        EXPECT_EQ(c.forConnection, step.record.forConnection);
        EXPECT_EQ(c.owed, step.record.owed);
    }
}

TEST(MailRepostsTest, TheWindowLeftCountsDownToZero)
{
    const Poco::Timestamp at = Poco::Timestamp::fromEpochTime(1577836800);
    MailReposts::Posted posted;
    posted.at = at;
    posted.window = kMinute;
    EXPECT_EQ(kMinute, MailReposts::windowLeft(posted, at));
    EXPECT_EQ(kSecond, MailReposts::windowLeft(posted, at + 59 * kSecond));
    EXPECT_EQ(0, MailReposts::windowLeft(posted, at + kMinute));
    EXPECT_EQ(0, MailReposts::windowLeft(posted, at + 3 * kMinute));
    EXPECT_EQ(0, MailReposts::windowLeft(posted, at - kSecond));
}

}  // namespace
