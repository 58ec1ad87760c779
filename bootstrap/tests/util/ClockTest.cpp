/*
 * Checks that Clock and Sleeper use the real system unless a source is installed, and that
 * ManualClock takes over both while it lives. The sources are shared by the whole process, so a
 * test that installs one must remove it, or later tests would see its time.
 */
#include "orvane/message/Clock.h"
#include "support/ManualClock.h"
#include "orvane/util/Sleeper.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using Orvane::Util::Clock;
using Orvane::Util::ManualClock;
using Orvane::Util::Sleeper;

TEST(ClockTest, FollowsTheSystemClockWhenNoSourceIsSet)
{
    // Poco::Timestamp reads the system clock directly, so the two readings bracket the one under
    // test.
    const Poco::Timestamp before;
    const Poco::Timestamp now = Clock::now();
    const Poco::Timestamp after;
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(ClockTest, AnInstalledSourceAnswersUntilRemoved)
{
    const Poco::Timestamp fixed = Poco::Timestamp::fromEpochTime(1000);
    Clock::setSource([fixed] { return fixed; });
    EXPECT_EQ(fixed, Clock::now());
    Clock::setSource(nullptr);
    // Far above the fixed 1000 s, so only the real clock can pass.
    EXPECT_GT(Clock::now(), Poco::Timestamp::fromEpochTime(1600000000));
}

TEST(ManualClockTest, DrivesTheClockOnEveryThreadAndRestoresItWhenGone)
{
    {
        ManualClock clock(Poco::Timestamp::fromEpochTime(5000));
        EXPECT_EQ(Poco::Timestamp::fromEpochTime(5000), Clock::now());
        clock.advanceSeconds(2);
        clock.advance(7);
        EXPECT_EQ(Poco::Timestamp::fromEpochTime(5002) + 7, Clock::now());

        Poco::Timestamp seen;
        std::thread([&seen] { seen = Clock::now(); }).join();
        EXPECT_EQ(clock.now(), seen);

        clock.set(Poco::Timestamp::fromEpochTime(10));
        EXPECT_EQ(Poco::Timestamp::fromEpochTime(10), Clock::now());
    }
    EXPECT_GT(Clock::now(), Poco::Timestamp::fromEpochTime(1600000000));
}

TEST(ManualClockTest, PausesReturnAtOnceAndMoveTheDrivenTime)
{
    ManualClock clock;
    const Poco::Timestamp start = Clock::now();
    // Measures real time, which the manual clock does not drive: an hour's pause must return
    // within five seconds.
    const Poco::Timestamp realStart;
    Sleeper::sleep(3600 * 1000);
    EXPECT_EQ(start + Poco::Timestamp::TimeDiff(3600) * 1000000, Clock::now());
    EXPECT_LT(realStart.elapsed(), 5 * 1000000);
}

TEST(SleeperTest, CallsAnInstalledSourceWithTheInterval)
{
    std::vector<long> pauses;
    Sleeper::setSource([&pauses](long ms) { pauses.push_back(ms); });
    Sleeper::sleep(1000);
    Sleeper::sleep(0);
    Sleeper::setSource(nullptr);
    EXPECT_EQ((std::vector<long>{1000, 0}), pauses);

    const Poco::Timestamp start;
    Sleeper::sleep(20);
    // elapsed() counts microseconds, sleep() takes milliseconds.
    EXPECT_GE(start.elapsed(), 20 * 1000);
}
