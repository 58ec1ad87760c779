/*
 * Turns host names into IP addresses through Poco's socket address constructor, behind a shared
 * interface so that callers need not know the resolver's class.
 */
#include "orvane/net/HostResolver.h"

#include <Poco/Net/SocketAddress.h>

namespace Orvane {
namespace Util {

namespace {

class SystemResolver : public HostResolver {
public:
    Poco::Net::IPAddress resolve(const std::string& name) override
    {
        return Poco::Net::SocketAddress(name, Poco::UInt16(0)).host();
    }
};

}  // namespace

std::shared_ptr<HostResolver> HostResolver::system() { return std::make_shared<SystemResolver>(); }

}  // namespace Util
}  // namespace Orvane
