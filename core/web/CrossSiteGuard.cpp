#include "CrossSiteGuard.h"

#include "WebEnvironment.h"

#include "orvane/platform/NetworkInterfaces.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Core {

namespace {

/// The host part of "host", "host:port", "[v6]" or "[v6]:port", lower case.
std::string hostPart(const std::string& value)
{
    std::string host;
    if (!value.empty() && value[0] == '[') {
        const std::string::size_type close = value.find(']');
        if (close == std::string::npos) return std::string();
        host = value.substr(1, close - 1);
    } else {
        const std::string::size_type colon = value.find(':');
        host = value.substr(0, colon);
        // More than one colon without brackets: a bare IPv6 address.
        if (colon != std::string::npos && value.find(':', colon + 1) != std::string::npos)
            host = value;
    }
    return Poco::toLower(host);
}

bool isMachineAddress(const Poco::Net::IPAddress& address)
{
    try {
        for (const Platform::InterfaceAddress& a : Platform::NetworkInterfaces::list())
            if (a.address == address) return true;
    } catch (const Poco::Exception&) {
    }
    return false;
}

}  // namespace

bool isOwnHost(const std::string& value)
{
    const std::string host = hostPart(value);
    if (host.empty()) return false;
    if (host == "localhost") return true;
    Poco::Net::IPAddress address;
    if (Poco::Net::IPAddress::tryParse(host, address))
        return address.isLoopback() || isMachineAddress(address);
    try {
        const std::string node = Poco::toLower(Poco::Environment::nodeName());
        if (host == node) return true;
        // The multicast-DNS name that avahi announces: the host name's first label + ".local".
        if (!node.empty() && host == node.substr(0, node.find('.')) + ".local") return true;
    } catch (const Poco::Exception&) {
    }
    const std::string domain = hostPart(WebEnvironment::current()->domain());
    return !domain.empty() && host == domain;
}

bool isCrossSiteRequest(const Poco::Net::HTTPServerRequest& request)
{
    if (Poco::icompare(request.get("Sec-Fetch-Site", ""), "cross-site") == 0) return true;
    if (request.has("Origin")) {
        const std::string origin = request.get("Origin");
        try {
            const Poco::URI uri(origin);
            const std::string scheme = uri.getScheme();
            const bool https = WebEnvironment::current()->isHTTPS();
            if (scheme != (https ? "https" : "http")) return true;
            if (!uri.getPath().empty() || !uri.getRawQuery().empty()) return true;
            if (uri.getPort() != WebEnvironment::current()->httpPort()) return true;
            if (!isOwnHost(uri.getHost())) return true;
        } catch (const Poco::Exception&) {
            return true;
        }
    }
    // No Host header (HTTP/1.0) names no host of ours.
    return !isOwnHost(request.get("Host", ""));
}

}  // namespace Core
}  // namespace Orvane
