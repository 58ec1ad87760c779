#pragma once

#include <Poco/Timestamp.h>

#include <atomic>
#include <memory>

namespace Orvane {
namespace Util {

/// A driven wall clock for tests. While the object lives, Clock::now() answers its time
/// on every thread and Sleeper::sleep() returns at once, having moved the time forward by
/// the pause; its destructor restores the system clock and real pauses. One at a time.
class ManualClock {
public:
    /// Starts the driven time at `start`; by default a fixed moment (2020-01-01 00:00:00
    /// UTC), so that tests do not depend on the day they run.
    explicit ManualClock(Poco::Timestamp start = Poco::Timestamp::fromEpochTime(1577836800));
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    /// The driven time.
    Poco::Timestamp now() const;

    /// Sets the driven time (it may go backwards).
    void set(const Poco::Timestamp& time);

    /// Moves the driven time forward by `microseconds` (backwards when negative).
    void advance(Poco::Timestamp::TimeDiff microseconds);

    /// Moves the driven time forward by whole `seconds`.
    void advanceSeconds(Poco::Int64 seconds);

private:
    // Shared with the installed sources, so that a reader still holding one after the
    // clock went never touches freed memory.
    std::shared_ptr<std::atomic<Poco::Timestamp::TimeVal>> _time;
};

}  // namespace Util
}  // namespace Orvane
