/*
 * Answers with a path that has no host, which keeps the browser on the address it used, unless
 * every check passes and an absolute URL is built.
 */
#include "EntryLocation.h"

namespace Orvane {
namespace Core {

std::string entryLocation(const Poco::Net::NameValueCollection& headers,
                          const WebEnvironment& environment)
{
    const std::string page = "/ui/core/index.html";
    const Poco::Net::NameValueCollection::ConstIterator forwarded = headers.find("X-Forwarded-For");
    if (forwarded == headers.end()) return page;
    // An unknown public address matches nothing (not even an empty header).
    const std::string publicIP = environment.cachedPublicIP();
    // The whole header value is compared, so a comma-separated list does not match a single
    // address it contains.
    if (publicIP.empty() || forwarded->second != publicIP) return page;
    const std::string priv = environment.cachedPrivateIP();
    if (!environment.wanLanRedirect() || priv.empty() || priv == "127.0.0.1") return page;
    return std::string(environment.isHTTPS() ? "https://" : "http://") + priv + ":" +
           std::to_string(environment.httpPort()) + page;
}

}  // namespace Core
}  // namespace Orvane
