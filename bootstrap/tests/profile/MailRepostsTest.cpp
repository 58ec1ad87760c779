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

// A remembered post: to whom, how long before now (negative: after), its window, whether it
// was for a connection and whether a connection is owed it.
struct Last {
    bool kept;
    const char* peer;
    Poco::Timestamp::TimeDiff ago;
    Poco::Timestamp::TimeDiff window;
    bool forConnection;
    bool owed;
};

const Last kNone = {false, "bob", 0, 0, false, false};

Last byPass(Poco::Timestamp::TimeDiff ago, Poco::Timestamp::TimeDiff window)
{
    return {true, "bob", ago, window, false, false};
}

Last forConnection(Poco::Timestamp::TimeDiff ago, Poco::Timestamp::TimeDiff window,
                   bool owed = false, const char* peer = "bob")
{
    return {true, peer, ago, window, true, owed};
}

TEST(MailRepostsTest, EachTriggerPostsOnlyOnceTheWindowHasPassed)
{
    using Trigger = MailReposts::Trigger;
    const Trigger pass = Trigger::Pass;
    const Trigger connection = Trigger::Connection;
    const Poco::Timestamp now = Poco::Timestamp::fromEpochTime(1577836800);
    struct Case {
        const char* what;
        Last last;
        Trigger trigger;
        // Then: whether it is posted, and the record kept.
        bool post;
        Poco::Timestamp::TimeDiff window;
        bool forConnection;
        bool owed;
    };
    const Case cases[] = {
        {"first post by a pass", kNone, pass, true, kMinute, false, false},
        {"first post for a connection", kNone, connection, true, kMinute, true, false},
        {"a pass within a pass's window", byPass(30 * kSecond, kMinute), pass, false, kMinute,
         false, false},
        {"a connection within a pass's window", byPass(30 * kSecond, kMinute), connection, false,
         kMinute, false, true},
        {"a connection a microsecond before the window ends", forConnection(kMinute - 1, kMinute),
         connection, false, kMinute, true, true},
        {"a pass within the window of an owed mail", forConnection(kSecond, kMinute, true), pass,
         false, kMinute, true, true},
        {"a connection once a connection's window has passed",
         forConnection(kMinute, kMinute, true), connection, true, 2 * kMinute, true, false},
        {"a pass once a connection's window has passed", forConnection(4 * kMinute, 4 * kMinute),
         pass, true, 8 * kMinute, false, false},
        {"a connection once a pass's window has passed", byPass(4 * kMinute, 4 * kMinute),
         connection, true, 4 * kMinute, true, false},
        {"growth stops at the longest window", forConnection(10 * kMinute, 10 * kMinute),
         connection, true, 15 * kMinute, true, false},
        {"the longest window stays", forConnection(15 * kMinute, 15 * kMinute), pass, true,
         15 * kMinute, false, false},
        {"a clock set back before the post", forConnection(-kSecond, kMinute), connection, true,
         2 * kMinute, true, false},
        {"a record of another receiver", forConnection(kSecond, 15 * kMinute, true, "carol"),
         connection, true, kMinute, true, false},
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
