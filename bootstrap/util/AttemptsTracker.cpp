/*
 * Counts attempts inside a time window and reports a lock once they reach a maximum. addAttempt
 * only records; isLocked both sets and lifts the lock, so its state changes only when someone
 * asks. One mutex guards both calls.
 */
#include "orvane/util/AttemptsTracker.h"

#include <Poco/Logger.h>

#include <limits>

namespace Orvane {
namespace Util {

AttemptsTracker::AttemptsTracker(int maxAttempts, int windowSeconds, int lockSeconds)
    : _maxAttempts(maxAttempts),
      _lockPeriod(lockSeconds),
      _attempts(static_cast<Poco::Timestamp::TimeDiff>(windowSeconds) * 1000),
      _lockTime(Clock::now())
{
}

void AttemptsTracker::addAttempt()
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    _attempts.add(_nextAttempt++, true);
}

bool AttemptsTracker::isLocked()
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    Poco::Logger& logger = Poco::Logger::get("UserManager");
    if (_locked) {
        const Poco::Int64 elapsedSeconds = (Clock::now() - _lockTime) /
                                           Poco::Timestamp::resolution();
        if (elapsedSeconds <= _lockPeriod) {
            logger.error("Lock has not expired");
            return true;
        }
        // Control falls through to the count below, so attempts still held lock again within this
        // same call.
        logger.error("Lock has expired");
        _locked = false;
    }
    if (_attempts.size() >= static_cast<std::size_t>(_maxAttempts < 0 ? 0 : _maxAttempts)) {
        logger.error("Attempts have not expired! Locking");
        _locked = true;
        _lockTime = Clock::now();
        ++_lockCount;
        // Saturates rather than overflowing after some twenty locks.
        const Poco::Int64 max = std::numeric_limits<Poco::Int64>::max();
        // The factor is the running lock count: a period of 60 becomes 180 when the count has just
        // reached 3.
        _lockPeriod = _lockPeriod > max / _lockCount ? max : _lockPeriod * _lockCount;
    }
    return _locked;
}

}  // namespace Util
}  // namespace Orvane
