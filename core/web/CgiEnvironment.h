#pragma once
// CgiEnvironment: the CGI/1.1 variables a plug-in script is started with, made from the
// request head and what the handler has decided about the run.
#include <Poco/Net/HTTPRequest.h>
#include <cstddef>
#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// What a script run adds to its request: where the script is, who calls it and how the
/// server is seen.
struct CgiRun {
    std::string folder;    ///< the program folder, where scripts run
    std::string relative;  ///< the script's path below "plugins"
    std::string serverName;
    std::string serverPort;
    bool https = false;
    int role = 0;                               ///< the caller's AuthKey role
    std::string user;                           ///< the guest's name (role 30 only)
    std::string apiKey;                         ///< the owner's script key (role 100 only)
    std::vector<std::string> profileVariables;  ///< "NAME=value" entries, in order
    std::size_t bodySize = 0;                   ///< the length of a POST's body
};

/// The variables of one script run, "NAME=value" each, in the order the script is given them:
/// the fixed ones, the query and target as received, the script's names, the server's name
/// and port, "User-Agent", "Accept", "Accept-Encoding" and "Range" where present, "HTTPS",
/// the caller (the script key for the owner only), the profile's variables, "Referer" where
/// present, the cookies as "name=value;" each (readRequestCookies' order), the content type
/// (form encoding when empty) and length ("0" but for POST).
///
/// No value carries NUL, CR or LF: each is written "%00", "%0D", "%0A", the form the target
/// has on the wire, which a script decodes back. A cookie's ";" is written "%3B" so that the
/// cookie list reads back as the cookies it was made of. Every value is at most three times
/// the length of what it comes from. Never throws on what a client sends (a target that is
/// not a URI has an empty query).
std::vector<std::string> cgiEnvironment(const Poco::Net::HTTPRequest& head, const CgiRun& run);

}  // namespace Core
}  // namespace Orvane
