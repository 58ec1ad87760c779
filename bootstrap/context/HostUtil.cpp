/*
 * Works out how this computer can be addressed: its private IP address, its public base URL and
 * its hardware address. The URL is built from the customisation values and the current
 * ProfileAccess, whereas the IP address comes from the platform's interface list and the
 * "NetworkInterface" setting. Poco failures are turned into a false or empty result, so callers
 * must test for these.
 */
#include "orvane/context/HostUtil.h"

#include "orvane/message/Exceptions.h"
#include "orvane/platform/NetworkInterfaces.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/context/CustomizationManagerAccessor.h"
#include "orvane/context/ProfileAccess.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/IPAddress.h>

#include <vector>

namespace Orvane {
namespace Util {

namespace {

using Platform::InterfaceAddress;

std::string describe(const std::vector<InterfaceAddress>& interfaces)
{
    std::string text;
    for (const InterfaceAddress& nic : interfaces)
        text += nic.name + "==" + nic.address.toString() + ", ";
    return text + "\n";
}

bool eligible(const Poco::Net::IPAddress& address, bool siteLocalOnly)
{
    // Only IPv4 addresses pass, and those starting with "0." are dropped as they name no usable
    // host. Site-local means the private ranges such as 192.168.x.x.
    return !address.isLoopback() && !address.isWildcard() &&
           (!siteLocalOnly || address.isSiteLocal()) &&
           address.family() == Poco::Net::IPAddress::IPv4 &&
           address.toString().compare(0, 2, "0.") != 0;
}

/// Counts the eligible addresses on from `count`; the one counted as `wanted` is chosen.
bool choose(const std::vector<InterfaceAddress>& interfaces, bool siteLocalOnly, int wanted,
            int& count, std::string& chosen)
{
    for (const InterfaceAddress& nic : interfaces) {
        if (!eligible(nic.address, siteLocalOnly)) continue;
        // The index is zero-based, and a negative `wanted` never matches.
        if (count++ == wanted) {
            chosen = nic.address.toString();
            return true;
        }
    }
    return false;
}

/// A peer domain ("host" or "host:port") without its port.
std::string withoutPort(const std::string& domain) { return domain.substr(0, domain.find(':')); }

int wantedInterface()
{
    try {
        return Orvane::Settings()->getSetting("NetworkInterface").getInt();
    } catch (const Orvane::Exception&) {
        return 0;  // settings not initialised yet: the first address
    }
}

}  // namespace

bool getPrivateIPAddress(std::string& address, bool& fallback)
{
    Poco::Logger& log = Poco::Logger::get("root");
    std::vector<InterfaceAddress> interfaces;
    try {
        interfaces = Platform::NetworkInterfaces::list();
    } catch (const Poco::Exception&) {
        // This is the one false result, and it leaves both output arguments untouched.
        return false;
    }
    address.clear();
    fallback = false;
    const int wanted = wantedInterface();
    int count = 0;
    log.trace("*** Getting Private IP: " + describe(interfaces));
    std::string chosen;
    bool found = choose(interfaces, true, wanted, count, chosen);
    if (!found) {
        log.trace(describe(interfaces));
        // The second pass starts at the top of the list again but keeps the count. With one
        // private and one public address and `wanted` 2, the first pass counts the private one as
        // 0, the second counts it as 1 and then chooses the public one as 2.
        found = choose(interfaces, false, wanted, count, chosen);
    }
    // With no interfaces at all the function still returns true, with `address` empty and
    // `fallback` false.
    if (!found && !interfaces.empty()) {
        chosen = "127.0.0.1";
        fallback = true;
        found = true;
    }
    if (found) {
        address = chosen;
        log.trace("Using IP Address : " + address);
    }
    return true;
}

std::string getPublicBaseURL()
{
    try {
        // A "CustomURL" value wins over everything else and is returned exactly as written.
        if (const Data::VariantField* custom =
                Orvane::CustomizationManager()->getCustomizationValue("CustomURL"))
            return custom->getString();
        std::shared_ptr<const ProfileAccess> profile = ProfileAccess::current();
        const Data::PeerID peer = profile->getPeerID();
        const std::string domain = withoutPort(peer.getHost());
        Poco::Net::IPAddress address;
        const bool direct = Poco::Net::IPAddress::tryParse(domain, address);
        if (profile->relayActive() && !direct)
            return (profile->relayIsHTTPS() ? "https://" : "http://") + peer.getBaseUser() + "." +
                   peer.getHost();
        std::string host = peer.getBaseUser() + "." + domain;
        if (direct) {
            // A directory on this computer's loopback makes every peer one of this computer.
            host = address.isLoopback() ? std::string() : profile->getCachedPrivateIP();
            if (host.empty()) host = "127.0.0.1";
        }
        const bool https = profile->isHTTPS();
        const int port = profile->getHTTPPort();
        std::string url = (https ? "https://" : "http://") + host;
        // The port is left out when it is the scheme's default: http on 80 gives no suffix, http
        // on 10001 gives ":10001".
        if (port != (https ? 443 : 80)) url += ":" + std::to_string(port);
        return url;
    } catch (const Poco::Exception& e) {
        Poco::Logger::get("root").error(std::string("Orvane::Util::getPublicBaseURL") + e.what());
    }
    return std::string();
}

std::string getMacID()
{
    try {
        Poco::Environment::NodeId id;
        Poco::Environment::nodeId(id);
        // An all-zero id means that no adapter address was found, so it is reported as an empty
        // string.
        for (unsigned char byte : id)
            if (byte != 0) return Poco::Environment::nodeId();
    } catch (const Poco::Exception&) {
        // No adapter.
    }
    return std::string();
}

}  // namespace Util
}  // namespace Orvane
