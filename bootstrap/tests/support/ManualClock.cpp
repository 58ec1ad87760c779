/*
 * Drives Clock and Sleeper from one shared atomic count of microseconds, so a sleep moves the time
 * that later clock readings give.
 */
#include "support/ManualClock.h"

#include "orvane/message/Clock.h"
#include "orvane/util/Sleeper.h"

namespace Orvane {
namespace Util {

ManualClock::ManualClock(Poco::Timestamp start)
    : _time(std::make_shared<std::atomic<Poco::Timestamp::TimeVal>>(start.epochMicroseconds()))
{
    auto time = _time;
    Clock::setSource([time] { return Poco::Timestamp(time->load()); });
    // A sleep of 250 ms adds 250000; the cast comes first so that the product is computed in 64
    // bits.
    Sleeper::setSource([time](long milliseconds) {
        *time += static_cast<Poco::Timestamp::TimeVal>(milliseconds) * 1000;
    });
}

ManualClock::~ManualClock()
{
    Sleeper::setSource(nullptr);
    Clock::setSource(nullptr);
}

Poco::Timestamp ManualClock::now() const { return Poco::Timestamp(_time->load()); }

void ManualClock::set(const Poco::Timestamp& time) { _time->store(time.epochMicroseconds()); }

void ManualClock::advance(Poco::Timestamp::TimeDiff microseconds) { *_time += microseconds; }

void ManualClock::advanceSeconds(Poco::Int64 seconds)
{
    // resolution() is 1000000 per second, so 3 seconds add 3000000.
    advance(seconds * Poco::Timestamp::resolution());
}

}  // namespace Util
}  // namespace Orvane
