#pragma once
// EntryLocation: where the web server's "/" sends a browser.
#include "WebEnvironment.h"

#include <Poco/Net/NameValueCollection.h>
#include <string>

namespace Orvane {
namespace Core {

/// The interface's start page, "/ui/core/index.html". A request that came back in through
/// the installation's public address (its first "X-Forwarded-For" header exactly the cached
/// public address, which must be known) is sent to it on the private address instead
/// (scheme, private address, HTTP port), when "WAN_LAN_Redirect" asks for it and a private
/// address other than "127.0.0.1" is known. Nothing of the request but that comparison
/// reaches the location. Never throws on what a client sends.
std::string entryLocation(const Poco::Net::NameValueCollection& headers,
                          const WebEnvironment& environment);

}  // namespace Core
}  // namespace Orvane
