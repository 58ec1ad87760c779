#include "ReceivedIVWindow.h"

namespace Orvane {
namespace Core {

ReceivedIVWindow::ReceivedIVWindow(std::size_t perConnection, std::size_t connections)
    : m_perConnection(perConnection), m_maxConnections(connections)
{
}

bool ReceivedIVWindow::admit(const std::string& connection, const std::string& iv)
{
    auto found = m_windows.find(connection);
    if (found == m_windows.end()) {
        if (m_windows.size() >= m_maxConnections && !m_recent.empty()) {
            m_windows.erase(m_recent.back());
            m_recent.pop_back();
        }
        m_recent.push_front(connection);
        found = m_windows.emplace(connection, Window()).first;
        found->second.recent = m_recent.begin();
    } else {
        m_recent.splice(m_recent.begin(), m_recent, found->second.recent);
    }
    Window& window = found->second;
    if (!window.seen.insert(iv).second) return false;
    window.order.push_back(iv);
    if (window.order.size() > m_perConnection) {
        window.seen.erase(window.order.front());
        window.order.pop_front();
    }
    return true;
}

void ReceivedIVWindow::clear()
{
    m_windows.clear();
    m_recent.clear();
}

}  // namespace Core
}  // namespace Orvane
