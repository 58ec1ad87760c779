#include "WebDAVFront.h"

#include "CoreHTTPHandlers.h"
#include "CrossSiteGuard.h"
#include "DrivePaths.h"
#include "WebDAVProcessor.h"
#include "WebEnvironment.h"

#include "files/FileSending.h"
#include "orvane/context/AccessTests.h"
#include "orvane/message/PeerID.h"
#include "orvane/replies/HTTP.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>
#include <sstream>

namespace Orvane {
namespace Core {

const char* const WEBDAV_REALM = "Orvane WebDAV";
const char* const WEBDAV_GATE_PLUGIN = "zuzevorizo";

namespace {

/// The fixed salt of the owner check; its value does not change the outcome.
const std::string CREDENTIAL_SALT = "4718293056172";

bool equalInConstantTime(const std::string& a, const std::string& b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::string& longer = a.size() >= b.size() ? a : b;
    for (std::size_t i = 0; i < longer.size(); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

/// The decoded Base64 text; false when it is not Base64.
bool decodeBase64(const std::string& text, std::string& out)
{
    try {
        std::istringstream in(text);
        Poco::Base64Decoder decoder(in);
        std::ostringstream decoded;
        decoded << decoder.rdbuf();
        if (decoder.bad()) return false;
        out = decoded.str();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

/// The decoded path of the request's target (its query left out).
std::string requestPath(const Poco::Net::HTTPServerRequest& request)
{
    return Poco::URI(request.getURI()).getPath();
}

/// The drive road: the owner's disks, every method allowed within the allowed paths.
void serveDrivePath(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                    const std::string& path)
{
    if (!authenticateWebDAVOwner(request, response)) return;
    WebDAVProcessor processor(true);
    boost::shared_ptr<WebDAVRequest> method = processor.parseRequest(request);
    const std::string local = convertDrivePathToLocal(path);
    if (!Util::isAllowedPath(local)) {
        sendWebDAVRefusal(response);
        return;
    }
    std::string destination;
    if (request.has("Destination"))
        destination = convertDrivePathToLocal(Poco::URI(request.get("Destination")).getPath());
    if (!Util::isAllowedPath(destination)) {
        sendWebDAVRefusal(response);
        return;
    }
    // A folder's href ends in "/", so that its children's names can follow; a file's does not.
    std::string base = path;
    if (local.empty() || (Poco::File(local).exists() && Poco::File(local).isDirectory()))
        Util::addSeparatorToURL(path, base);
    if (!method || !processor.processRequest(method, request, response, local, base, destination)) {
        if (!response.sent()) sendWebDAVRefusal(response);
    }
}

/// Paths that are neither drive paths nor application paths.
void serveOtherPath(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    if (request.getMethod() == "OPTIONS") {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
        response.set("Allow", "GET,HEAD,POST,OPTIONS");
        response.set("Accept-Ranges", "bytes");
        response.setContentLength(0);
        response.send();
        return;
    }
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
    response.setContentLength(0);
    response.send();
}

}  // namespace

bool checkWebDAVCredentials(const std::string& user, const std::string& password)
{
    std::shared_ptr<const WebEnvironment> env = WebEnvironment::current();
    const std::string owner = env->ownerPeerID();
    if (owner.empty()) return false;
    if (Data::PeerID(owner).getBaseUser() != user) return false;
    std::string expected;
    if (!env->securityHash(CREDENTIAL_SALT, expected) || expected.empty()) return false;
    const std::string computed = Util::getSHA1Hash(Util::getSHA1Hash(CREDENTIAL_SALT) +
                                                   Util::getSHA1Hash(Util::getSHA1Hash(password)));
    return equalInConstantTime(expected, computed);
}

bool authenticateWebDAVOwner(Poco::Net::HTTPServerRequest& request,
                             Poco::Net::HTTPServerResponse& response)
{
    if (!request.has(Poco::Net::HTTPRequest::AUTHORIZATION)) {
        sendWebDAVChallenge(response, WEBDAV_REALM);
        return false;
    }
    std::string scheme, info, decoded;
    request.getCredentials(scheme, info);
    const std::string::size_type colon = decodeBase64(info, decoded) ? decoded.find(':')
                                                                     : std::string::npos;
    if (colon == std::string::npos || colon == 0 || colon + 1 == decoded.size() ||
        !checkWebDAVCredentials(decoded.substr(0, colon), decoded.substr(colon + 1))) {
        sendWebDAVRefusal(response);
        return false;
    }
    return true;
}

void sendWebDAVRefusal(Poco::Net::HTTPServerResponse& response,
                       Poco::Net::HTTPResponse::HTTPStatus status)
{
    response.setStatusAndReason(status);
    response.setContentType("text/html");
    response.setContentLength(0);
    response.send();
}

void sendWebDAVChallenge(Poco::Net::HTTPServerResponse& response, const std::string& realm)
{
    response.requireAuthentication(realm);
    response.setContentLength(0);
    response.send();
}

void CoreHTTPHandlers::getWebDAV(Poco::Net::HTTPServerRequest& request,
                                 Poco::Net::HTTPServerResponse& response)
{
    if (!WebEnvironment::current()->isPluginNameLoaded(WEBDAV_GATE_PLUGIN)) {
        sendWebDAVRefusal(response);
        return;
    }
    // The writing methods trust the login, so they must come from the server's own pages or
    // a WebDAV client, never from another site.
    if (WebDAVProcessor::isWritingMethod(request.getMethod()) && isCrossSiteRequest(request)) {
        sendWebDAVRefusal(response);
        return;
    }
    const std::string path = requestPath(request);
    if (path == "/" || path.find("/Drive_") != std::string::npos)
        serveDrivePath(request, response, path);
    else
        serveOtherPath(request, response);
}

void CoreHTTPHandlers::getWebDAVFileRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response)
{
    const std::string path = requestPath(request);
    if (path.find("/Drive_") == std::string::npos) {
        sendNotFound(request, response);
        return;
    }
    if (!authenticateWebDAVOwner(request, response)) return;
    const std::string local = convertDrivePathToLocal(path);
    if (!Util::isAllowedPath(local)) {
        sendWebDAVRefusal(response);
        return;
    }
    sendFileResponse(request, response, local, Util::HTTP::getHTTPContentType(local), "", "", "");
}

}  // namespace Core
}  // namespace Orvane
