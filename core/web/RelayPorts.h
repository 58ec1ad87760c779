#pragma once
// RelayPorts: the local ports from which the relay tunnel connects to the web
// server.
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

}  // namespace Core
}  // namespace Orvane
