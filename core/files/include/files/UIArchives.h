#pragma once
// The browser interface, served out of each plug-in's zip archive.

#include <string>

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace Orvane {
namespace Core {

/// Answers a request for "/ui/" + plug-in name + "/" + file name (the whole URI
/// percent-decoded first, the file name cut at "?") through getZipFile; 404 when a name is
/// missing. Always answers the request.
void serveUI(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

/// Answers with the member `fileName` of the plug-in's archive (its folder from the plug-in
/// manager + name + ".zip"; without a started plug-in the program folder + name + ".zip"):
/// the stored ".gz" member with "Content-Encoding: gzip" when "Accept-Encoding" contains
/// "gzip", else that member inflated, else the plain member; "Expires" one week ahead for
/// ".cache." names (and ".png" and ".gif" plain members). 404 when the archive or member is
/// missing. Each archive is opened once and kept; one that changed on disk is reopened.
/// Safe on any number of threads. Always answers the request.
void getZipFile(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                const std::string& pluginName, const std::string& fileName);

}  // namespace Core
}  // namespace Orvane
