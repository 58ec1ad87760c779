#include "orvane/dispatch/TimerService.h"

#include "support/DispatchTestSupport.h"
#include "support/ManualTimerClock.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/TimerServiceAccessor.h"
#include "orvane/replies/MessageUtil.h"
#include "support/LogTap.h"

#include <gtest/gtest.h>

#include <thread>

using Orvane::Data::MessagePtr;
using Orvane::Test::ManualTimerClock;
using Orvane::Test::RecordingService;
using Orvane::Util::MessageUtil;

namespace {

const char* const kOwner = "TimerServiceTest.Owner";

// A started timer service on a driven clock and a service that receives its timers, both
// on the process's main dispatcher.
class TimerServiceTest : public ::testing::Test {
protected:
    TimerServiceTest()
        : clock(std::make_shared<ManualTimerClock>()),
          timers(clock),
          owner(kOwner, [this](const Orvane::System::Dispatcher*, MessagePtr&) {
              std::lock_guard<std::mutex> lock(_mutex);
              ++_arrived;
              _changed.notify_all();
          })
    {
        owner.startup(Orvane::Dispatcher());
        timers.startup(Orvane::Dispatcher());
    }
    ~TimerServiceTest() override
    {
        timers.shutdown();
        owner.shutdown();
    }

    static void post(const MessagePtr& message) { Orvane::Dispatcher()->postMessage(message); }

    // Moves the clock and makes the timer thread look at it (a STOP that matches nothing).
    void advance(Poco::UInt64 ms)
    {
        clock->advance(ms);
        post(MessageUtil::createNewTimerStopMessage(kOwner, "no such timer"));
    }

    // Moves the clock a second at a time until `count` messages have reached the owner. The
    // clock cannot simply be moved once: the timer thread may spend a move before a request
    // posted earlier has come through the dispatcher.
    bool advanceUntil(std::size_t count)
    {
        for (int i = 0; i < 500; ++i) {
            advance(1000);
            if (arrived(count)) return true;
        }
        return false;
    }

    // Returns once every firing due so far has been delivered: a one-shot timer started now
    // fires after all of them.
    void fence(std::size_t expectedBefore)
    {
        post(MessageUtil::createNewTimerStartMessage(kOwner, "fence", 1000, 1));
        ASSERT_TRUE(advanceUntil(expectedBefore + 1));
        const auto received = owner.received();
        ASSERT_EQ(expectedBefore + 1, received.size());
        EXPECT_EQ("fence", (*received.back().message)["TimerService"]["Tag"].getString());
    }

    // True once `count` messages have reached the owner; waits a little for them.
    bool arrived(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(20),
                                 [&] { return _arrived >= count; });
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::size_t _arrived = 0;
    std::shared_ptr<ManualTimerClock> clock;
    Orvane::System::TimerService timers;
    RecordingService owner;
};

TEST_F(TimerServiceTest, StartedTimerFiresThroughTheDispatcher)
{
    post(MessageUtil::createNewTimerStartMessage(kOwner, "beat", 2000, 2));
    ASSERT_TRUE(advanceUntil(2));
    advance(10000);
    fence(2);  // the timer fired its two times and no more

    for (std::size_t i = 0; i < 2; ++i) {
        const MessagePtr message = owner.received()[i].message;
        EXPECT_EQ("TIMER", message->getOperation());
        EXPECT_EQ("beat", (*message)["TimerService"]["Tag"].getString());
    }
}

TEST_F(TimerServiceTest, RequestWithoutTheInternalKeyIsRefused)
{
    Orvane::Test::LogTap log("TimerService");
    MessagePtr request = MessageUtil::createNewTimerStartMessage(kOwner, "sneaky", 1000, -1);
    request->setAuthKey(Orvane::Data::AuthKey(Orvane::Data::AuthKey::AuthSource(70),
                                              Orvane::Data::AuthKey::AUTH_ROLE_OWNER,
                                              Orvane::Data::AuthKey::AUTH_LOCATION_LOCAL));
    post(request);
    advance(3000);
    fence(0);
    EXPECT_TRUE(
        Orvane::Test::hasLine(log.lines(), "TimerService: Failed Authentication for onMessage"));
}

TEST(TimerServiceAccessorTest, OneInstanceNamedTimerService)
{
    Orvane::System::TimerService* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = Orvane::TimerService(); });
    std::thread b([&] { seen[1] = Orvane::TimerService(); });
    a.join();
    b.join();
    ASSERT_NE(nullptr, seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ("TimerService", seen[0]->name());
    EXPECT_TRUE(seen[0]->init("ignored"));
}

}  // namespace
