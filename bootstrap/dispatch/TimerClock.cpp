/*
 * Supplies the timers' millisecond clock from std::chrono::steady_clock, shared as a single
 * instance.
 */
#include "orvane/dispatch/TimerClock.h"

#include <chrono>

namespace Orvane {
namespace System {

namespace {

class SteadyClock : public TimerClock {
public:
    Poco::UInt64 milliseconds() const override
    {
        const auto elapsed = std::chrono::steady_clock::now() - _start;
        return static_cast<Poco::UInt64>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }

private:
    // Readings count from construction, so they start near zero, and setting the system time does
    // not move them.
    const std::chrono::steady_clock::time_point _start = std::chrono::steady_clock::now();
};

}  // namespace

TimerClock::~TimerClock() = default;

std::shared_ptr<TimerClock> TimerClock::monotonic()
{
    // Created on the first call; the language makes this initialisation happen once even when
    // threads race here.
    static const std::shared_ptr<TimerClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace System
}  // namespace Orvane
