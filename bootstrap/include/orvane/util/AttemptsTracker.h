#pragma once

#include "orvane/util/ExpireCache.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

namespace Orvane {
namespace Util {

/// Counts failed attempts (log-ins, password checks) over a sliding window and locks
/// further attempts out once enough of them are recent. The first lock lasts the lock
/// period; each later one lasts the previous period times the number of that lock (L, 2L,
/// 6L, 24L, ...), for the life of the object. Time comes from Clock. Safe to use from
/// several threads at once.
class AttemptsTracker {
public:
    /// Locks at `maxAttempts` attempts younger than `windowSeconds` (at least 1); the first
    /// lock lasts `lockSeconds`.
    AttemptsTracker(int maxAttempts, int windowSeconds, int lockSeconds);

    AttemptsTracker(const AttemptsTracker&) = delete;
    AttemptsTracker& operator=(const AttemptsTracker&) = delete;

    /// Records one failed attempt now; every call counts, however close together. Never
    /// locks by itself: the next isLocked() call decides.
    void addAttempt();

    /// True while a lock lasts (until more whole seconds than its period have passed since
    /// it began). Ends a lock that has run out and starts a new one when at least the
    /// maximum of attempts are younger than the window. Logs each decision at error level
    /// on the logger "UserManager".
    bool isLocked();

private:
    Poco::FastMutex _mutex;
    const Poco::Int32 _maxAttempts;
    Poco::Int64 _lockPeriod;                    // seconds; grows at each lock
    ExpireCache<Poco::UInt64, bool> _attempts;  // one entry per attempt, by serial number
    Poco::UInt64 _nextAttempt = 0;
    bool _locked = false;
    Poco::Timestamp _lockTime;
    Poco::Int32 _lockCount = 0;
};

}  // namespace Util
}  // namespace Orvane
