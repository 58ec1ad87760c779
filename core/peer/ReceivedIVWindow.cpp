/*
 * Remembers the IVs admitted on each connection and refuses one that is still remembered. A window
 * pairs a set, for the look-up, with a queue of iterators into it, for age, while m_recent orders
 * the connections by last use. Insertions and removals keep m_total equal to the IVs queued in all
 * windows.
 */
#include "ReceivedIVWindow.h"

namespace Orvane {
namespace Core {

const std::size_t ReceivedIVWindow::kDefaultTotal;

ReceivedIVWindow::ReceivedIVWindow(std::size_t perConnection, std::size_t connections,
                                   std::size_t total)
    : m_perConnection(perConnection), m_maxConnections(connections), m_maxTotal(total)
{
}

bool ReceivedIVWindow::admit(const std::string& connection, const std::string& iv)
{
    auto found = m_windows.find(connection);
    if (found == m_windows.end()) {
        if (m_windows.size() >= m_maxConnections && !m_recent.empty())
            erase(m_windows.find(m_recent.back()));
        m_recent.push_front(connection);
        found = m_windows.emplace(connection, Window()).first;
        found->second.recent = m_recent.begin();
    } else {
        // Moves the list node itself, so the stored iterator stays valid; a repeated IV also
        // counts as use.
        m_recent.splice(m_recent.begin(), m_recent, found->second.recent);
    }
    Window& window = found->second;
    const auto inserted = window.seen.insert(iv);
    if (!inserted.second) return false;
    window.order.push_back(inserted.first);
    ++m_total;
    // With a limit of 3, a fourth IV drops the first, which would then be admitted again.
    if (window.order.size() > m_perConnection) dropOldest(found);
    // The connection used longest ago gives way first; this one keeps at least its new IV.
    while (m_total > m_maxTotal) {
        auto oldest = m_windows.find(m_recent.back());
        dropOldest(oldest);
        // An emptied window must go, or the next pass would pop from its empty queue.
        if (oldest->second.order.empty()) erase(oldest);
    }
    return true;
}

void ReceivedIVWindow::forget(const std::string& connection)
{
    auto found = m_windows.find(connection);
    if (found != m_windows.end()) erase(found);
}

void ReceivedIVWindow::clear()
{
    m_windows.clear();
    m_recent.clear();
    m_total = 0;
}

void ReceivedIVWindow::dropOldest(Windows::iterator window)
{
    Window& w = window->second;
    w.seen.erase(w.order.front());
    w.order.pop_front();
    --m_total;
}

void ReceivedIVWindow::erase(Windows::iterator window)
{
    // The count is read while the window still exists.
    m_total -= window->second.order.size();
    m_recent.erase(window->second.recent);
    m_windows.erase(window);
}

}  // namespace Core
}  // namespace Orvane
