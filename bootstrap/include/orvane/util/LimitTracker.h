#pragma once
// LimitTracker: at most so many uses within a period that runs from the last use.

#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <mutex>

namespace Orvane {
namespace Util {

/// Allows `limit` uses, counted from the last window start: once more whole seconds than
/// the period have passed since the last use, the count starts again at 0. The window thus
/// runs from the last counted use, not from a fixed day. Time comes from Clock. Safe to use
/// from several threads at once; copies take every field.
class LimitTracker {
public:
    /// `limit` uses; the count falls back to 0 after more than `periodSeconds` without a use.
    /// The last use starts as the construction time.
    LimitTracker(int limit, int periodSeconds);
    LimitTracker(const LimitTracker& other);
    LimitTracker& operator=(const LimitTracker& other);

    /// Counts one use now.
    void use();
    /// True when another use is allowed: the period has run out since the last use (the
    /// count then starts again at 0), or the count is below the limit.
    bool isAllowed();

private:
    mutable std::mutex _mutex;
    Poco::Int64 _limit;
    int _period;
    Poco::Timestamp _lastUse;
    Poco::UInt64 _count = 0;
};

}  // namespace Util
}  // namespace Orvane
