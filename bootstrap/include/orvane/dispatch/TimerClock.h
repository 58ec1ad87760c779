#pragma once
// TimerClock: the monotonic time from which the timer service counts its ticks.

#include <Poco/Types.h>

#include <memory>

namespace Orvane {
namespace System {

/// Milliseconds from a fixed start that never go backwards and do not follow changes of
/// the wall clock. The timer service reads it from its own thread; tests drive their own.
class TimerClock {
public:
    virtual ~TimerClock();

    /// Milliseconds since the clock's start.
    virtual Poco::UInt64 milliseconds() const = 0;

    /// The system's monotonic clock (shared; never null).
    static std::shared_ptr<TimerClock> monotonic();
};

}  // namespace System
}  // namespace Orvane
