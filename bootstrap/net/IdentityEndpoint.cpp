/*
 * Builds the https URL of a path on a domain. A domain server's host comes from its PeerID;
 * another domain is used as given, with a port added only when it is not 443.
 */
#include "orvane/net/IdentityEndpoint.h"

#include "orvane/message/PeerID.h"
#include "orvane/settings/SettingsAccessor.h"

namespace Orvane {
namespace Util {

namespace {

/// The setting "DomainHTTPSPort"; 443 when it is missing or not a port.
int plainDomainPort()
{
    try {
        const int port = Orvane::Settings()->getSetting("DomainHTTPSPort").getInt();
        if (port > 0 && port <= 65535) return port;
    } catch (const std::exception&) {
    }
    return 443;
}

}  // namespace

std::string identityServiceURL(const std::string& domain, bool domainServer,
                               const std::string& path)
{
    if (domainServer) return "https://" + Data::PeerID("name", domain).getHostAddress() + path;
    // A colon is taken as a port already in the domain, so the setting is not read.
    if (domain.find(':') != std::string::npos) return "https://" + domain + path;
    const int port = plainDomainPort();
    return "https://" + domain + (port == 443 ? std::string() : ":" + std::to_string(port)) + path;
}

}  // namespace Util
}  // namespace Orvane
