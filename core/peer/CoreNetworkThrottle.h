#pragma once
// CoreNetworkThrottle: holds file-transfer sends back to a number of bytes per second.

#include "orvane/dispatch/MessageWorkNotification.h"

#include <Poco/Types.h>

#include <deque>

namespace Orvane {
namespace Core {

/// A first-in first-out queue of send items that lets them out only while the bytes handed
/// out in the current period stay within the allowance (limit x timer duration, 32-bit
/// unsigned arithmetic). An item's size is its message's raw-data length modulo 2^32. An item
/// leaves whenever the count is still within the allowance, however large it is; the excess
/// is carried into the next periods by the ticks. No lock: one thread uses it.
class CoreNetworkThrottle {
public:
    typedef System::MessageWorkNotification::Ptr Item;

    /// A throttle ticked every `timerDuration` seconds; throws Poco::AssertionViolationException
    /// ("m_timerDuration > 0") for 0. No limit, nothing held.
    explicit CoreNetworkThrottle(Poco::UInt32 timerDuration);

    /// Bytes per second; 0 lifts the limit. Applies from the next pop.
    void setLimit(Poco::UInt32 bytesPerSecond) { m_limit = bytesPerSecond; }
    Poco::UInt32 getLimit() const { return m_limit; }
    /// Bytes handed out that the ticks have not yet allowed for.
    Poco::UInt32 getDataInTransit() const { return m_dataInTransit; }
    Poco::UInt32 getTimerDuration() const { return m_timerDuration; }
    /// Number of items held.
    std::size_t getQueueSize() const { return m_queue.size(); }

    /// Holds the item behind the others.
    void push(const Item& item);
    /// The front item, counted against the allowance; null when nothing is held or the count
    /// already exceeds the allowance.
    Item pop();
    /// One tick: without a limit the count goes to 0; with one, the period's allowance is
    /// taken off the count (0 when the count is below it).
    void onTimer();
    /// Releases every held item and sets the count to 0; the limit stays.
    void clear();

private:
    Poco::UInt32 allowance() const { return m_limit * m_timerDuration; }

    Poco::UInt32 m_limit = 0;
    Poco::UInt32 m_dataInTransit = 0;
    Poco::UInt32 m_timerDuration;
    std::deque<Item> m_queue;
};

}  // namespace Core
}  // namespace Orvane
