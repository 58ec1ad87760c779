#pragma once
// CrossSiteGuard: refuses cross-site and DNS-rebinding requests to handlers
// that trust the TCP peer.
#include <Poco/Net/HTTPServerRequest.h>
#include <string>

namespace Orvane {
namespace Core {

/// True when `host` (a Host header value or an origin's host, with or without
/// ":port", IPv6 in brackets; any case) names this server: a loopback name or
/// address, an address of this machine's interfaces, its host name, its
/// multicast-DNS name (the host name's first label + ".local"), or the configured
/// domain.
bool isOwnHost(const std::string& host);

/// True when a request that is trusted because of its TCP peer must be refused
/// (403): it has an "Origin" that is not one of the server's own ("null"
/// included), or "Sec-Fetch-Site: cross-site", or a Host that is not one of the
/// server's own names.
bool isCrossSiteRequest(const Poco::Net::HTTPServerRequest& request);

}  // namespace Core
}  // namespace Orvane
