// The pace a request body must keep and the bounds on the bodies being read, as pure
// bookkeeping over a time the test gives.
#include "BodyPace.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using Orvane::Core::BodyPace;
using Orvane::Core::BodyRules;

namespace {

typedef BodyPace::Clock Clock;

TEST(BodyPaceTest, ABodyIsCutOnceItsAverageRateOverTheWindowFallsBelowTheLeast)
{
    BodyRules rules;
    rules.minRate = 1000;  // bytes a second
    rules.window = std::chrono::milliseconds(1000);
    const struct {
        const char* name;
        /// The bytes that arrive at `ms` since the body began (looked at every 10 ms).
        std::function<std::uint64_t(int ms)> arrives;
        int cutAt;  // ms; -1: not within 5 s
    } cases[] = {
        {"nothing", [](int) { return 0; }, 1000},
        {"a byte every 100 ms", [](int ms) { return ms % 100 == 0 ? 1 : 0; }, 1010},
        {"the least rate", [](int ms) { return ms % 100 == 0 ? 100 : 0; }, -1},
        // Half a second in hand lost each second: the window's second is spent by 1.95 s.
        {"half of it", [](int ms) { return ms % 100 == 0 ? 50 : 0; }, 1950},
        // Time in hand never grows past the window, however much arrived before.
        {"a megabyte, then nothing", [](int ms) { return ms == 0 ? 1 << 20 : 0; }, 1000},
        {"a megabyte, then a byte every 100 ms",
         [](int ms) { return ms == 0         ? 1 << 20
                             : ms % 100 == 0 ? 1
                                             : 0; }, 1010},
        {"the least rate for 2 s, then nothing",
         [](int ms) { return ms % 100 == 0 && ms <= 2000 ? 100 : 0; }, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BodyPace pace(rules);
        const Clock::time_point t0 = Clock::now();
        const std::uint64_t ticket = pace.add(7, "", t0);
        int cut = -1;
        for (int ms = 0; ms <= 5000 && cut < 0; ms += 10) {
            const Clock::time_point now = t0 + std::chrono::milliseconds(ms);
            if (const std::uint64_t bytes = c.arrives(ms)) pace.arrived(ticket, bytes, now);
            if (pace.expire(now) == std::vector<int>{7}) cut = ms;
            EXPECT_TRUE(pace.expire(now).empty());  // once
        }
        EXPECT_EQ(c.cutAt, cut);
        EXPECT_EQ(c.cutAt >= 0, pace.remove(ticket));
        EXPECT_EQ(Clock::time_point::max(), pace.next());
    }
}

TEST(BodyPaceTest, EachBoundedGroupAndAllOfThemTogetherHoldAtMostTheirBound)
{
    BodyRules rules;
    rules.perGroup = 2;
    rules.allGroups = 3;
    BodyPace pace(rules);
    const Clock::time_point now = Clock::now();
    std::vector<std::uint64_t> held;
    const struct {
        const char* group;  // "": this computer's own, not bounded
        bool admitted;
    } first[] = {
        {"a", true}, {"a", true}, {"a", false}, {"", true}, {"b", true}, {"c", false}, {"", true},
    };
    for (const auto& c : first) {
        SCOPED_TRACE(c.group);
        const std::uint64_t ticket = pace.add(1, c.group, now);
        EXPECT_EQ(c.admitted, ticket != 0);
        if (ticket != 0) held.push_back(ticket);
    }
    // One of "a" ends: room for one more, which "c" takes; all groups are at their most again.
    EXPECT_FALSE(pace.remove(held[0]));
    const std::uint64_t c = pace.add(1, "c", now);
    EXPECT_NE(0u, c);
    EXPECT_EQ(0u, pace.add(1, "a", now));
    // A body cut for its pace counts until its worker lets it go.
    EXPECT_EQ(5u, pace.expire(now, true).size());
    EXPECT_EQ(0u, pace.add(1, "d", now));
    EXPECT_TRUE(pace.remove(c));
    EXPECT_NE(0u, pace.add(1, "d", now));
}

}  // namespace
