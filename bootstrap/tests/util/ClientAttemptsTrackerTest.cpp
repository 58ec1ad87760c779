#include "orvane/util/ClientAttemptsTracker.h"
#include "support/ManualClock.h"

#include "orvane/message/AuthKey.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::Util::ClientAttemptsTracker;
using Orvane::Util::ManualClock;

namespace {

void addAttempts(ClientAttemptsTracker& tracker, const std::string& client, int count)
{
    for (int i = 0; i < count; ++i) tracker.addAttempt(client);
}

}  // namespace

TEST(ClientAttemptsTrackerTest, OneClientsFailuresLockThatClientAlone)
{
    ManualClock clock;
    ClientAttemptsTracker tracker(5, 60, 600);
    addAttempts(tracker, "127.0.0.2", 4);
    addAttempts(tracker, "127.0.0.1", 4);
    EXPECT_FALSE(tracker.isLocked("127.0.0.2"));
    tracker.addAttempt("127.0.0.2");
    EXPECT_TRUE(tracker.isLocked("127.0.0.2"));
    // Nine failures in all, but the other client has only its own four.
    EXPECT_FALSE(tracker.isLocked("127.0.0.1"));
    EXPECT_FALSE(tracker.isLocked("relay"));
    clock.advanceSeconds(600);
    EXPECT_TRUE(tracker.isLocked("127.0.0.2"));
    clock.advanceSeconds(1);
    EXPECT_FALSE(tracker.isLocked("127.0.0.2"));
}

TEST(ClientAttemptsTrackerTest, EachClientsLocksGrowOnTheirOwn)
{
    // The periods L, 2L, 6L of one client; another client's first lock is still L.
    ManualClock clock;
    ClientAttemptsTracker tracker(5, 60, 600);
    for (const Poco::Int64 period : {600, 1200, 3600}) {
        SCOPED_TRACE(period);
        addAttempts(tracker, "a", 5);
        ASSERT_TRUE(tracker.isLocked("a"));
        clock.advanceSeconds(period);
        clock.advance(999999);
        EXPECT_TRUE(tracker.isLocked("a"));
        clock.advance(1);
        EXPECT_FALSE(tracker.isLocked("a"));
    }
    addAttempts(tracker, "b", 5);
    ASSERT_TRUE(tracker.isLocked("b"));
    clock.advanceSeconds(601);
    EXPECT_FALSE(tracker.isLocked("b"));
}

TEST(ClientAttemptsTrackerTest, OnlyAttemptsYoungerThanTheWindowCount)
{
    // Five attempts, a check after each: 14 s apart all five are inside 60 s; 15 s apart the
    // first has just expired when the fifth comes, however many follow at that pace.
    const struct {
        int spacing;
        int attempts;
        bool locks;
    } cases[] = {{14, 5, true}, {15, 5, false}, {15, 40, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.spacing) + " s, " + std::to_string(c.attempts));
        ManualClock clock;
        ClientAttemptsTracker tracker(5, 60, 600);
        bool locked = false;
        for (int i = 0; i < c.attempts && !locked; ++i) {
            tracker.addAttempt("x");
            locked = tracker.isLocked("x");
            clock.advanceSeconds(c.spacing);
        }
        EXPECT_EQ(c.locks, locked);
    }
}

TEST(ClientAttemptsTrackerTest, AClientWithoutAttemptsIsNeitherLockedNorKept)
{
    ClientAttemptsTracker tracker(5, 60, 600);
    EXPECT_FALSE(tracker.isLocked("10.0.0.9"));
    EXPECT_EQ(0u, tracker.clientCount());
}

TEST(ClientAttemptsTrackerTest, TheTableStaysBoundedAndKeepsTheLockedClients)
{
    ManualClock clock;
    ClientAttemptsTracker tracker(2, 60, 600, 3);
    addAttempts(tracker, "locked", 2);
    ASSERT_TRUE(tracker.isLocked("locked"));
    // Clients whose attempts lie outside the window give way to new ones; the locked one stays
    // (its lock of 600 s outlasts the nine minutes).
    for (int i = 0; i < 9; ++i) {
        tracker.addAttempt("guess-" + std::to_string(i));
        clock.advanceSeconds(61);
        ASSERT_LE(tracker.clientCount(), 3u);
    }
    EXPECT_TRUE(tracker.isLocked("locked"));

    // A table of clients that all count: the one seen least recently goes.
    ClientAttemptsTracker busy(2, 60, 600, 3);
    for (const char* client : {"first", "second", "third"}) {
        busy.addAttempt(client);
        clock.advance(1000);
    }
    busy.addAttempt("first");  // seen again: "second" is now the one seen least recently
    busy.addAttempt("fourth");
    EXPECT_EQ(3u, busy.clientCount());
    EXPECT_TRUE(busy.isLocked("first"));  // kept with both its attempts
    busy.addAttempt("second");            // was forgotten: one attempt, not two
    EXPECT_FALSE(busy.isLocked("second"));
    EXPECT_EQ(3u, busy.clientCount());
}

TEST(ClientAttemptsTrackerTest, ClientKeys)
{
    const struct {
        const char* address;
        bool relayed;
        const char* key;
    } cases[] = {
        {"127.0.0.1", false, "127.0.0.1"},
        {"127.0.0.2", false, "127.0.0.2"},
        {"127.0.0.1", true, "relay"},
        {"192.168.1.20", true, "relay"},
        {"::ffff:192.168.1.20", false, "192.168.1.20"},
        {"2001:db8:1:2:3:4:5:6", false, "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff::1", false, "2001:db8:1:2::/64"},
        {"::1", false, "::/64"},
        {"not an address", false, "not an address"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.key, Orvane::Util::attemptsClientKey(c.address, c.relayed)) << c.address;
}

TEST(ClientAttemptsTrackerTest, ClientKeysOfRequestMessages)
{
    using Orvane::Data::AuthKey;
    auto request = [](int location, const char* peer) {
        Orvane::Data::MessagePtr message(new Orvane::Data::Message);
        message->setAuthKey(AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_ANONYMOUS,
                                    static_cast<AuthKey::AuthLocation>(location)));
        if (peer) (*message)["HTTPRequest"]["HTTPClientIP"] = std::string(peer);
        return message;
    };
    EXPECT_EQ("127.0.0.1", Orvane::Util::attemptsClientKey(request(100, "127.0.0.1")));
    EXPECT_EQ("relay", Orvane::Util::attemptsClientKey(request(50, "127.0.0.1")));
    EXPECT_EQ("203.0.113.7", Orvane::Util::attemptsClientKey(request(0, "203.0.113.7")));
    EXPECT_EQ("", Orvane::Util::attemptsClientKey(request(100, nullptr)));
    EXPECT_EQ("", Orvane::Util::attemptsClientKey(Orvane::Data::MessagePtr()));
}
