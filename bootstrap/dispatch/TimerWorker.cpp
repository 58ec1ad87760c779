/*
 * Turns queued START and STOP requests into changes of a timer list, and clock time into ticks of
 * that list. A step takes at most one notification, handles it, then catches up on due ticks; the
 * list reports a firing timer through its event to fire(), which builds a TIMER message and posts
 * it. Requests cross threads only through the queue, so the list and the tick schedule need no
 * lock.
 */
#include "dispatch/TimerWorker.h"

#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/dispatch/StatsGroup.h"
#include "orvane/message/Exceptions.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/AutoPtr.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>

namespace Orvane {
namespace System {

namespace {
// These values are the slots that TimerService::startup() binds by number; change both together.
enum Counter { SUBSCRIBE = 0, UNSUBSCRIBE = 1, TIMER_MESSAGES = 2 };
const char* const kRow = "TimerService";
const char* const kWhere = "Orvane::System::TimerService::run";
}  // namespace

const Poco::UInt64 TimerWorker::TICK_MS;

TimerWorker::TimerWorker(std::shared_ptr<TimerClock> clock, Poster post)
    : _clock(std::move(clock)), _post(std::move(post)), _stats(nullptr), _nextTick(0)
{
    restartClock();
    _timers.getTimerEvent() += Poco::delegate(this, &TimerWorker::fire);
    _timers.setTimerResolution(static_cast<Poco::Int32>(TICK_MS));
}

TimerWorker::~TimerWorker() { _timers.getTimerEvent() -= Poco::delegate(this, &TimerWorker::fire); }

void TimerWorker::enqueue(const Data::MessagePtr& request)
{
    _queue.enqueueNotification(new MessageWorkNotification(request));
}

void TimerWorker::wakeUp()
{
    // A notification, unlike a wake-up call, is not lost when the thread is not waiting yet.
    _queue.enqueueNotification(new Poco::Notification);
}

void TimerWorker::restartClock() { _nextTick = _clock->milliseconds() + TICK_MS; }

void TimerWorker::step(long maxWaitMs)
{
    const Poco::UInt64 now = _clock->milliseconds();
    long wait = 0;
    // With the next tick at 5000, the time 4700 and a maximum of 1000, the wait is 300 ms. A tick
    // already due gives 0, which takes the call below that does not block.
    if (maxWaitMs > 0 && _nextTick > now)
        wait = static_cast<long>(std::min<Poco::UInt64>(_nextTick - now, maxWaitMs));
    Poco::AutoPtr<Poco::Notification> notification(wait > 0 ? _queue.waitDequeueNotification(wait)
                                                            : _queue.dequeueNotification());

    // Null after a timeout and also for the plain notification of wakeUp(), so both go straight on
    // to the ticks.
    auto* work = dynamic_cast<MessageWorkNotification*>(notification.get());
    if (work != nullptr && work->message()) {
        // A request that throws is logged and dropped, so that it does not end the timer thread.
        try {
            handle(*work->message());
        } catch (const Orvane::Exception& e) {
            Poco::Logger::get("TimerService")
                .error(std::string(kWhere) + "Exception caught : " + e.message());
        } catch (const Poco::Exception& e) {
            Poco::Logger::get("TimerService")
                .error(std::string(kWhere) + "Exception caught : " + e.message());
        } catch (...) {
            Poco::Logger::get("TimerService")
                .error(std::string(kWhere) + "Unknown Exception caught : ");
        }
    }

    // The clock, not the absence of requests, decides when a tick is due; ticks missed
    // while a request was handled are made up now.
    const Poco::UInt64 after = _clock->milliseconds();
    bool ticked = false;
    // With _nextTick at 5000 and the clock at 7200, this runs three ticks and leaves 8000. Adding
    // the tick length instead of restarting from the current time keeps the schedule from
    // drifting.
    while (after >= _nextTick) {
        _timers.tickClock();
        _nextTick += TICK_MS;
        ticked = true;
    }
    // Freed memory goes back to the system once the program has been idle for a while.
    if (ticked) _idleMemory.tick(after);
}

void TimerWorker::handle(Data::Message& request)
{
    const std::string& operation = request.getOperation();
    if (operation == "START") {
        // Counted before the row is read, so a request that then fails is included.
        count(SUBSCRIBE);
        Data::VariantRow& row = request[kRow];
        Misc::FixedTimerList::TimerPtr timer = std::make_shared<Misc::TimerEventInfo>();
        timer->serviceName = row["Service"].getString();
        // Intervals are raised to at least one second and cut to whole seconds: 200 becomes 1,
        // 2500 becomes 2.
        const Poco::UInt64 intervalMs = std::max<Poco::UInt64>(row["Interval"].getUInt64(), 1000);
        timer->interval = intervalMs / 1000;
        timer->tag = row["Tag"].getString();
        timer->count = row["NumRepeats"].getInt();
        // A negative NumRepeats marks the timer as repeating instead of counted.
        timer->repeat = timer->count < 0;
        _timers.addTimerCallback(timer);
    } else if (operation == "STOP") {
        count(UNSUBSCRIBE);
        Data::VariantRow& row = request[kRow];
        // A timer is named by service and tag together, so STOP must carry the same pair as its
        // START.
        _timers.removeTimerCallback(row["Service"].getString(), row["Tag"].getString());
    }
}

void TimerWorker::fire(const void*, Misc::TimerEventInfo& timer)
{
    count(TIMER_MESSAGES);
    Data::MessagePtr message = Util::MessageUtil::createNewMessage(timer.serviceName, "TIMER");
    // The row must be in the table before the tag can be written into it.
    message->getVariantTable().setVariantRow(kRow, Data::VariantRow());
    (*message)[kRow]["Tag"] = timer.tag;
    message->setAuthKey(Util::MessageUtil::internalKey());
    _post(message);
}

void TimerWorker::count(int counter)
{
    if (_stats != nullptr) _stats->incrementInt(counter);
}

}  // namespace System
}  // namespace Orvane
