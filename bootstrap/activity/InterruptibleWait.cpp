/*
 * Lets one thread pause while another can cut the pause short. The interrupted flag stays set
 * until reset, so an interrupt that comes before wait still counts and later waits return at once.
 * A function given to setSource replaces the real sleep for all instances.
 */
#include "orvane/activity/InterruptibleWait.h"

#include "message/SwappableSource.h"

#include <algorithm>
#include <chrono>

namespace Orvane {
namespace Util {

namespace {

SwappableSource<void(long)>& waitSource()
{
    static auto* source = new SwappableSource<void(long)>();
    return *source;
}

// Longer pauses are cut to this (about 31 years), so that the deadline cannot overflow.
const long LONGEST_WAIT_MS = 1000000000000L;

}  // namespace

InterruptibleWait::InterruptibleWait() : _interrupted(false) {}

bool InterruptibleWait::wait(long milliseconds)
{
    if (interrupted()) return true;
    const auto source = waitSource().get();
    if (source) {
        (*source)(milliseconds);
        return interrupted();
    }
    std::unique_lock<std::mutex> lock(_mutex);
    if (milliseconds > 0) {
        // The cap of 1e12 ms is 1e18 ns, below the signed 64-bit maximum of about 9.2e18.
        _changed.wait_for(lock, std::chrono::milliseconds(std::min(milliseconds, LONGEST_WAIT_MS)),
                          [this] { return _interrupted; });
    }
    return _interrupted;
}

void InterruptibleWait::interrupt()
{
    {
        // Set under the mutex, or a waiter between its check and its sleep could miss the
        // notification.
        std::lock_guard<std::mutex> lock(_mutex);
        _interrupted = true;
    }
    _changed.notify_all();
}

void InterruptibleWait::reset()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _interrupted = false;
}

bool InterruptibleWait::interrupted() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _interrupted;
}

void InterruptibleWait::setSource(std::function<void(long)> source)
{
    waitSource().set(std::move(source));
}

}  // namespace Util
}  // namespace Orvane
