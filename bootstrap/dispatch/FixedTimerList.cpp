/*
 * Runs timers off a count of ticks instead of clock times. A timer is given a phase when it is
 * added, and tickClock notifies it whenever the count comes round to that phase.
 */
#include "orvane/dispatch/FixedTimerList.h"

namespace Orvane {
namespace Misc {

FixedTimerList::FixedTimerList() : _timerResolution(1000), _tickCount(0) {}

void FixedTimerList::addTimerCallback(TimerPtr& timer)
{
    if (timer->interval == 0) timer->interval = 1;  // a period of no ticks would never come round
    // Makes the first call come one full interval after adding: added at tick 7 with interval 5,
    // the phase is 2, so it fires at ticks 12 and 17.
    timer->phase = _tickCount % timer->interval;
    _timers.push_back(timer);
}

void FixedTimerList::removeTimerCallback(const std::string& serviceName, const std::string& tag)
{
    for (auto it = _timers.begin(); it != _timers.end(); ++it) {
        if ((*it)->serviceName == serviceName && (*it)->tag == tag) {
            _timers.erase(it);
            return;
        }
    }
}

void FixedTimerList::tickClock()
{
    ++_tickCount;
    for (auto it = _timers.begin(); it != _timers.end();) {
        TimerEventInfo& timer = **it;
        if (_tickCount % timer.interval != timer.phase) {
            ++it;
            continue;
        }
        _timerEvent.notify(this, timer);
        // A timer with count 3 fires three times: the count goes to 2, then 1, and the third call
        // erases it.
        if (!timer.repeat) {
            if (timer.count == 1) {
                it = _timers.erase(it);
                continue;
            }
            // Counts from 0 down go on for ever; wrap rather than overflow.
            timer.count = static_cast<Poco::Int32>(static_cast<Poco::UInt32>(timer.count) - 1);
        }
        ++it;
    }
}

}  // namespace Misc
}  // namespace Orvane
