#pragma once
// HostUtil: what this computer is called and reached by on the network.

#include <string>

namespace Orvane {
namespace Util {

/// Picks this computer's address on the local network. The eligible addresses are the IPv4
/// addresses of the interfaces (Platform::NetworkInterfaces) that are neither loopback nor
/// wildcard nor begin with "0."; site-local ones (10/8, 172.16/12, 192.168/16) are counted
/// first, in list order, then all eligible ones again with the count going on, and the one
/// whose count equals the setting "NetworkInterface" (0 when unknown or not an int) is
/// chosen. With none chosen from a non-empty list, `address` is "127.0.0.1" and `fallback`
/// true; with an empty list `address` is "". True, unless listing the interfaces failed:
/// then false and both outputs keep what they had.
bool getPrivateIPAddress(std::string& address, bool& fallback);

/// The address under which this computer's web server is reached from outside: the
/// customisation value "CustomURL" when there is one; else, for the logged-in profile's
/// PeerID user U (before any "~") and host H, "http(s)://U.H" through an active relay (its
/// scheme, no port), or "http(s)://U.H" with ":port" unless the port is the scheme's
/// default (80 for http, 443 for https). "" after an error (logged on "root").
std::string getPublicBaseURL();

/// The first network adapter's hardware address, "xx:xx:xx:xx:xx:xx"; "" when the
/// computer has none (or reports only zeros).
std::string getMacID();

}  // namespace Util
}  // namespace Orvane
