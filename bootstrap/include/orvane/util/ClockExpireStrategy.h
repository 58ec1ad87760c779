#pragma once

#include "orvane/message/Clock.h"

#include <Poco/AbstractStrategy.h>
#include <Poco/Exception.h>
#include <Poco/KeyValueArgs.h>
#include <Poco/ValidArgs.h>

#include <map>
#include <set>

namespace Orvane {
namespace Util {

/// POCO's expire strategy read from Clock::now(): an entry is valid for a fixed time after
/// it was added (or added again), reads do not extend it, and it has expired once that
/// much time has elapsed (elapsed >= expiry). Not locked: the cache that owns it is.
template <class TKey, class TValue>
class ClockExpireStrategy : public Poco::AbstractStrategy<TKey, TValue> {
public:
    /// Entries live `expireMilliseconds` (at least 25, as POCO requires) after addition.
    explicit ClockExpireStrategy(Poco::Timestamp::TimeDiff expireMilliseconds)
        : _expireTime(expireMilliseconds * 1000)
    {
        if (_expireTime < 25000)
            throw Poco::InvalidArgumentException("expireTime must be at least 25 ms");
    }

    /// Notes the time of the addition.
    void onAdd(const void*, const Poco::KeyValueArgs<TKey, TValue>& args) override
    {
        const IndexIterator it =
            _keyIndex.insert(typename TimeIndex::value_type(Clock::now(), args.key()));
        const auto stat = _keys.insert(typename Keys::value_type(args.key(), it));
        if (!stat.second) {
            _keyIndex.erase(stat.first->second);
            stat.first->second = it;
        }
    }

    /// Forgets the key.
    void onRemove(const void*, const TKey& key) override
    {
        const auto it = _keys.find(key);
        if (it != _keys.end()) {
            _keyIndex.erase(it->second);
            _keys.erase(it);
        }
    }

    /// Reads change nothing.
    void onGet(const void*, const TKey&) override {}

    /// Forgets every key.
    void onClear(const void*, const Poco::EventArgs&) override
    {
        _keys.clear();
        _keyIndex.clear();
    }

    /// Invalidates a key that is unknown or expired.
    void onIsValid(const void*, Poco::ValidArgs<TKey>& args) override
    {
        const auto it = _keys.find(args.key());
        if (it == _keys.end() || expired(it->second->first, Clock::now())) args.invalidate();
    }

    /// Names every expired key for the cache to remove.
    void onReplace(const void*, std::set<TKey>& elemsToRemove) override
    {
        const Poco::Timestamp now = Clock::now();
        for (auto it = _keyIndex.begin(); it != _keyIndex.end() && expired(it->first, now); ++it)
            elemsToRemove.insert(it->second);
    }

private:
    using TimeIndex = std::multimap<Poco::Timestamp, TKey>;
    using IndexIterator = typename TimeIndex::iterator;
    using Keys = std::map<TKey, IndexIterator>;

    bool expired(const Poco::Timestamp& added, const Poco::Timestamp& now) const
    {
        return now - added >= _expireTime;
    }

    Poco::Timestamp::TimeDiff _expireTime;  // microseconds
    Keys _keys;                             // key -> its place in _keyIndex
    TimeIndex _keyIndex;                    // addition time -> key, oldest first
};

}  // namespace Util
}  // namespace Orvane
