#include "WebDAVFront.h"

#include "CoreHTTPHandlers.h"
#include "CoreHTTPServer.h"
#include "CrossSiteGuard.h"
#include "DrivePaths.h"
#include "RequestBridge.h"
#include "WebDAVProcessor.h"
#include "WebDAVPutRequest.h"
#include "WebEnvironment.h"
#include "WebReply.h"
#include "WebExposure.h"
#include "WebSettings.h"

#include "files/FileSending.h"
#include "orvane/util/Base64Text.h"
#include "orvane/context/AccessTests.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/message/PeerID.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/PathUtil.h"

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

namespace Web = Util::WebProtocol;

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

void trace(const std::string& text)
{
    Poco::Logger& logger = Poco::Logger::get("CoreHTTPHandlers");
    if (logger.trace()) logger.trace(text);
}

/// The decoded path of the request's target (its query left out).
std::string requestPath(const Poco::Net::HTTPServerRequest& request)
{
    return Poco::URI(request.getURI()).getPath();
}

/// True for the drive road's paths: the top level and the owner's disks ("/Drive_...").
bool isDrivePath(const std::string& path)
{
    return path == "/" || path.find("/Drive_") != std::string::npos;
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

/// The wait of the application road: turns of up to "WebReplyWaitMs" (5000 ms) each, five at
/// most.
const int APPLICATION_WAIT_TURNS = 5;

int applicationWaitMillis()
{
    try {
        return positiveSetting("WebReplyWaitMs", 5000);
    } catch (...) {
        return 5000;
    }
}

/// Waits for the service's reply: null after answering 503 when none came within the turns,
/// the token was cancelled or the server is stopping. The request is given up then.
Data::MessagePtr waitForApplicationReply(const System::SyncProxyTokenPtr& token,
                                         Poco::Net::HTTPServerResponse& response)
{
    const long wait = applicationWaitMillis();
    for (int turn = 1; turn <= APPLICATION_WAIT_TURNS; ++turn) {
        if (token->cancelled || CoreHTTPServer::timeToDie()) break;
        Poco::AutoPtr<Poco::Notification> note(token->queue.waitDequeueNotification(wait));
        if (turn == APPLICATION_WAIT_TURNS) break;
        if (token->cancelled || CoreHTTPServer::timeToDie() || !note) continue;
        System::MessageWorkNotification* work =
            dynamic_cast<System::MessageWorkNotification*>(note.get());
        if (work) return work->message();
    }
    Orvane::SyncProxyService()->cancelSync(token->uuid);
    sendWebDAVRefusal(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
    return Data::MessagePtr();
}

/// The application road: the service named after "/app/" decides whether the request runs,
/// on which local path and whether it may write.
void serveApplicationPath(Poco::Net::HTTPServerRequest& request,
                          Poco::Net::HTTPServerResponse& response, const std::string& path)
{
    const std::string::size_type app = path.find("/app/");
    const std::string part = app == std::string::npos ? std::string() : path.substr(app + 5);
    if (part.empty()) {
        serveOtherPath(request, response);
        return;
    }
    const std::string::size_type slash = part.find('/');
    const std::string service = part.substr(0, slash);
    const std::string operation = slash == std::string::npos ? "" : part.substr(slash + 1);
    if (appExposure(service, operation) != WebExposure::Post) {
        serveOtherPath(request, response);
        return;
    }
    std::string decoded;
    if (request.hasCredentials()) {
        std::string scheme, info;
        request.getCredentials(scheme, info);
        if (!Util::decodeBase64(info, decoded)) {
            sendWebDAVRefusal(response);
            return;
        }
    }
    RequestMessageOptions options;
    options.credentials = true;
    options.readBody = false;
    Data::MessagePtr message = buildRequestMessage(request, response, service, operation, options);
    if (!message) return;
    Data::VariantRow& fields = (*message)[Web::kRequestRow];
    fields[Web::kWebDAVOperation] = Data::VariantField(1);
    if (request.has("Destination"))
        fields[Web::kDestination] =
            Data::VariantField(Poco::URI(request.get("Destination")).getPath());
    const Data::MessagePtr sent(new Data::Message(*message));
    Data::MessagePtr posted = message;
    System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(posted);
    Data::MessagePtr reply = waitForApplicationReply(token, response);
    if (!reply) return;

    const WebReply read = readWebReply(*reply);
    if (read.headers.realm.given()) {
        trace("WebDAV Operation Requires Authentication");
        sendWebDAVChallenge(response, read.headers.realm.get());
        return;
    }
    if (read.headers.status.getOr(0) == 302) {
        const std::string location = read.headers.location.getOr(std::string());
        if (location.empty()) {
            // A redirect without a target: the service's answer is broken.
            sendWebDAVRefusal(response, Poco::Net::HTTPResponse::HTTP_BAD_GATEWAY);
            return;
        }
        trace("Redirecting WebDAV request to : " + location);
        response.redirect(location);
        return;
    }
    const AccessDecision& decision = read.access;
    const int allow = decision.allow.getOr(0);
    const std::string local = decision.folder.getOr(std::string());
    const std::string base = decision.base.getOr(std::string());
    const std::string destination = decision.destination.getOr(std::string());
    const bool allowWrite = decision.allowWrite.getOr(0) == 1;
    if (allow == 0) {
        if (request.getMethod() == "OPTIONS") {
            serveOtherPath(request, response);
            return;
        }
        trace("WebDAV Operation Not allowed!");
        sendWebDAVRefusal(response);
        return;
    }
    if (!Util::isAllowedPath(local) || !Util::isAllowedPath(destination)) {
        trace("WebDAV Operation Not allowed!");
        sendWebDAVRefusal(response);
        return;
    }
    WebDAVProcessor processor(allowWrite);
    boost::shared_ptr<WebDAVRequest> method = processor.parseRequest(request);
    if (!method || !processor.processRequest(method, request, response, local, base, destination)) {
        if (!response.sent()) sendWebDAVRefusal(response);
        return;
    }
    WebDAVPutRequest* put = dynamic_cast<WebDAVPutRequest*>(method.get());
    if (!put || response.getStatus() != Poco::Net::HTTPResponse::HTTP_NO_CONTENT) return;
    // The service learns of the file written, without being waited for.
    Data::MessagePtr finish(new Data::Message(*sent));
    finish->setOperation("FINISH_UPLOAD");
    setRequestAuthKey(finish, request, false);
    Data::VariantRow& upload = (*finish)[Web::kRequestRow];
    upload[Web::kUploadFilePath] = Data::VariantField(local);
    upload[Web::kUploadFileSize] = Data::VariantField(static_cast<long long>(put->getPUTLength()));
    if (decision.shareName.given())
        upload[Web::kShareName] = Data::VariantField(decision.shareName.get());
    Orvane::Dispatcher()->postMessage(finish);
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
    // Refused checks count towards the client's lock-out as failed logins do, and a locked
    // client is refused before its password is looked at. With no profile logged in there is
    // no password to guess: a client that keeps trying then is not counted.
    std::shared_ptr<const WebEnvironment> env = WebEnvironment::current();
    const std::string client = attemptsClientKey(request);
    if (env->isLoginLocked(client)) {
        sendWebDAVRefusal(response);
        return false;
    }
    std::string scheme, info, decoded;
    request.getCredentials(scheme, info);
    const std::string::size_type colon = Util::decodeBase64(info, decoded) ? decoded.find(':')
                                                                           : std::string::npos;
    if (colon == std::string::npos || colon == 0 || colon + 1 == decoded.size() ||
        !checkWebDAVCredentials(decoded.substr(0, colon), decoded.substr(colon + 1))) {
        if (env->isProfileLoggedIn()) env->countFailedLogin(client);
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
    const std::string path = requestPath(request);
    const bool drive = isDrivePath(path);
    // The owner's disks trust the credentials a browser holds, so every method on them (reads
    // as writes) and the writing methods anywhere must come from the server's own pages or a
    // WebDAV client, never from another site or by a name the server does not know.
    if ((drive || WebDAVProcessor::isWritingMethod(request.getMethod())) &&
        isCrossSiteRequest(request)) {
        sendWebDAVRefusal(response);
        return;
    }
    if (drive)
        serveDrivePath(request, response, path);
    else
        serveApplicationPath(request, response, path);
}

void CoreHTTPHandlers::getWebDAVFileRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response)
{
    const std::string path = requestPath(request);
    if (path.find("/Drive_") == std::string::npos) {
        sendNotFound(request, response);
        return;
    }
    if (isCrossSiteRequest(request)) {
        sendWebDAVRefusal(response);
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
