#pragma once

#include "orvane/util/ClockExpireStrategy.h"

#include <Poco/AbstractCache.h>
#include <Poco/Mutex.h>

namespace Orvane {
namespace Util {

/// POCO's ExpireCache on the system's wall clock (Clock::now()), so that tests can drive
/// it. Each entry lives a fixed time after it was added and reads do not extend it;
/// get() answers an empty pointer for an expired entry and removes it, size(), add() and
/// getAllKeys() first drop every expired entry, has() only tests. Every operation holds
/// the cache's lock; values are handed out as shared pointers that stay valid after the
/// cache dropped them. As with POCO, has() followed by get() may find the entry expired
/// in between.
template <class TKey, class TValue, class TMutex = Poco::FastMutex,
          class TEventMutex = Poco::FastMutex>
class ExpireCache : public Poco::AbstractCache<TKey, TValue, ClockExpireStrategy<TKey, TValue>,
                                               TMutex, TEventMutex> {
public:
    /// Entries live `expireMilliseconds` (at least 25) after addition; 10 minutes by default.
    explicit ExpireCache(Poco::Timestamp::TimeDiff expireMilliseconds = 600000)
        : Poco::AbstractCache<TKey, TValue, ClockExpireStrategy<TKey, TValue>, TMutex, TEventMutex>(
              ClockExpireStrategy<TKey, TValue>(expireMilliseconds))
    {
    }

    ExpireCache(const ExpireCache&) = delete;
    ExpireCache& operator=(const ExpireCache&) = delete;
};

}  // namespace Util
}  // namespace Orvane
