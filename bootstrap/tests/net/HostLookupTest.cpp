// The look-ups of the host names that requests name: slow name servers hold no request longer
// than the wait, names asked for again are answered at once, and the answers are kept their
// time.
#include "support/HeldResolver.h"
#include "orvane/net/HostLookup.h"

#include <Poco/String.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Test {
namespace {

using namespace std::chrono_literals;
typedef std::chrono::steady_clock Clock;

/// The address found as text; "" for none.
std::string foundText(const std::optional<Poco::Net::IPAddress>& address)
{
    return address ? address->toString() : std::string();
}

/// Longer than any test may take: a request that waited for a look-up would show.
const std::chrono::milliseconds kWaitLongerThanATest = 600s;
/// What "at once" means here, with room for a loaded machine under a sanitizer.
const Clock::duration kLookupAtOnce = 5s;

TEST(HostLookupTest, SlowNamesOfStrangersLeaveNamesAskedBeforeAnsweredAtOnceAndWaitForNothing)
{
    auto resolver = std::make_shared<HeldResolver>();
    resolver->answer("home.lan", "192.168.1.5");
    resolver->answer("new.lan", "192.168.1.6");
    Util::HostLookupRules rules;
    rules.wait = kWaitLongerThanATest;
    Util::HostLookup lookup(resolver, rules);
    ASSERT_EQ("192.168.1.5", foundText(lookup.find("home.lan")));

    // Strangers name hosts whose name server never answers: as many as there are places, each
    // waiting for its look-up.
    std::vector<std::string> found(rules.lookups, "none yet");
    std::vector<std::thread> strangers;
    for (std::size_t i = 0; i < rules.lookups; ++i)
        strangers.emplace_back([&lookup, &found, i] {
            found[i] = foundText(lookup.find("slow" + std::to_string(i) + ".example"));
        });
    ASSERT_TRUE(resolver->waitRunning(static_cast<int>(rules.lookups)));

    const Clock::time_point start = Clock::now();
    // More strangers' names find no place, and their requests do not wait; nor does one more
    // request for a name being looked up, with every wait taken.
    for (int i = 0; i < 50; ++i) EXPECT_EQ("", foundText(lookup.find("more" + std::to_string(i))));
    EXPECT_EQ("", foundText(lookup.find("slow0.example")));
    // A name asked for before is answered, in any case; a new one is left unresolved, unasked.
    EXPECT_EQ("192.168.1.5", foundText(lookup.find("home.lan")));
    EXPECT_EQ("192.168.1.5", foundText(lookup.find("HOME.Lan")));
    EXPECT_EQ("", foundText(lookup.find("new.lan")));
    EXPECT_LT(Clock::now() - start, kLookupAtOnce);
    EXPECT_EQ(0, resolver->calls("new.lan"));
    EXPECT_EQ(0, resolver->calls("more0"));
    EXPECT_EQ(1, resolver->calls("home.lan"));
    EXPECT_EQ(1, resolver->calls("slow0.example"));

    // The name server answers one; the others never do.
    resolver->answer("slow0.example", "203.0.113.1");
    resolver->release();
    for (std::thread& stranger : strangers) stranger.join();
    EXPECT_EQ("203.0.113.1", found[0]);
    for (std::size_t i = 1; i < rules.lookups; ++i) EXPECT_EQ("", found[i]);
    EXPECT_EQ(static_cast<int>(rules.lookups), resolver->most());
    // Places free again: a new name is looked up.
    EXPECT_EQ("192.168.1.6", foundText(lookup.find("new.lan")));
}

TEST(HostLookupTest, ARequestWaitsForItsNamesLookUpOnlyTheWaitAndTheAnswerServesTheNext)
{
    auto resolver = std::make_shared<HeldResolver>();
    Util::HostLookupRules rules;
    rules.wait = 100ms;
    Util::HostLookup lookup(resolver, rules);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ("", foundText(lookup.find("late.lan")));
        EXPECT_GE(Clock::now() - start, 90ms);
    }
    // One look-up for both requests; its answer, once there, serves the next.
    EXPECT_EQ(1, resolver->calls("late.lan"));
    resolver->answer("late.lan", "10.0.0.7");
    const Clock::time_point end = Clock::now() + 20s;
    std::string address;
    while (address.empty() && Clock::now() < end) address = foundText(lookup.find("late.lan"));
    EXPECT_EQ("10.0.0.7", address);
    EXPECT_EQ(1, resolver->calls("late.lan"));
}

TEST(HostLookupTest, AnswersAreKeptTheirTimeByTheClockAndTheOneAskedForLeastRecentlyGoesFirst)
{
    auto resolver = std::make_shared<HeldResolver>();
    resolver->answer("a.lan", "10.0.0.1");
    resolver->answer("b.lan", "");
    resolver->answer("c.lan", "10.0.0.3");
    std::atomic<int> seconds{0};
    const Clock::time_point origin = Clock::now();
    Util::HostLookupRules rules;
    rules.wait = kWaitLongerThanATest;
    rules.kept = 2;
    rules.clock = [&seconds, origin] { return origin + std::chrono::seconds(seconds.load()); };
    Util::HostLookup lookup(resolver, rules);
    const struct {
        int at;  // seconds on the lookup's clock
        const char* name;
        const char* address;
        int calls;  // look-ups of the name so far
    } steps[] = {
        {0, "a.lan", "10.0.0.1", 1},
        {0, "b.lan", "", 1},
        {9, "a.lan", "10.0.0.1", 1},
        {9, "B.LAN", "", 1},
        {10, "b.lan", "", 2},  // a name without an address is kept 10 s
        {59, "a.lan", "10.0.0.1", 1},
        {60, "a.lan", "10.0.0.1", 2},  // an address 60 s
        // Two kept at most: each new one drops the one asked for least recently.
        {61, "c.lan", "10.0.0.3", 1},  // drops b.lan
        {61, "a.lan", "10.0.0.1", 2},
        {61, "b.lan", "", 3},  // drops c.lan, asked for before a.lan
        {61, "a.lan", "10.0.0.1", 2},
        {61, "c.lan", "10.0.0.3", 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.at) + " " + step.name);
        seconds = step.at;
        EXPECT_EQ(step.address, foundText(lookup.find(step.name)));
        EXPECT_EQ(step.calls, resolver->calls(Poco::toLower(std::string(step.name))));
    }
}

TEST(HostLookupTest, StopEndsTheWaitsAtOnceAndLeavesALookUpThatNeverEndsBehind)
{
    auto resolver = std::make_shared<HeldResolver>();
    resolver->answer("home.lan", "192.168.1.5");
    Util::HostLookupRules rules;
    rules.wait = kWaitLongerThanATest;
    rules.stopWait = 100ms;
    auto lookup = std::make_shared<Util::HostLookup>(resolver, rules);
    ASSERT_EQ("192.168.1.5", foundText(lookup->find("home.lan")));
    std::string found = "none yet";
    std::thread waiting([&] { found = foundText(lookup->find("never.example")); });
    ASSERT_TRUE(resolver->waitRunning(1));
    const Clock::time_point start = Clock::now();
    lookup->stop();
    waiting.join();
    EXPECT_LT(Clock::now() - start, kLookupAtOnce);
    EXPECT_EQ("", found);
    // Nothing more is found, or looked up.
    EXPECT_EQ("", foundText(lookup->find("home.lan")));
    EXPECT_EQ("", foundText(lookup->find("other.example")));
    EXPECT_EQ(0, resolver->calls("other.example"));
    lookup.reset();
    // The look-up left behind ends on its own.
    resolver->release();
    EXPECT_TRUE(resolver->waitRunning(0));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
