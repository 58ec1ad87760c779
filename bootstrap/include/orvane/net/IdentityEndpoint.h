#pragma once
// The two addresses at which a domain's identity service is asked.

#include <string>

namespace Orvane {
namespace Util {

/// The address of an identity-service request: "https://", the endpoint, then `path`.
/// The domain server is the domain with ":24465" added unless it names a port; the plain
/// domain is the domain as written, with ":" and the setting "DomainHTTPSPort" (default
/// 443, which is left out) added unless it names a port. A domain that names a port
/// therefore gives the same address both ways.
std::string identityServiceURL(const std::string& domain, bool domainServer,
                               const std::string& path);

}  // namespace Util
}  // namespace Orvane
