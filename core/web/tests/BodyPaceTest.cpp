// The pace a request body must keep, whose slots it takes and the bounds on the bodies being
// read, as pure bookkeeping over a time the test gives.
#include "BodyPace.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using Orvane::Core::BodyClass;
using Orvane::Core::BodyPace;
using Orvane::Core::BodyRules;
using Orvane::Core::BodySender;
using Orvane::Core::BodySlot;
using Orvane::Core::bodySlot;

namespace {

typedef BodyPace::Clock Clock;

BodySlot slotOf(BodyClass kind, const std::string& group = std::string())
{
    BodySlot slot;
    slot.kind = kind;
    slot.group = group;
    return slot;
}

TEST(BodyPaceTest, ABodyIsCutOnceItsReaderHasWaitedLongerThanItsBytesAreWorth)
{
    BodyRules rules;
    rules.minRate = 1000;  // bytes a second
    rules.window = std::chrono::milliseconds(1000);
    const auto always = [](int) { return true; };
    const struct {
        const char* name;
        /// The bytes that arrive at `ms` since the head (looked at every 10 ms).
        std::function<std::uint64_t(int ms)> arrives;
        /// Whether the body's reader waits for it from `ms` for the next 10 ms; bytes that
        /// arrive meanwhile are read when it next waits.
        std::function<bool(int ms)> waits;
        int cutAt;  // ms; -1: not within 5 s
    } cases[] = {
        {"nothing", [](int) { return 0; }, always, 1000},
        {"a byte every 100 ms", [](int ms) { return ms % 100 == 0 ? 1 : 0; }, always, 1010},
        {"the least rate", [](int ms) { return ms % 100 == 0 ? 100 : 0; }, always, -1},
        // Half a second in hand lost each second: the window's second is spent by 1.95 s.
        {"half of it", [](int ms) { return ms % 100 == 0 ? 50 : 0; }, always, 1950},
        // Time in hand never grows past the window, however much arrived before.
        {"a megabyte, then nothing", [](int ms) { return ms == 0 ? 1 << 20 : 0; }, always, 1000},
        {"a megabyte, then a byte every 100 ms",
         [](int ms) { return ms == 0         ? 1 << 20
                             : ms % 100 == 0 ? 1
                                             : 0; }, always, 1010},
        {"the least rate for 2 s, then nothing",
         [](int ms) { return ms % 100 == 0 && ms <= 2000 ? 100 : 0; }, always, 3000},
        // The server's own wait before its first read (a plug-in's go-ahead) costs nothing.
        {"nothing, read from 3 s on", [](int) { return 0; }, [](int ms) { return ms >= 3000; },
         4000},
        {"the least rate, read from 3 s on", [](int ms) { return ms % 100 == 0 ? 100 : 0; },
         [](int ms) { return ms >= 3000; }, -1},
        // Neither does the reader's work between its reads, nor after the last byte.
        {"nothing, read for 0.6 s of every 2 s", [](int) { return 0; },
         [](int ms) { return ms % 2000 < 600; }, 2400},
        {"all of it, then a reader working on", [](int ms) { return ms == 0 ? 500 : 0; },
         [](int ms) { return ms < 100; }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BodyPace pace(rules);
        const Clock::time_point t0 = Clock::now();
        const std::uint64_t ticket = pace.add(7, BodySlot());
        ASSERT_NE(0u, ticket);
        bool waiting = false;
        std::uint64_t unread = 0;
        int cut = -1;
        for (int ms = 0; ms <= 5000 && cut < 0; ms += 10) {
            const Clock::time_point now = t0 + std::chrono::milliseconds(ms);
            unread += c.arrives(ms);
            const bool waits = c.waits(ms);
            if (waits && !waiting) pace.readBegins(ticket, now);
            if (waits && unread > 0) {
                pace.readEnds(ticket, unread, now);
                pace.readBegins(ticket, now);
                unread = 0;
            }
            if (!waits && waiting) pace.readEnds(ticket, 0, now);
            waiting = waits;
            if (pace.expire(now) == std::vector<int>{7}) cut = ms;
            EXPECT_TRUE(pace.expire(now).empty());  // once
        }
        EXPECT_EQ(c.cutAt, cut);
        EXPECT_EQ(c.cutAt >= 0, pace.remove(ticket));
        EXPECT_EQ(Clock::time_point::max(), pace.next());
    }
}

TEST(BodyPaceTest, EachSenderAndAllOfThemTogetherHoldAtMostTheirBound)
{
    BodyRules rules;
    rules.perGroup = 2;
    rules.allGroups = 3;
    BodyPace pace(rules);
    std::vector<std::uint64_t> held;
    const struct {
        BodySlot slot;
        bool admitted;
    } first[] = {
        {slotOf(BodyClass::Address, "a"), true},
        {slotOf(BodyClass::Address, "a"), true},
        {slotOf(BodyClass::Address, "a"), false},
        {slotOf(BodyClass::Unbounded), true},
        {slotOf(BodyClass::Credential, "b"), true},
        {slotOf(BodyClass::Credential, "c"), false},
        {slotOf(BodyClass::Unbounded), true},
        // The owner's own slots count against nobody and are held against the owner only.
        {slotOf(BodyClass::Owner), true},
        {slotOf(BodyClass::Owner), true},
        {slotOf(BodyClass::Owner), false},
        {slotOf(BodyClass::Refused), false},
    };
    for (const auto& c : first) {
        SCOPED_TRACE(c.slot.group + " of class " + std::to_string(static_cast<int>(c.slot.kind)));
        const std::uint64_t ticket = pace.add(1, c.slot);
        EXPECT_EQ(c.admitted, ticket != 0);
        if (ticket != 0) held.push_back(ticket);
    }
    // One of "a" ends: room for one more, which "c" takes; all senders are at their most again.
    EXPECT_FALSE(pace.remove(held[0]));
    const std::uint64_t c = pace.add(1, slotOf(BodyClass::Credential, "c"));
    EXPECT_NE(0u, c);
    EXPECT_EQ(0u, pace.add(1, slotOf(BodyClass::Address, "a")));
    // A body cut for its pace keeps its slot until its worker lets it go.
    EXPECT_EQ(7u, pace.expire(Clock::now(), true).size());
    EXPECT_EQ(0u, pace.add(1, slotOf(BodyClass::Credential, "d")));
    EXPECT_TRUE(pace.remove(c));
    EXPECT_NE(0u, pace.add(1, slotOf(BodyClass::Credential, "d")));
}

TEST(BodyPaceTest, AnonymousAddressesTogetherLeaveCredentialsTheirShare)
{
    BodyRules rules;
    rules.perGroup = 3;
    rules.allGroups = 10;
    rules.addressGroups = 7;
    BodyPace pace(rules);
    // Four addresses, three bodies each: the seventh is their last.
    int admitted = 0;
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
        for (int i = 0; i < 3; ++i)
            admitted += pace.add(1, slotOf(BodyClass::Address, address)) != 0 ? 1 : 0;
    EXPECT_EQ(7, admitted);
    // A user's and a peer's bodies still find the rest of the slots, up to the bound of all.
    for (const char* credential : {"user guest", "user guest", "peer p"})
        EXPECT_NE(0u, pace.add(1, slotOf(BodyClass::Credential, credential))) << credential;
    EXPECT_EQ(0u, pace.add(1, slotOf(BodyClass::Credential, "peer p")));
}

TEST(BodyPaceTest, ASendersSlotsFollowTheCredentialItsHeadProves)
{
    const auto sender = [](const std::function<void(BodySender&)>& set) {
        BodySender s;
        s.address = "10.0.0.9";
        s.large = true;
        set(s);
        return s;
    };
    const struct {
        const char* name;
        BodySender sender;
        BodyClass kind;
        const char* group;
    } cases[] = {
        {"this computer", sender([](BodySender& s) { s.local = true; }), BodyClass::Unbounded, ""},
        {"the owner's session", sender([](BodySender& s) { s.role = 100; }), BodyClass::Owner, ""},
        {"a guest's session through the relay", sender([](BodySender& s) {
             s.address.clear();
             s.role = 30;
             s.user = "guest";
         }),
         BodyClass::Credential, "user guest"},
        {"a verified peer", sender([](BodySender& s) { s.peer = "p@x"; }), BodyClass::Credential,
         "peer p@x"},
        {"the session wins over Basic credentials", sender([](BodySender& s) {
             s.role = 30;
             s.user = "guest";
             s.basic = "d1";
             s.asksFirst = true;
         }),
         BodyClass::Credential, "user guest"},
        {"Basic credentials where they are checked first", sender([](BodySender& s) {
             s.basic = "d1";
             s.asksFirst = true;
         }),
         BodyClass::Credential, "basic d1"},
        {"Basic credentials where nothing checks them first",
         sender([](BodySender& s) { s.basic = "d1"; }), BodyClass::Refused, ""},
        {"a small body with Basic credentials there", sender([](BodySender& s) {
             s.basic = "d1";
             s.large = false;
         }),
         BodyClass::Address, "10.0.0.9"},
        {"an anonymous large body", sender([](BodySender&) {}), BodyClass::Refused, ""},
        {"an anonymous large body where a plug-in decides first",
         sender([](BodySender& s) { s.asksFirst = true; }), BodyClass::Address, "10.0.0.9"},
        {"an anonymous small body through the relay", sender([](BodySender& s) {
             s.address.clear();
             s.large = false;
         }),
         BodyClass::Address, "relay tunnel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BodySlot slot = bodySlot(c.sender);
        EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(slot.kind));
        EXPECT_EQ(c.group, slot.group);
        EXPECT_FALSE(slot.shown.empty());
        // No log line names a credential's digest.
        EXPECT_EQ(std::string::npos, slot.shown.find("d1"));
    }
}

}  // namespace
