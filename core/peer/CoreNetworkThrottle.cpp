/*
 * Paces queued items by counting the bytes already released: pop() adds each item's size to a
 * counter, and onTimer() takes one period's allowance off it.
 */
#include "CoreNetworkThrottle.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace Core {

CoreNetworkThrottle::CoreNetworkThrottle(Poco::UInt32 timerDuration)
    : m_timerDuration(timerDuration)
{
    if (!(m_timerDuration > 0))
        Poco::Bugcheck::assertion("m_timerDuration > 0", __FILE__, __LINE__);
}

void CoreNetworkThrottle::push(const Item& item) { m_queue.push_back(item); }

CoreNetworkThrottle::Item CoreNetworkThrottle::pop()
{
    if (m_queue.empty()) return Item();
    // The count is tested before the front item's size is added: at an allowance of 500, a count
    // of 500 still passes and 501 holds the queue.
    if (m_limit != 0 && m_dataInTransit > allowance()) return Item();
    Item item = m_queue.front();
    m_queue.pop_front();
    const Data::MessagePtr& message = item->message();
    const Poco::UInt64 size = message ? message->getRawDataLen() : 0;
    m_dataInTransit += static_cast<Poco::UInt32>(size);
    return item;
}

void CoreNetworkThrottle::onTimer()
{
    if (m_limit == 0) {
        m_dataInTransit = 0;
        return;
    }
    const Poco::UInt32 period = allowance();
    // Comparing first keeps the unsigned subtraction from wrapping: against 500, a count of 1200
    // falls to 700, then 200, then 0.
    m_dataInTransit = m_dataInTransit < period ? 0 : m_dataInTransit - period;
}

void CoreNetworkThrottle::clear()
{
    while (!m_queue.empty()) m_queue.pop_front();
    m_dataInTransit = 0;
}

}  // namespace Core
}  // namespace Orvane
