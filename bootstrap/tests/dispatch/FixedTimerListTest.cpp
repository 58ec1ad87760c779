/*
 * Drives a timer list by hand, one clock tick at a time, so that no real time passes and firing
 * times are exact. A recorder hooked to the list's event notes the tick and tag of each firing,
 * and the tests compare these notes with expected ticks. Together they cover repeating and counted
 * timers, phase, firing order, and removal by service and tag.
 */
#include "orvane/dispatch/FixedTimerList.h"

#include <Poco/Delegate.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

using Orvane::Misc::FixedTimerList;
using Orvane::Misc::TimerEventInfo;

namespace {

// Records at which tick each tag fired, in firing order.
class Recorder {
public:
    // The list keeps a delegate to this object, so the recorder must not outlive the list. Tests
    // declare it after the list; it is then destroyed first and unhooks itself while the list
    // still exists.
    explicit Recorder(FixedTimerList& list) : _list(list)
    {
        _list.getTimerEvent() += Poco::delegate(this, &Recorder::onTimer);
    }
    ~Recorder() { _list.getTimerEvent() -= Poco::delegate(this, &Recorder::onTimer); }

    void onTimer(const void* sender, TimerEventInfo& timer)
    {
        EXPECT_EQ(&_list, sender);
        // The tick count already includes the tick being processed: a timer with interval 1 added
        // to a new list fires first at 1, not at 0.
        fired.emplace_back(_list.tickCount(), timer.tag);
    }

    std::vector<Poco::UInt64> ticksOf(const std::string& tag) const
    {
        std::vector<Poco::UInt64> ticks;
        for (const auto& f : fired)
            if (f.second == tag) ticks.push_back(f.first);
        return ticks;
    }

    std::vector<std::pair<Poco::UInt64, std::string>> fired;

private:
    FixedTimerList& _list;
};

FixedTimerList::TimerPtr makeTimer(const std::string& tag, Poco::UInt64 interval, Poco::Int32 count,
                                   const std::string& service = "S")
{
    auto timer = std::make_shared<TimerEventInfo>();
    timer->serviceName = service;
    timer->tag = tag;
    timer->interval = interval;
    timer->count = count;
    // A count of 0 leaves repeat false, yet such a timer still never ends, as the firing table
    // shows.
    timer->repeat = count < 0;
    return timer;
}

void tick(FixedTimerList& list, int times)
{
    for (int i = 0; i < times; ++i) list.tickClock();
}

TEST(FixedTimerListTest, DefaultsOfATimer)
{
    const TimerEventInfo timer;
    EXPECT_EQ(1u, timer.interval);
    EXPECT_EQ("DEFAULT", timer.serviceName);
    EXPECT_EQ("DEFAULT", timer.tag);
    EXPECT_TRUE(timer.repeat);
    EXPECT_EQ(-1, timer.count);
    const FixedTimerList list;
    EXPECT_EQ(1000, list.getTimerResolution());
    EXPECT_EQ(0u, list.tickCount());
}

struct FiringCase {
    const char* name;
    int addedAtTick;
    Poco::UInt64 interval;
    Poco::Int32 count;  // negative: repeats
    int ticks;          // ticks run after adding
    // Counted from the creation of the list, not from the adding of the timer.
    std::vector<Poco::UInt64> firedAt;
    bool keptAfter;
};

TEST(FixedTimerListTest, FiringTable)
{
    // A timer's first firing comes one interval after it was added: added at tick 5 with interval
    // 3, it fires at 8, 11 and 14. A positive count is the number of firings, after which the list
    // drops the timer: interval 2 with count 3 gives 2, 4 and 6, then silence for the remaining 14
    // ticks.
    const FiringCase cases[] = {
        {"every 60, repeating", 0, 60, -1, 180, {60, 120, 180}, true},
        {"every tick, repeating", 0, 1, -1, 4, {1, 2, 3, 4}, true},
        {"one-shot", 0, 5, 1, 20, {5}, false},
        {"three times", 0, 2, 3, 20, {2, 4, 6}, false},
        {"count 0 never ends", 0, 1, 0, 5, {1, 2, 3, 4, 5}, true},
        {"added later keeps its own phase", 5, 3, -1, 10, {8, 11, 14}, true},
        {"interval 0 acts as 1", 2, 0, 2, 10, {3, 4}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each row starts the tick count at 0 again, which the expected ticks rely
        // on.
        FixedTimerList list;
        Recorder recorder(list);
        tick(list, c.addedAtTick);
        auto timer = makeTimer("t", c.interval, c.count);
        list.addTimerCallback(timer);
        tick(list, c.ticks);
        EXPECT_EQ(c.firedAt, recorder.ticksOf("t"));
        EXPECT_EQ(c.keptAfter ? 1u : 0u, list.size());
    }
}

TEST(FixedTimerListTest, CountZeroGoesDownWithoutEnd)
{
    FixedTimerList list;
    auto timer = makeTimer("t", 1, 0);
    list.addTimerCallback(timer);
    tick(list, 3);
    // Each firing lowers the count, here from 0 to -1, -2 and -3, whereas a count of 1 ends on
    // reaching 0. The list works on the caller's timer object, so the change shows through this
    // pointer.
    EXPECT_EQ(-3, timer->count);
}

TEST(FixedTimerListTest, TimersDueAtOneTickFireInTheOrderAdded)
{
    FixedTimerList list;
    Recorder recorder(list);
    auto two = makeTimer("two", 2, -1);
    auto three = makeTimer("three", 3, -1);
    list.addTimerCallback(two);
    list.addTimerCallback(three);
    // Tick 6 is the first multiple of both 2 and 3, so it is where the order of adding decides.
    tick(list, 6);
    const std::vector<std::pair<Poco::UInt64, std::string>> expected = {
        {2, "two"}, {3, "three"}, {4, "two"}, {6, "two"}, {6, "three"}};
    EXPECT_EQ(expected, recorder.fired);
}

TEST(FixedTimerListTest, RemoveTakesTheFirstMatchOnly)
{
    FixedTimerList list;
    Recorder recorder(list);
    auto first = makeTimer("dup", 1, -1);
    auto second = makeTimer("dup", 1, -1);
    auto otherService = makeTimer("dup", 1, -1, "Other");
    list.addTimerCallback(first);
    list.addTimerCallback(second);
    list.addTimerCallback(otherService);
    list.removeTimerCallback("S", "dup");
    list.removeTimerCallback("S", "unknown");
    list.removeTimerCallback("s", "dup");  // names compare byte for byte
    // Three timers share the tag and one has gone; the other two removals match nothing. The next
    // tick fires 2. Removing the second timer of S leaves only the one of the other service, which
    // brings the total to 3.
    ASSERT_EQ(2u, list.size());
    list.tickClock();
    ASSERT_EQ(2u, recorder.fired.size());
    list.removeTimerCallback("S", "dup");
    list.tickClock();
    EXPECT_EQ(3u, recorder.fired.size());
    EXPECT_EQ(1u, list.size());
}

TEST(FixedTimerListTest, RestartAfterRemoveCountsFromTheNewStart)
{
    FixedTimerList list;
    Recorder recorder(list);
    auto timer = makeTimer("t", 4, -1);
    list.addTimerCallback(timer);
    tick(list, 5);
    list.removeTimerCallback("S", "t");
    // Added again at tick 5, the timer fires at 5 + 4 = 9 and then at 13, the last tick run. Had
    // the old phase survived, it would fire at 8 and 12.
    auto again = makeTimer("t", 4, -1);
    list.addTimerCallback(again);
    tick(list, 8);
    EXPECT_EQ((std::vector<Poco::UInt64>{4, 9, 13}), recorder.ticksOf("t"));
}

}  // namespace
