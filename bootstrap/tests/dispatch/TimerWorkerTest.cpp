/*
 * Tests the timer worker without threads or real time: requests are enqueued, a manual clock is
 * moved, and each step then runs on the test's own thread. A step handles the waiting requests and
 * the ticks that have come due by the clock, and passes the resulting messages to a callback that
 * collects them. Time advances in whole one-second ticks, so the tests can state exactly which
 * tags appear and in what order.
 */
#include "dispatch/TimerWorker.h"

#include "support/ManualTimerClock.h"
#include "orvane/replies/MessageUtil.h"
#include "support/LogTap.h"

#include <gtest/gtest.h>

#include <vector>

using Orvane::Data::MessagePtr;
using Orvane::System::TimerWorker;
using Orvane::Test::ManualTimerClock;
using Orvane::Util::MessageUtil;

namespace {

// A worker on a driven clock whose "TIMER" messages land in `posted`, synchronously.
class TimerWorkerTest : public ::testing::Test {
protected:
    // The worker shares the clock with the fixture, so moving it here is what the worker sees at
    // its next step.
    TimerWorkerTest()
        : clock(std::make_shared<ManualTimerClock>()),
          worker(clock, [this](const MessagePtr& message) { posted.push_back(message); })
    {
    }

    void request(const MessagePtr& message)
    {
        worker.enqueue(message);
        // Enqueuing alone has no effect on the timers; the step applies the request. Its zero wait
        // keeps the test from blocking.
        worker.step(0);
    }
    void start(const std::string& tag, Poco::UInt64 intervalMs, Poco::Int32 repeats,
               const std::string& service = "Owner")
    {
        request(MessageUtil::createNewTimerStartMessage(service, tag, intervalMs, repeats));
    }
    void stop(const std::string& tag, const std::string& service = "Owner")
    {
        request(MessageUtil::createNewTimerStopMessage(service, tag));
    }
    // Lets `seconds` pass one second at a time, with a step after each.
    void idle(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            clock->advance(1000);
            worker.step(0);
        }
    }
    // The tags of the messages posted so far, then forgets them.
    std::vector<std::string> takeTags()
    {
        std::vector<std::string> tags;
        for (auto& message : posted) tags.push_back((*message)["TimerService"]["Tag"].getString());
        posted.clear();
        return tags;
    }

    std::shared_ptr<ManualTimerClock> clock;
    std::vector<MessagePtr> posted;
    // Declared last, so the clock and the list its callback writes to exist before it and outlive
    // it.
    TimerWorker worker;
};

using Tags = std::vector<std::string>;

TEST_F(TimerWorkerTest, RepeatingMinuteTimerUntilStopped)
{
    start("minute", 60000, -1);
    // One second short of the interval, so nothing may fire yet.
    idle(59);
    EXPECT_TRUE(takeTags().empty());
    idle(1);
    EXPECT_EQ(Tags{"minute"}, takeTags());
    idle(60);
    EXPECT_EQ(Tags{"minute"}, takeTags());
    stop("minute");
    idle(180);
    EXPECT_TRUE(takeTags().empty());
}

TEST_F(TimerWorkerTest, TimerMessageIsAddressedTaggedAndSignedInternally)
{
    start("tick", 1000, 1, "SomeService");
    idle(1);
    ASSERT_EQ(1u, posted.size());
    const MessagePtr& message = posted.front();
    EXPECT_EQ("SomeService", message->getToService());
    EXPECT_EQ("TIMER", message->getOperation());
    EXPECT_EQ("", message->getFromService());
    EXPECT_EQ("tick", (*message)["TimerService"]["Tag"].getString());
    // The tag is the only field sent back; interval and repeats stay with the worker.
    EXPECT_EQ(1, (*message)["TimerService"].getNumFields());
    const auto& key = message->getAuthKey();
    EXPECT_EQ(Orvane::Data::AuthKey::AUTH_SOURCE_INTERNAL, key.authSource());
    EXPECT_EQ(Orvane::Data::AuthKey::AUTH_ROLE_OWNER, key.authRole());
    EXPECT_EQ(Orvane::Data::AuthKey::AUTH_LOCATION_LOCAL, key.authLocation());
}

struct RepeatCase {
    Poco::Int32 repeats;
    std::size_t firingsIn10s;
};

TEST_F(TimerWorkerTest, NumberOfRepeats)
{
    // A positive number is an exact count. Zero and any negative number mean no limit, so those
    // timers fire on each of the ten seconds.
    const RepeatCase cases[] = {{1, 1}, {3, 3}, {0, 10}, {-1, 10}, {-7, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repeats);
        const std::string tag = "r" + std::to_string(c.repeats);
        start(tag, 1000, c.repeats);
        idle(10);
        EXPECT_EQ(c.firingsIn10s, takeTags().size());
        // Needed for the unlimited timers, which would otherwise fire into the next case; the
        // counted ones have already run out.
        stop(tag);
    }
}

TEST_F(TimerWorkerTest, IntervalInWholeSecondsAtLeastOne)
{
    // The interval is cut down to whole seconds and raised to at least one. Within six seconds 999
    // acts as 1 and fires six times, while 2500 acts as 2 and fires at seconds 2, 4 and 6.
    const std::pair<Poco::UInt64, Tags> cases[] = {
        {0, {"t", "t", "t", "t", "t", "t"}},
        {999, {"t", "t", "t", "t", "t", "t"}},
        {1999, {"t", "t", "t", "t", "t", "t"}},
        {2000, {"t", "t", "t"}},
        {2500, {"t", "t", "t"}},
        {3000, {"t", "t"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        start("t", c.first, -1);
        idle(6);
        EXPECT_EQ(c.second, takeTags());
        stop("t");
    }
}

TEST_F(TimerWorkerTest, StopRemovesOnlyTheFirstOfTwoEqualTimers)
{
    start("dup", 1000, -1);
    idle(1);
    start("dup", 1000, 2);  // the second entry fires twice, then goes
    // Drops the firing from the first second, which belongs to the first entry alone.
    takeTags();
    // Takes out the older, unlimited entry. Had the newer one gone instead, four firings would
    // follow and not two.
    stop("dup");
    idle(4);
    EXPECT_EQ((Tags{"dup", "dup"}), takeTags());
}

TEST_F(TimerWorkerTest, RestartedTimerCountsFromItsNewStart)
{
    start("r", 3000, -1);
    idle(2);
    stop("r");
    start("r", 3000, -1);
    // Four seconds after the first start but only two after the second: a leftover of the old
    // timer would have fired at the third.
    idle(2);
    EXPECT_TRUE(takeTags().empty());
    idle(1);
    EXPECT_EQ(Tags{"r"}, takeTags());
}

TEST_F(TimerWorkerTest, MissedTicksAreMadeUpAtOnceEachFiringOnce)
{
    start("one", 1000, -1);
    start("two", 2000, -1);
    start("once", 1000, 1);
    // One jump over five ticks, handled by a single step.
    clock->advance(5000);
    worker.step(0);
    // Ticks are replayed one by one, and timers due in the same tick fire in the order they were
    // started: one and once, then one and two, then one, then one and two, then one.
    EXPECT_EQ((Tags{"one", "once", "one", "two", "one", "one", "two", "one"}), takeTags());
    EXPECT_EQ(5u, worker.timers().tickCount());
}

TEST_F(TimerWorkerTest, SteadyStreamOfRequestsDoesNotHoldTheClockBack)
{
    start("beat", 1000, -1);
    // Twenty half seconds make ten ticks. Each start runs a step with a request waiting, and the
    // beat must still come through on time; the added timers have hour-long intervals and stay
    // silent.
    for (int i = 0; i < 20; ++i) {
        clock->advance(500);
        start("other" + std::to_string(i), 3600000, -1);
    }
    EXPECT_EQ(Tags(10, "beat"), takeTags());
}

TEST_F(TimerWorkerTest, TicksNotYetDueWaitForTheClock)
{
    start("t", 1000, -1);
    clock->advance(999);
    worker.step(0);
    EXPECT_TRUE(takeTags().empty());
    // The missing millisecond completes the second, so the 999 already passed were kept and not
    // discarded by the earlier step.
    clock->advance(1);
    worker.step(0);
    EXPECT_EQ(Tags{"t"}, takeTags());
}

TEST_F(TimerWorkerTest, MalformedRequestsAreLoggedAndChangeNothing)
{
    Orvane::Test::LogTap log("TimerService");
    MessagePtr wrongType = MessageUtil::createNewTimerStartMessage("Owner", "bad", 1000, -1);
    (*wrongType)["TimerService"]["Interval"] = std::string("1000");
    request(wrongType);
    MessagePtr missing = MessageUtil::createNewMessage("TimerService", "START");
    request(missing);
    MessagePtr unknown = MessageUtil::createNewTimerStartMessage("Owner", "u", 1000, -1);
    // Operation names are case-sensitive. An unknown one is ignored without a log line, which is
    // why three bad requests leave only two lines.
    unknown->setOperation("start");
    request(unknown);
    idle(3);
    EXPECT_TRUE(takeTags().empty());
    EXPECT_EQ(0u, worker.timers().size());

    const auto lines = log.lines();
    ASSERT_EQ(2u, lines.size());
    for (const auto& line : lines) {
        EXPECT_EQ(Poco::Message::PRIO_ERROR, line.priority);
        // Position 0 makes this a prefix check; the exception's own text that follows is not
        // pinned.
        EXPECT_EQ(0u, line.text.find("Orvane::System::TimerService::runException caught : "))
            << line.text;
    }
}

}  // namespace
