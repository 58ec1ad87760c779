#include "orvane/util/AttemptsTracker.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using Orvane::Util::AttemptsTracker;
using Orvane::Util::ManualClock;

namespace {
void addAttempts(AttemptsTracker& tracker, int count)
{
    for (int i = 0; i < count; ++i) tracker.addAttempt();
}
}  // namespace

TEST(AttemptsTrackerTest, LocksAtTheMaximumAndEachLockLastsLongerThanTheLast)
{
    ManualClock clock;
    AttemptsTracker tracker(5, 60, 600);
    addAttempts(tracker, 4);
    EXPECT_FALSE(tracker.isLocked());

    // Periods L, 2L, 6L, 24L: each lock holds while the elapsed whole seconds are at most
    // its period.
    for (const Poco::Int64 period : {600, 1200, 3600, 14400}) {
        SCOPED_TRACE(period);
        tracker.addAttempt();
        ASSERT_TRUE(tracker.isLocked());
        clock.advanceSeconds(period);
        clock.advance(999999);
        EXPECT_TRUE(tracker.isLocked());
        clock.advance(1);
        EXPECT_FALSE(tracker.isLocked());  // the attempts are long expired
        addAttempts(tracker, 4);
    }
}

TEST(AttemptsTrackerTest, OnlyAttemptsYoungerThanTheWindowCount)
{
    // Five attempts, a check after each: 14 s apart all five are inside 60 s; 15 s apart
    // the first has just expired (an attempt lives exactly the window) when the fifth comes.
    const struct {
        int spacing;
        bool locks;
    } cases[] = {{14, true}, {15, false}, {30, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spacing);
        ManualClock clock;
        AttemptsTracker tracker(5, 60, 600);
        bool locked = false;
        for (int i = 0; i < 10 && !locked; ++i) {
            tracker.addAttempt();
            locked = tracker.isLocked();
            clock.advanceSeconds(c.spacing);
        }
        EXPECT_EQ(c.locks, locked);
    }
}

TEST(AttemptsTrackerTest, AttemptsInTheSameMicrosecondCountApart)
{
    ManualClock clock;
    AttemptsTracker tracker(5, 60, 600);
    addAttempts(tracker, 5);
    EXPECT_TRUE(tracker.isLocked());
}

TEST(AttemptsTrackerTest, AnAttemptDoesNotLockByItself)
{
    ManualClock clock;
    AttemptsTracker tracker(2, 60, 600);
    addAttempts(tracker, 2);
    clock.advanceSeconds(60);  // expired before anyone asked
    EXPECT_FALSE(tracker.isLocked());
}

TEST(AttemptsTrackerTest, AnEndingLockRelocksAtOnceWhileEnoughAttemptsAreYoung)
{
    ManualClock clock;
    AttemptsTracker tracker(3, 60, 10);
    addAttempts(tracker, 3);
    ASSERT_TRUE(tracker.isLocked());
    clock.advanceSeconds(11);
    EXPECT_TRUE(tracker.isLocked());  // ended and locked again, now for 20 s
    clock.advanceSeconds(20);
    EXPECT_TRUE(tracker.isLocked());
    clock.advanceSeconds(30);  // the attempts expired at 60 s
    EXPECT_FALSE(tracker.isLocked());
}

TEST(AttemptsTrackerTest, CountsEveryAttemptFromManyThreads)
{
    for (const int maximum : {4000, 4001}) {
        ManualClock clock;
        AttemptsTracker tracker(maximum, 60, 600);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&tracker] {
                for (int i = 0; i < 1000; ++i) {
                    tracker.addAttempt();
                    if (i % 100 == 0) tracker.isLocked();
                }
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(maximum == 4000, tracker.isLocked()) << maximum;
    }
}
