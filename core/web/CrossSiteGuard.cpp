#include "CrossSiteGuard.h"

#include "WebEnvironment.h"

#include "orvane/platform/NetworkInterfaces.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/EncodeString.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

#include <ostream>

namespace Orvane {
namespace Core {

const char* const kAllowedHostNamesSetting = "AllowedHostNames";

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

/// True when the setting "AllowedHostNames" lists `host` (lower case, without port).
bool isAllowedName(const std::string& host)
{
    const std::string names = Orvane::Settings()->getString(kAllowedHostNamesSetting, "");
    const Poco::StringTokenizer list(
        names, ",", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& name : list)
        if (hostPart(name) == host) return true;
    return false;
}

}  // namespace

bool isOwnHost(const std::string& value)
{
    const std::string host = hostPart(value);
    if (host.empty()) return false;
    if (host == "localhost") return true;
    // The address tests that need no setting and no interface list come first.
    Poco::Net::IPAddress address;
    const bool isAddress = Poco::Net::IPAddress::tryParse(host, address);
    if (isAddress && address.isLoopback()) return true;
    if (isAllowedName(host)) return true;
    if (isAddress) return isMachineAddress(address);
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

bool isShareNavigation(const Poco::Net::HTTPServerRequest& request)
{
    const std::string& method = request.getMethod();
    if (method != Poco::Net::HTTPRequest::HTTP_GET && method != Poco::Net::HTTPRequest::HTTP_HEAD)
        return false;
    std::string path;
    try {
        path = Poco::URI(request.getURI()).getPath();
    } catch (const Poco::Exception&) {
        return false;
    }
    return isSharePage(method, path);
}

bool isSharePage(const std::string& method, const std::string& path)
{
    if (method != Poco::Net::HTTPRequest::HTTP_GET && method != Poco::Net::HTTPRequest::HTTP_HEAD)
        return false;
    static const std::string kSharePages = "/app/portico/share/";
    if (path.compare(0, kSharePages.size(), kSharePages) != 0) return false;
    // A path that climbs out of the share pages is no share page.
    const std::string rest = "/" + path.substr(kSharePages.size()) + "/";
    return rest.find("/../") == std::string::npos && rest.find("/./") == std::string::npos;
}

CrossSiteRefusal crossSiteRefusal(const Poco::Net::HTTPServerRequest& request, std::string& name)
{
    return crossSiteRefusal(request, isShareNavigation(request), name);
}

CrossSiteRefusal crossSiteRefusal(const Poco::Net::HTTPServerRequest& request, bool shareNavigation,
                                  std::string& name)
{
    // A share link opened from another site (a mailed link in web mail) is a cross-site
    // navigation that must work; its Host is still checked.
    if (!shareNavigation && Poco::icompare(request.get("Sec-Fetch-Site", ""), "cross-site") == 0)
        return CrossSiteRefusal::OtherSite;
    if (!shareNavigation && request.has("Origin")) {
        const std::string origin = request.get("Origin");
        try {
            const Poco::URI uri(origin);
            const std::string scheme = uri.getScheme();
            const bool https = WebEnvironment::current()->isHTTPS();
            if (scheme != (https ? "https" : "http")) return CrossSiteRefusal::OtherSite;
            if (!uri.getPath().empty() || !uri.getRawQuery().empty())
                return CrossSiteRefusal::OtherSite;
            if (uri.getPort() != WebEnvironment::current()->httpPort())
                return CrossSiteRefusal::OtherSite;
            if (!isOwnHost(uri.getHost())) {
                name = hostPart(uri.getHost());
                return name.empty() ? CrossSiteRefusal::OtherSite : CrossSiteRefusal::UnknownName;
            }
        } catch (const Poco::Exception&) {
            return CrossSiteRefusal::OtherSite;
        }
    }
    // No Host header (HTTP/1.0) names no host of ours.
    const std::string host = request.get("Host", "");
    if (isOwnHost(host)) return CrossSiteRefusal::None;
    name = hostPart(host);
    return name.empty() ? CrossSiteRefusal::OtherSite : CrossSiteRefusal::UnknownName;
}

bool isCrossSiteRequest(const Poco::Net::HTTPServerRequest& request)
{
    std::string name;
    return crossSiteRefusal(request, name) != CrossSiteRefusal::None;
}

void sendCrossSiteRefusal(Poco::Net::HTTPServerResponse& response, CrossSiteRefusal reason,
                          const std::string& name)
{
    std::string explanation;
    if (reason == CrossSiteRefusal::UnknownName) {
        const std::string shown = Util::EncodeString(name);
        explanation =
            "<p>This computer's Orvane does not answer to the name &quot;" + shown +
            "&quot;: a page of another site could use such a name to reach it.</p>\n"
            "<p>If the name is one of your own network (your router's name for this computer, "
            "or your dynamic DNS name), add it to the setting &quot;AllowedHostNames&quot; "
            "(names separated by commas). While Orvane is stopped, add this line inside "
            "&lt;variantrow&gt; of the file &quot;configex.xml&quot; in Orvane's data folder, "
            "then start Orvane again:</p>\n<pre>&lt;rowentry&gt;&lt;name&gt;AllowedHostNames"
            "&lt;/name&gt;&lt;type&gt;string&lt;/type&gt;&lt;value&gt;" +
            shown +
            "&lt;/value&gt;&lt;/rowentry&gt;</pre>\n"
            "<p>Until then, reach Orvane by its address (on this computer: 127.0.0.1).</p>\n";
    } else {
        explanation = "<p>This request came from a page of another site, and Orvane does not "
                      "answer it. Open Orvane from its own pages.</p>\n";
    }
    const std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<title>Orvane: 403 Forbidden"
                             "</title>\n</head>\n<body>\n<h1>Orvane refused this request</h1>\n" +
                             explanation + "</body>\n</html>\n";
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
    response.setContentType("text/html; charset=utf-8");
    response.sendBuffer(page.data(), page.size());
}

}  // namespace Core
}  // namespace Orvane
