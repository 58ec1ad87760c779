#pragma once
// FixedTimerList: timers driven by explicit ticks.

#include "orvane/dispatch/TimerEventInfo.h"

#include <Poco/BasicEvent.h>
#include <Poco/Types.h>

#include <list>
#include <memory>
#include <string>

namespace Orvane {
namespace Misc {

/// The timers of the timer service in the order they were added, and a tick count that
/// only tickClock() advances. No lock: one thread owns the list.
class FixedTimerList {
public:
    typedef std::shared_ptr<TimerEventInfo> TimerPtr;

    /// No timers, tick count 0, resolution 1000.
    FixedTimerList();

    /// Stores the length of a tick in milliseconds (only kept, never used by the list).
    void setTimerResolution(Poco::Int32 resolution) { _timerResolution = resolution; }
    /// The stored tick length.
    Poco::Int32 getTimerResolution() const { return _timerResolution; }

    /// Notified for every firing with the list as sender and the timer as argument; the
    /// delegates must not change the list.
    Poco::BasicEvent<TimerEventInfo>& getTimerEvent() { return _timerEvent; }

    /// Sets the timer's phase from the current tick count and appends it; it first fires
    /// `interval` ticks from now. An interval of 0 is raised to 1.
    void addTimerCallback(TimerPtr& timer);

    /// Removes the first timer (in the order added) of that service and tag; later ones
    /// with the same names stay. Nothing happens when none matches.
    void removeTimerCallback(const std::string& serviceName, const std::string& tag);

    /// One tick: advances the count, then fires, first added first, every timer whose
    /// phase the new count matches. A non-repeating timer is removed after the firing at
    /// which its count was 1; otherwise its count goes down by one.
    void tickClock();

    /// The ticks counted so far.
    Poco::UInt64 tickCount() const { return _tickCount; }
    /// The number of timers held.
    std::size_t size() const { return _timers.size(); }

private:
    Poco::Int32 _timerResolution;
    std::list<TimerPtr> _timers;
    Poco::UInt64 _tickCount;
    Poco::BasicEvent<TimerEventInfo> _timerEvent;
};

}  // namespace Misc
}  // namespace Orvane
