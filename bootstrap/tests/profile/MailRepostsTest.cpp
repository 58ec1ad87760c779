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

// Poco timestamps count microseconds, so resolution() is 1,000,000 ticks and kMinute is
// 60,000,000. A row that says kMinute - 1 is therefore one microsecond short of a minute.
const Poco::Timestamp::TimeDiff kSecond = Poco::Timestamp::resolution();
const Poco::Timestamp::TimeDiff kMinute = 60 * kSecond;

using Trigger = MailReposts::Trigger;
const Trigger kQueued = Trigger::QueuedPass;
const Trigger kLinked = Trigger::LinkedPass;
const Trigger kConnection = Trigger::Connection;

// A remembered post: to whom, how long before now (negative: after), its window, what posted
// it and whether a connection is owed it.
struct Last {
    // When false, the test hands step() a null record, and the other fields serve just to fill the
    // struct.
    bool kept;
    const char* peer;
    // Subtracted from the test's fixed now, so -kSecond yields a post dated one second in the
    // future.
    Poco::Timestamp::TimeDiff ago;
    Poco::Timestamp::TimeDiff window;
    Trigger by;
    bool owed;
};

const Last kNone = {false, "bob", 0, 0, kQueued, false};

Last posted(Trigger by, Poco::Timestamp::TimeDiff ago, Poco::Timestamp::TimeDiff window,
            bool owed = false, const char* peer = "bob")
{
    return {true, peer, ago, window, by, owed};
}

// Two rules run through the rows. Inside the window nothing is posted and the record keeps its
// time, window and trigger; a connection turns owed on, while a pass leaves it as it was. Once the
// window has passed the mail is posted and owed is cleared. The window then doubles if a
// connection made the last post, but a connection following a pass keeps it: 4 minutes stays 4.
// Doubling is capped at 15 minutes, so 10 gives 15 and not 20.
TEST(MailRepostsTest, EachTriggerPostsOnlyOnceTheWindowHasPassed)
{
    const Poco::Timestamp now = Poco::Timestamp::fromEpochTime(1577836800);
    struct Case {
        const char* what;
        Last last;
        Trigger trigger;
        // Then: whether it is posted, and the record kept.
        bool post;
        // The window in the record that step() returns, which covers the wait after this post, not
        // the one just tested.
        Poco::Timestamp::TimeDiff window;
        Trigger by;
        bool owed;
    };
    const Case cases[] = {
        {"first post by a pass", kNone, kQueued, true, kMinute, kQueued, false},
        {"first post for a connection", kNone, kConnection, true, kMinute, kConnection, false},
        {"a pass within a pass's window", posted(kQueued, 30 * kSecond, kMinute), kLinked, false,
         kMinute, kQueued, false},
        {"a connection within a pass's window", posted(kQueued, 30 * kSecond, kMinute), kConnection,
         false, kMinute, kQueued, true},
        {"a connection a microsecond before the window ends",
         posted(kConnection, kMinute - 1, kMinute), kConnection, false, kMinute, kConnection, true},
        {"a pass within the window of an owed mail", posted(kConnection, kSecond, kMinute, true),
         kQueued, false, kMinute, kConnection, true},
        {"a connection once a connection's window has passed",
         posted(kConnection, kMinute, kMinute, true), kConnection, true, 2 * kMinute, kConnection,
         false},
        {"a pass once a connection's window has passed",
         posted(kConnection, 4 * kMinute, 4 * kMinute), kLinked, true, 8 * kMinute, kLinked, false},
        {"a connection once a pass's window has passed", posted(kLinked, 4 * kMinute, 4 * kMinute),
         kConnection, true, 4 * kMinute, kConnection, false},
        {"growth stops at the longest window", posted(kConnection, 10 * kMinute, 10 * kMinute),
         kConnection, true, 15 * kMinute, kConnection, false},
        {"the longest window stays", posted(kConnection, 15 * kMinute, 15 * kMinute), kQueued, true,
         15 * kMinute, kQueued, false},
        {"a clock set back before the post", posted(kConnection, -kSecond, kMinute), kConnection,
         true, 2 * kMinute, kConnection, false},
        {"a record of another receiver", posted(kConnection, kSecond, 15 * kMinute, true, "carol"),
         kConnection, true, kMinute, kConnection, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MailReposts::Posted last;
        last.peer = identityOf(c.last.peer);
        last.at = now - c.last.ago;
        last.window = c.last.window;
        last.by = c.last.by;
        last.owed = c.last.owed;
        const MailReposts::Step step =
            MailReposts::step(c.last.kept ? &last : nullptr, identityOf("bob"), c.trigger, now);
        EXPECT_EQ(c.post, step.post);
        // The record must name the receiver asked for. In the "carol" row the old record belongs
        // to someone else, so it counts as no record: the post goes out at once with a fresh
        // one-minute window.
        EXPECT_EQ("bob@127.0.0.1", step.record.peer.toString());
        // A withheld trigger must leave the time alone. If it moved the time to now, frequent
        // triggers would push the end of the window away and the mail would stay unposted.
        EXPECT_EQ(c.post ? now : last.at, step.record.at);
        EXPECT_EQ(c.window, step.record.window);
        EXPECT_EQ(c.by, step.record.by);
        EXPECT_EQ(c.owed, step.record.owed);
    }
}

// The remaining time is the window minus the age of the post, held at zero: 60 - 59 leaves one
// second, and an age of three minutes gives 0 instead of -2 minutes.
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
    // A post dated after the present leaves no window, rather than 61 seconds. This agrees with
    // step(), which posts at once when the clock was set back.
    EXPECT_EQ(0, MailReposts::windowLeft(posted, at - kSecond));
}

}  // namespace
