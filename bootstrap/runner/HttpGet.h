#pragma once
// HttpGet: the plain HTTP GET the updater uses for manifests, plug-in lists and files.

#include "orvane/context/ProfileAccess.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <istream>
#include <string>

namespace Orvane {
namespace Patch {

/// The path and query of `uri` to ask for: "/" when it has none.
inline std::string requestPathOf(const Poco::URI& uri)
{
    std::string path = uri.getPathAndQuery();
    if (path.empty()) path = "/";
    return path;
}

/// Gives `session` a timeout of `timeoutSeconds` and the profile's proxy (when it has one),
/// sends a GET for `path` and reads the response head into `response`. The body stream it
/// gives lives as long as `session`. Network errors throw.
inline std::istream& sendGet(Poco::Net::HTTPClientSession& session, const std::string& path,
                             long timeoutSeconds, Poco::Net::HTTPResponse& response)
{
    session.setTimeout(Poco::Timespan(timeoutSeconds, 0));
    const auto profile = Util::ProfileAccess::current();
    if (profile->getHTTPProxyEnabled())
        session.setProxy(profile->getHTTPProxyHost(),
                         static_cast<Poco::UInt16>(profile->getHTTPProxyPort()));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    return session.receiveResponse(response);
}

}  // namespace Patch
}  // namespace Orvane
