#pragma once
// InterruptibleWait: a pause that another thread can end at once.

#include <condition_variable>
#include <functional>
#include <mutex>

namespace Orvane {
namespace Util {

/// A pause of a given length that interrupt() ends early, from any thread. Once
/// interrupted, every later wait returns at once until reset(). Tests install a source
/// that takes the place of the real pauses, so that no test waits for a real interval.
class InterruptibleWait {
public:
    InterruptibleWait();
    InterruptibleWait(const InterruptibleWait&) = delete;
    InterruptibleWait& operator=(const InterruptibleWait&) = delete;

    /// Waits `milliseconds` (not at all for 0 or less), or less when interrupt() is called
    /// meanwhile or has been called since the last reset(); true when it was interrupted.
    /// With a source installed, calls it with the interval instead of waiting (unless
    /// already interrupted) and then answers whether an interruption came.
    bool wait(long milliseconds);
    /// Ends the current wait and makes later ones return at once.
    void interrupt();
    /// Clears the interruption.
    void reset();
    /// True after interrupt() until reset().
    bool interrupted() const;

    /// Makes every wait of every object call `source` with the interval instead of
    /// pausing, on every thread; nullptr restores real pauses.
    static void setSource(std::function<void(long)> source);

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _interrupted;
};

}  // namespace Util
}  // namespace Orvane
