/*
 * Checks that a pause returns true when interrupted and false otherwise, and that an interrupt
 * stays in force until reset.
 */
#include "orvane/activity/InterruptibleWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using Orvane::Util::InterruptibleWait;

TEST(InterruptibleWaitTest, InterruptEndsALongWaitAndLaterOnesUntilReset)
{
    InterruptibleWait pause;
    auto waiting = std::async(std::launch::async, [&pause] { return pause.wait(512000000L); });
    // May run before or after the other thread begins to wait; both orders have to end the pause.
    pause.interrupt();
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(20)));
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(pause.wait(512000000L));  // already interrupted: at once

    pause.reset();
    EXPECT_FALSE(pause.interrupted());
    EXPECT_FALSE(pause.wait(0));
    EXPECT_FALSE(pause.wait(-5));
}

TEST(InterruptibleWaitTest, AnInstalledSourceTakesThePlaceOfThePause)
{
    InterruptibleWait pause;
    std::vector<long> seen;
    InterruptibleWait::setSource([&](long ms) {
        seen.push_back(ms);
        if (ms == 2) pause.interrupt();
    });
    EXPECT_FALSE(pause.wait(170666666));
    EXPECT_TRUE(pause.wait(2));
    EXPECT_TRUE(pause.wait(3));  // interrupted: the source is not asked
    // The source is shared by all pauses and refers to locals of this test, so it is removed
    // before they go.
    InterruptibleWait::setSource(nullptr);
    EXPECT_EQ((std::vector<long>{170666666, 2}), seen);
}
