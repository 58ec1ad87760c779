#pragma once
// TimerWorker: the timer service's request queue, timer list and tick schedule.

#include "orvane/dispatch/FixedTimerList.h"
#include "orvane/dispatch/TimerClock.h"
#include "orvane/message/Message.h"
#include "orvane/platform/IdleMemory.h"

#include <Poco/NotificationQueue.h>

#include <functional>
#include <memory>

namespace Orvane {
namespace System {

class StatsGroup;

/// What the timer thread does, one step at a time: wait for a request until the next tick
/// falls due, handle it ("START" adds a timer, "STOP" removes one), then run every tick that
/// has fallen due on the clock since the last one, each firing its timers once. A firing
/// becomes a "TIMER" message handed to the poster. Each step that ran a tick also lets the
/// process's allocator return its free memory when the program has gone idle. Apart from enqueue()
/// and wakeUp(), one thread at a time.
class TimerWorker {
public:
    /// Hands a fired "TIMER" message on (to the dispatcher).
    typedef std::function<void(const Data::MessagePtr&)> Poster;

    /// The length of a tick in milliseconds.
    static const Poco::UInt64 TICK_MS = 1000;

    /// Timers counted on `clock`, fired through `post`. The first tick falls due one tick
    /// length after construction (or after restartClock()).
    TimerWorker(std::shared_ptr<TimerClock> clock, Poster post);
    ~TimerWorker();
    TimerWorker(const TimerWorker&) = delete;
    TimerWorker& operator=(const TimerWorker&) = delete;

    /// Where "Subscribe" (0), "Unsubscribe" (1) and "TimerMessages" (2) are counted; null
    /// counts nothing. The group is used on the stepping thread only.
    void setStats(StatsGroup* stats) { _stats = stats; }

    /// Queues a request for the stepping thread; any thread.
    void enqueue(const Data::MessagePtr& request);
    /// Ends a wait in step() at once; any thread.
    void wakeUp();
    /// Lets the next tick fall due one tick length from now.
    void restartClock();

    /// Waits for one request at most until the next tick is due and at most `maxWaitMs`
    /// (0: does not wait), handles it if one came, then runs the ticks that are due.
    void step(long maxWaitMs);

    /// The timers (for inspection).
    const Misc::FixedTimerList& timers() const { return _timers; }

private:
    void handle(Data::Message& request);
    void fire(const void* sender, Misc::TimerEventInfo& timer);
    void count(int counter);

    std::shared_ptr<TimerClock> _clock;
    Poster _post;
    StatsGroup* _stats;
    Poco::NotificationQueue _queue;
    Misc::FixedTimerList _timers;
    Poco::UInt64 _nextTick;
    Platform::IdleMemory _idleMemory;
};

}  // namespace System
}  // namespace Orvane
