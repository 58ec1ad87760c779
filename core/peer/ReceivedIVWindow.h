#pragma once
// ReceivedIVWindow: the IVs of the messages last received on each connection.

#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>

namespace Orvane {
namespace Core {

/// Remembers, for each of the `connections` connections last used, the IVs of its last
/// `perConnection` received messages, and no more than `total` IVs over all connections: past
/// that, the oldest IVs of the connection used longest ago go first. A sender draws a fresh IV
/// for every message, so an IV seen again on the same connection is a copy of a message
/// already delivered. No lock: the encryption thread alone uses it.
class ReceivedIVWindow {
public:
    /// The IVs kept over all connections unless the constructor is told otherwise: four
    /// connections' full windows, a few megabytes.
    static const std::size_t kDefaultTotal = 16384;

    explicit ReceivedIVWindow(std::size_t perConnection = 4096, std::size_t connections = 256,
                              std::size_t total = kDefaultTotal);

    /// True, remembering the IV, when it has not been seen on that connection within the
    /// window; false for a repeat. The connection becomes the one last used; the one used
    /// longest ago is forgotten when there are too many.
    bool admit(const std::string& connection, const std::string& iv);
    /// Forgets the IVs of a connection that has ended.
    void forget(const std::string& connection);
    /// Forgets everything.
    void clear();
    /// The number of connections remembered.
    std::size_t connections() const { return m_windows.size(); }
    /// The number of IVs remembered over all connections.
    std::size_t fingerprints() const { return m_total; }

private:
    struct Window {
        std::set<std::string> seen;
        std::deque<std::set<std::string>::iterator> order;  // oldest first
        std::list<std::string>::iterator recent;
    };
    typedef std::map<std::string, Window> Windows;

    void dropOldest(Windows::iterator window);
    void erase(Windows::iterator window);

    std::size_t m_perConnection;
    std::size_t m_maxConnections;
    std::size_t m_maxTotal;
    std::size_t m_total = 0;
    Windows m_windows;
    std::list<std::string> m_recent;  // connections, most recently used first
};

}  // namespace Core
}  // namespace Orvane
