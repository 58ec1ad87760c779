#pragma once
// TimerService: named timers that fire "TIMER" messages to their owners.

#include "orvane/dispatch/Service.h"
#include "orvane/dispatch/TimerClock.h"

#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <memory>
#include <string>

namespace Orvane {
namespace System {

class StatsGroup;
class TimerWorker;

/// The service "TimerService". A "START" request (row "TimerService": "Service", "Tag",
/// "Interval" in milliseconds, "NumRepeats") adds a timer that sends its service a "TIMER"
/// message with the tag every whole second of the interval (at least one second), for
/// ever when NumRepeats is negative, else until it has fired NumRepeats times (0 never
/// ends); "STOP" removes the first timer of that service and tag. Requests must carry the
/// internal key. Ticks follow a monotonic clock: a busy request queue does not hold them
/// back, and ticks that fell due while a request was handled are run at once. The work is
/// done on the service's own thread "TimerService".
class TimerService : public Service, public Poco::Runnable {
public:
    /// Ticks from the system's monotonic clock.
    TimerService();
    /// Ticks from `clock`.
    explicit TimerService(std::shared_ptr<TimerClock> clock);
    /// Stops the thread if it still runs.
    ~TimerService() override;
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    /// Ignores the folder; true.
    bool init(const std::string& path) override;
    /// "TimerService".
    const std::string& name() const override;
    /// Makes the statistics group "TimerService", starts the thread and registers with the
    /// dispatcher; true. A refused registration fails the consistency check "retval".
    bool startup(MessageDispatcher* dispatcher) override;
    /// Unregisters, stops the thread and waits for it; true. Timers are kept.
    bool shutdown() override;
    /// Queues a request that carries the internal key for the timer thread; others are
    /// dropped with the error "TimerService: Failed Authentication for onMessage".
    void onMessage(const void* sender, Data::MessagePtr& message) override;

    /// The timer thread's loop.
    void run() override;

private:
    /// Asks the thread to end and joins it, if it was started.
    void stopThread();

    MessageDispatcher* _dispatcher;
    const std::string _name;
    std::shared_ptr<StatsGroup> _stats;
    std::atomic<bool> _stop;
    Poco::Thread _thread;
    bool _threadStarted = false;  ///< started and not yet joined
    Poco::Event _started;
    std::unique_ptr<TimerWorker> _worker;
};

}  // namespace System
}  // namespace Orvane
