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
/// `perConnection` received messages. A sender draws a fresh IV for every message, so an IV
/// seen again on the same connection is a copy of a message already delivered. No lock: the
/// encryption thread alone uses it.
class ReceivedIVWindow {
public:
    explicit ReceivedIVWindow(std::size_t perConnection = 4096, std::size_t connections = 256);

    /// True, remembering the IV, when it has not been seen on that connection within the
    /// window; false for a repeat. The connection becomes the one last used; the one used
    /// longest ago is forgotten when there are too many.
    bool admit(const std::string& connection, const std::string& iv);
    /// Forgets everything.
    void clear();
    /// The number of connections remembered.
    std::size_t connections() const { return m_windows.size(); }

private:
    struct Window {
        std::set<std::string> seen;
        std::deque<std::string> order;
        std::list<std::string>::iterator recent;
    };

    std::size_t m_perConnection;
    std::size_t m_maxConnections;
    std::map<std::string, Window> m_windows;
    std::list<std::string> m_recent;  // connections, most recently used first
};

}  // namespace Core
}  // namespace Orvane
