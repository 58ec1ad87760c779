/*
 * Runs the timer thread and connects it with the message dispatcher. Requests arrive in
 * onMessage(), which checks their authentication and only queues them; run() steps the worker on
 * its own thread, and fired timers go back out through postMessage(). startup() must come before
 * requests can be handled, since it sets the dispatcher and starts the thread.
 */
#include "orvane/dispatch/TimerService.h"

#include "dispatch/TimerWorker.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/StatsGroup.h"
#include "orvane/util/Validation.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace System {

namespace {
// The longest wait for a request, so that the stop flag is seen in time.
const long kMaxWaitMs = 1000;
}  // namespace

TimerService::TimerService() : TimerService(TimerClock::monotonic()) {}

TimerService::TimerService(std::shared_ptr<TimerClock> clock)
    : _dispatcher(nullptr),
      _name("TimerService"),
      _stop(false),
      _thread("TimerService"),
      _started(Poco::Event::EVENT_AUTORESET),
      _worker(new TimerWorker(std::move(clock), [this](const Data::MessagePtr& message) {
          // Runs on the timer thread; startup() sets _dispatcher before it starts that thread, so
          // the pointer is in place by then.
          _dispatcher->postMessage(message);
      }))
{
}

TimerService::~TimerService() { stopThread(); }

void TimerService::stopThread()
{
    // The flag goes up before the wake-up, so the loop finds it set when its wait ends.
    _stop = true;
    _worker->wakeUp();
    // Joined whenever it was started, also when it has just finished: a thread object must
    // not be destroyed while its thread may still be signalling it.
    if (_threadStarted) {
        _thread.join();
        _threadStarted = false;
    }
}

bool TimerService::init(const std::string&) { return true; }

const std::string& TimerService::name() const { return _name; }

bool TimerService::startup(MessageDispatcher* dispatcher)
{
    _dispatcher = dispatcher;
    _stats = std::make_shared<StatsGroup>("TimerService", dispatcher, 50, 4, 0, true);
    _stats->bindInt("Subscribe", 0);
    _stats->bindInt("Unsubscribe", 1);
    _stats->bindInt("TimerMessages", 2);
    _stats->bindInt("TimerUnknownCallback", 3);
    _worker->setStats(_stats.get());

    _stop = false;
    _thread.start(*this);
    _threadStarted = true;
    // Registration waits until run() has restarted the clock and is about to enter its loop.
    _started.wait();
    registerWith(dispatcher);
    return true;
}

bool TimerService::shutdown()
{
    Poco::Logger::get("TimerService").trace("Shutdown TimerService");
    // The dispatcher is null when startup() never ran, and then there is nothing to unregister.
    if (_dispatcher != nullptr) unregisterFrom(_dispatcher);
    stopThread();
    return true;
}

void TimerService::onMessage(const void*, Data::MessagePtr& message)
{
    if (!Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL,
                                   Data::AuthKey::AUTH_ROLE_OWNER,
                                   Data::AuthKey::AUTH_LOCATION_LOCAL)) {
        Poco::Logger::get("TimerService")
            .error("TimerService: Failed Authentication for onMessage");
        return;
    }
    _worker->enqueue(message);
}

void TimerService::run()
{
    // Time between construction and start must not count as missed ticks: a service built at 0 ms
    // and started at 60000 ms first ticks at 61000, not sixty times at once.
    _worker->restartClock();
    _started.set();
    while (!_stop) _worker->step(kMaxWaitMs);
}

}  // namespace System
}  // namespace Orvane
