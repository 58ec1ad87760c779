#pragma once
// NetworkInterfaces: the addresses bound to this computer's network interfaces.

#include <Poco/Net/IPAddress.h>

#include <functional>
#include <string>
#include <vector>

namespace Orvane {
namespace Platform {

/// One address bound to one interface (an interface with several addresses appears once per
/// address).
struct InterfaceAddress {
    std::string name;              ///< the interface's name ("eth0")
    Poco::Net::IPAddress address;  ///< one of its addresses
};

/// The interface listing that the host utilities read; tests install their own source.
class NetworkInterfaces {
public:
    /// A function listing interface addresses; it may throw Poco::Exception.
    using Source = std::function<std::vector<InterfaceAddress>()>;

    /// The addresses of the interfaces that are up and carry IP, in the system's order
    /// (POCO's NetworkInterface::list), or the installed source's answer. Errors of the
    /// listing reach the caller as Poco::Exception.
    static std::vector<InterfaceAddress> list();

    /// Installs a source for every thread; an empty one restores the system listing.
    static void setSource(Source source);
};

}  // namespace Platform
}  // namespace Orvane
