#pragma once
// CrossSiteGuard: refuses cross-site and DNS-rebinding requests to handlers
// that trust the TCP peer.
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <string>

namespace Orvane {
namespace Core {

/// The setting of the host names (comma-separated) that the guard accepts beside its own
/// rules: the names by which a home network reaches this computer ("box.lan", a dynamic
/// DNS name used from inside). Empty by default.
extern const char* const kAllowedHostNamesSetting;

/// Why a request that is trusted because of its TCP peer is refused.
enum class CrossSiteRefusal {
    None,         ///< not refused
    OtherSite,    ///< a page of another site sent it, or it names no host at all
    UnknownName,  ///< it reaches this server by a name the server does not know
};

/// True when `host` (a Host header value or an origin's host, with or without
/// ":port", IPv6 in brackets; any case) names this server: a loopback name or
/// address, an address of this machine's interfaces, its host name, its
/// multicast-DNS name (the host name's first label + ".local"), the configured
/// domain, or one of the names of the setting "AllowedHostNames" (exact names,
/// any case, a port given there is ignored).
bool isOwnHost(const std::string& host);

/// True for a GET or HEAD of a share page (a path below "/app/portico/share/" without
/// "." or ".." segments): a link that guests open from anywhere.
bool isShareNavigation(const Poco::Net::HTTPServerRequest& request);

/// isShareNavigation for a request of `method` whose target's decoded path is `path`.
bool isSharePage(const std::string& method, const std::string& path);

/// Whether and why a request that is trusted because of its TCP peer must be
/// refused: it has an "Origin" that is not one of the server's own ("null"
/// included), or "Sec-Fetch-Site: cross-site", or a Host that is not one of the
/// server's own names. A share page navigation (isShareNavigation) is judged by its
/// Host alone. With UnknownName, `name` receives the host name that was
/// not known (lower case, without port).
CrossSiteRefusal crossSiteRefusal(const Poco::Net::HTTPServerRequest& request, std::string& name);

/// crossSiteRefusal with isShareNavigation's answer for the request already known.
CrossSiteRefusal crossSiteRefusal(const Poco::Net::HTTPServerRequest& request, bool shareNavigation,
                                  std::string& name);

/// True when crossSiteRefusal refuses the request.
bool isCrossSiteRequest(const Poco::Net::HTTPServerRequest& request);

/// Answers a refused request 403 with a page that says why; for an unknown name,
/// the name and the setting that lets the server answer to it.
void sendCrossSiteRefusal(Poco::Net::HTTPServerResponse& response, CrossSiteRefusal reason,
                          const std::string& name);

}  // namespace Core
}  // namespace Orvane
