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

/// The address under which this computer's web server is reached from outside, one a
/// browser opens: the customisation value "CustomURL" when there is one; else, for the
/// logged-in profile's PeerID user U (before any "~") and host H (a name, with or without a
/// port), "http(s)://U.H" through an active relay (its scheme, no port of ours), or
/// "http(s)://U.N" where N is H without its port, with ":port" unless the web port is the
/// scheme's default (80 for http, 443 for https). A browser takes no name below an address,
/// so where H is an IP address (with or without a port) the link names this computer's own
/// address (127.0.0.1 where H is a loopback address, else the cached private address, else
/// 127.0.0.1) with the web port in the same way, relay or not. "" after an error (logged on
/// "root").
std::string getPublicBaseURL();

/// The first network adapter's hardware address, "xx:xx:xx:xx:xx:xx"; "" when the
/// computer has none (or reports only zeros).
std::string getMacID();

}  // namespace Util
}  // namespace Orvane
