/*
 * Counts uses and refuses more once the count reaches the limit, until over a period has passed
 * since the last use. Callers ask isAllowed and then report with use, as asking adds nothing to
 * the count.
 */
#include "orvane/util/LimitTracker.h"

#include "orvane/message/Clock.h"

namespace Orvane {
namespace Util {

LimitTracker::LimitTracker(int limit, int periodSeconds)
    : _limit(limit), _period(periodSeconds), _lastUse(Clock::now())
{
}

LimitTracker::LimitTracker(const LimitTracker& other)
{
    std::lock_guard<std::mutex> lock(other._mutex);
    _limit = other._limit;
    _period = other._period;
    _lastUse = other._lastUse;
    _count = other._count;
}

LimitTracker& LimitTracker::operator=(const LimitTracker& other)
{
    if (this == &other) return *this;
    // Takes both mutexes without deadlock when two threads assign in opposite directions; the test
    // above keeps it from locking one mutex twice.
    std::scoped_lock lock(_mutex, other._mutex);
    _limit = other._limit;
    _period = other._period;
    _lastUse = other._lastUse;
    _count = other._count;
    return *this;
}

void LimitTracker::use()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _lastUse = Clock::now();
    ++_count;
}

bool LimitTracker::isAllowed()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Whole seconds, rounded down: with a period of 60, 60.9 s keeps the count and 61 s clears it.
    const Poco::Int64 elapsed = (Clock::now() - _lastUse) / Poco::Timestamp::resolution();
    if (elapsed > _period) {
        _count = 0;
        return true;
    }
    return _count < static_cast<Poco::UInt64>(_limit);
}

}  // namespace Util
}  // namespace Orvane
