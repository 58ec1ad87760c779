#pragma once
// HostResolver: the system's look-up of a host name, behind an interface that tests replace.
#include <Poco/Net/IPAddress.h>

#include <memory>
#include <string>

namespace Orvane {
namespace Util {

/// Looks up the address of a host name, waiting as long as the look-up takes.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    /// The address a socket address of `name` would take (Poco::Net::SocketAddress: the
    /// system's first answer, an IPv4 one first where it prefers those). Throws a Poco
    /// exception when the name has no address. Any thread.
    virtual Poco::Net::IPAddress resolve(const std::string& name) = 0;

    /// The system's resolver (its hosts file and name servers, with their own time-outs).
    static std::shared_ptr<HostResolver> system();
};

}  // namespace Util
}  // namespace Orvane
