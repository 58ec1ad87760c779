#pragma once
// A timer clock that tests move by hand.

#include "orvane/dispatch/TimerClock.h"

#include <atomic>

namespace Orvane {
namespace Test {

/// Stands still until advance() moves it; readable from any thread.
class ManualTimerClock : public System::TimerClock {
public:
    Poco::UInt64 milliseconds() const override { return _now; }
    /// Moves the clock forward by `ms` milliseconds.
    void advance(Poco::UInt64 ms) { _now += ms; }

private:
    std::atomic<Poco::UInt64> _now{5000};
};

}  // namespace Test
}  // namespace Orvane
