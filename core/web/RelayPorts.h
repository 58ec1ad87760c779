#pragma once
// RelayPorts: the local ports from which the relay tunnel connects to the web
// server.
#include <Poco/Net/IPAddress.h>
#include <set>

namespace Orvane {
namespace Core {

/// The registry of the relay tunnel's local ports (empty until a tunnel
/// registers one). Requests from 127.0.0.1 on a registered port count as
/// relayed.
class RelayPorts {
public:
    /// Registers a local port of the tunnel.
    static void add(int port);
    /// Removes it again.
    static void remove(int port);
    /// True when the port is registered.
    static bool contains(int port);
    /// Removes every port.
    static void clear();
};

/// True when `address` is 127.0.0.1 itself (its text would be "127.0.0.1"): the address the
/// relay tunnel connects from, and the only one the web server takes for this computer's
/// own. Compared without making its text.
bool isLocalHostAddress(const Poco::Net::IPAddress& address);

}  // namespace Core
}  // namespace Orvane
