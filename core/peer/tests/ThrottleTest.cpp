// The throttle of file-transfer sends.

#include "CoreNetworkThrottle.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using Orvane::Core::CoreNetworkThrottle;
using Orvane::Data::Message;
using Orvane::Data::MessagePtr;
using Orvane::System::MessageWorkNotification;

namespace {

CoreNetworkThrottle::Item item(Poco::UInt64 size)
{
    // With size 0 the raw data is left unset. The throttle scenarios measure an item by its raw
    // data length, so `item(700)` adds 700 to the count when it is popped.
    MessagePtr message(new Message);
    if (size > 0) message->setRawData(std::vector<unsigned char>(size).data(), size);
    // The returned Item takes over the reference that `new` creates, so the caller starts with a
    // count of one.
    return new MessageWorkNotification(message);
}

// One step of a scenario: "push N", "pop" (expecting an item of `size`, or none when -1),
// "tick", "limit N", "clear"; then the count the throttle must show.
struct Step {
    // `value` is the size for "push" and "pop", the new limit for "limit", and unused for "tick"
    // and "clear". It is signed and wide so that it can hold both -1 and 0x80000000.
    std::string action;
    long long value;
    Poco::UInt32 inTransit;
};

struct Scenario {
    const char* name;
    // The length of one timer period; multiplied by the limit it gives the allowance of a tick.
    Poco::UInt32 duration;
    std::vector<Step> steps;
};

TEST(NetworkThrottle, Scenarios)
{
    // The rule behind the numbers: with a limit set, an item goes out while the count is at or
    // below the allowance, so the last one may overshoot. Under 1000, two items of 600 bring the
    // count to 1200 and the third waits; a tick takes off 1000, leaving 200, and the third makes
    // 800. A count equal to the allowance still lets one out (500, then 501). A limit of 0 means
    // none, and then a tick clears the count; an allowance that wraps to 0 still holds items back.
    const Scenario scenarios[] = {
        {"no limit lets everything out in order and each tick forgets",
         1,
         {{"push", 700, 0},
          {"push", 900, 0},
          {"pop", 700, 700},
          {"pop", 900, 1600},
          {"pop", -1, 1600},
          {"tick", 0, 0}}},
        {"three items of 600 under 1000 per second",
         1,
         {{"limit", 1000, 0},
          {"push", 600, 0},
          {"push", 600, 0},
          {"push", 600, 0},
          {"pop", 600, 600},
          {"pop", 600, 1200},
          {"pop", -1, 1200},
          {"tick", 0, 200},
          {"pop", 600, 800}}},
        {"one large item is carried over four ticks",
         1,
         {{"limit", 1000, 0},
          {"push", 5000, 0},
          {"push", 10, 0},
          {"pop", 5000, 5000},
          {"pop", -1, 5000},
          {"tick", 0, 4000},
          {"tick", 0, 3000},
          {"tick", 0, 2000},
          {"pop", -1, 2000},
          {"tick", 0, 1000},
          {"pop", 10, 1010}}},
        {"a tick below the allowance clears the count",
         1,
         {{"limit", 1000, 0}, {"push", 999, 0}, {"pop", 999, 999}, {"tick", 0, 0}}},
        {"a new limit applies to the next pop",
         1,
         {{"limit", 1000, 0},
          {"push", 1500, 0},
          {"push", 1, 0},
          {"pop", 1500, 1500},
          {"pop", -1, 1500},
          {"limit", 2000, 1500},
          {"pop", 1, 1501},
          {"limit", 0, 1501},
          {"tick", 0, 0}}},
        {"clear empties the queue and the count, not the limit",
         1,
         {{"limit", 1000, 0},
          {"push", 1200, 0},
          {"push", 5, 0},
          {"pop", 1200, 1200},
          {"clear", 0, 0},
          {"pop", -1, 0}}},
        {"the allowance is limit times duration",
         5,
         {{"limit", 100, 0},
          {"push", 500, 0},
          {"push", 1, 0},
          {"pop", 500, 500},
          {"pop", 1, 501},
          {"tick", 0, 1}}},
        {"the allowance wraps in 32 bits",
         2,
         {{"limit", 0x80000000u, 0},  // allowance 2^32 mod 2^32 = 0
          {"push", 1, 0},
          {"push", 1, 0},
          {"pop", 1, 1},
          {"pop", -1, 1},
          {"tick", 0, 1}}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new throttle for each scenario, so no limit or count carries over from the one before.
        CoreNetworkThrottle throttle(scenario.duration);
        EXPECT_EQ(scenario.duration, throttle.getTimerDuration());
        int index = 0;
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(index++);
            if (step.action == "push") {
                throttle.push(item(static_cast<Poco::UInt64>(step.value)));
            } else if (step.action == "pop") {
                CoreNetworkThrottle::Item out = throttle.pop();
                if (step.value < 0) {
                    EXPECT_TRUE(out.isNull());
                } else {
                    // Stops the test here on a null item, because the next check reads through it.
                    ASSERT_FALSE(out.isNull());
                    EXPECT_EQ(static_cast<Poco::UInt64>(step.value),
                              out->message()->getRawDataLen());
                }
            } else if (step.action == "tick") {
                throttle.onTimer();
            } else if (step.action == "limit") {
                throttle.setLimit(static_cast<Poco::UInt32>(step.value));
                EXPECT_EQ(static_cast<Poco::UInt32>(step.value), throttle.getLimit());
            } else if (step.action == "clear") {
                // Taken before clear() to prove that the limit outlives it.
                const Poco::UInt32 limit = throttle.getLimit();
                throttle.clear();
                EXPECT_EQ(0u, throttle.getQueueSize());
                EXPECT_EQ(limit, throttle.getLimit());
            }
            // Checked after every step, so a push or a new limit that changed the count by itself
            // would show too.
            EXPECT_EQ(step.inTransit, throttle.getDataInTransit());
        }
    }
}

TEST(NetworkThrottle, HeldItemsAreReleasedByClear)
{
    CoreNetworkThrottle throttle(1);
    CoreNetworkThrottle::Item held = item(3);
    throttle.push(held);
    // One reference is `held`, the other belongs to the queue. After clear() only `held` is left,
    // so the queue has let go of its own.
    EXPECT_EQ(2, held->referenceCount());
    EXPECT_EQ(1u, throttle.getQueueSize());
    throttle.clear();
    EXPECT_EQ(1, held->referenceCount());
}

TEST(NetworkThrottle, ADurationOfZeroIsRefused)
{
    try {
        CoreNetworkThrottle throttle(0);
        // Reached only if the constructor accepts 0; otherwise it throws and control goes to the
        // handler.
        FAIL() << "constructed";
    } catch (const Poco::AssertionViolationException& e) {
        // Matches the text of the asserted expression, so renaming m_timerDuration or rewriting
        // the condition breaks this test.
        EXPECT_NE(std::string::npos, e.message().find("m_timerDuration > 0")) << e.message();
    }
}

}  // namespace
