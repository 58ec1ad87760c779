#pragma once
// WebDAVFront: the checks of the WebDAV entry that more than one road uses.
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <string>

namespace Orvane {
namespace Core {

/// The realm of the Basic challenge on drive paths.
extern const char* const WEBDAV_REALM;

/// The plug-in without which WebDAV requests are refused.
extern const char* const WEBDAV_GATE_PLUGIN;

/// True when `user` is the logged-in owner's user name (before any "~") and the SHA-1 hex
/// of `password` is the profile's key. Compares in constant time; false when no profile is
/// logged in.
bool checkWebDAVCredentials(const std::string& user, const std::string& password);

/// The owner check of a drive request. True when its Basic credentials name the owner.
/// Otherwise the answer is written: without an "Authorization" header the Basic challenge for
/// WEBDAV_REALM, for credentials that are not Base64, have no ":", an empty user or password,
/// or are wrong, 403. Refused credentials count towards the client's login lock-out (while a
/// profile is logged in); a locked-out client is answered 403 without its credentials being
/// checked. The password is never logged.
bool authenticateWebDAVOwner(Poco::Net::HTTPServerRequest& request,
                             Poco::Net::HTTPServerResponse& response);

/// The WebDAV refusal: status `status`, "text/html", Content-Length 0, no body.
void sendWebDAVRefusal(
    Poco::Net::HTTPServerResponse& response,
    Poco::Net::HTTPResponse::HTTPStatus status = Poco::Net::HTTPResponse::HTTP_FORBIDDEN);

/// The Basic challenge for `realm`: 401 with "WWW-Authenticate", empty body.
void sendWebDAVChallenge(Poco::Net::HTTPServerResponse& response, const std::string& realm);

}  // namespace Core
}  // namespace Orvane
