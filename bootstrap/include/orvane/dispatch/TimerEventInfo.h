#pragma once
// TimerEventInfo: one timer of the timer service.

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Misc {

/// One timer: fires every `interval` ticks (a tick is one second) a "TIMER" message with
/// `tag` to `serviceName`; forever while `repeat` is true, else until `count` reaches 1 at
/// a firing. Plain data, copied member by member.
struct TimerEventInfo {
    /// The period in ticks.
    Poco::UInt64 interval = 1;
    /// The service that receives the "TIMER" messages.
    std::string serviceName = "DEFAULT";
    /// The caller's name for the timer.
    std::string tag = "DEFAULT";
    /// True when the timer fires until it is stopped.
    bool repeat = true;
    /// The firings left for a timer that does not repeat (the one at which it is 1 is the
    /// last; a count starting at 0 or below never reaches 1).
    Poco::Int32 count = -1;
    /// The tick count modulo `interval` when the timer was added; it fires at the ticks
    /// whose count modulo `interval` equals it.
    Poco::UInt64 phase = 0;
};

}  // namespace Misc
}  // namespace Orvane
