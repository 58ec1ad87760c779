#include "RequestBridge.h"

#include "CoreHTTPHandlers.h"
#include "CrossSiteGuard.h"
#include "orvane/net/HostLookup.h"
#include "LoginCredentials.h"
#include "P2PMessageQueue.h"
#include "P2PPostBody.h"
#include "RelayPorts.h"
#include "RequestBody.h"
#include "WebEnvironment.h"
#include "WebExposure.h"

#include "orvane/util/Base64Text.h"
#include "orvane/util/Checksum.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/WebProtocol.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/URI.h>
#include <memory>
#include <optional>
#include <ostream>

namespace Orvane {
namespace Core {

namespace {

namespace Web = Util::WebProtocol;

typedef Poco::Net::HTTPServerRequest Request;
typedef Poco::Net::HTTPServerResponse Response;

/// The parts of the request URI the bridges use, read once a request.
struct Target {
    std::string rawQuery;
    std::string path;
};

Target target(const Request& request)
{
    const Poco::URI uri(request.getURI());
    return Target{uri.getRawQuery(), uri.getPath()};
}

/// The target of a request whose handler guards against other sites first: the guard needs
/// its path, the handler the rest. A target that does not read is read again (and throws) only
/// after the guard has let the request pass, which judges it as no share page.
bool readTargetBehindGuard(Request& request, Response& response, Target& t)
{
    bool read = true;
    try {
        t = target(request);
    } catch (const Poco::Exception&) {
        read = false;
    }
    if (refuseCrossSite(request, response, read ? &t.path : nullptr)) return false;
    if (!read) t = target(request);
    return true;
}

void addAddresses(const Request& request, Data::MessagePtr& message)
{
    Data::VariantRow& row = (*message)[Web::kRequestRow];
    row[Web::kClientIP] = request.clientAddress().host().toString();
    row[Web::kClientPort] = static_cast<unsigned int>(request.clientAddress().port());
    row[Web::kServerIP] = request.serverAddress().host().toString();
    row[Web::kServerPort] = static_cast<unsigned int>(request.serverAddress().port());
}

void addCredentials(const Request& request, Data::MessagePtr& message)
{
    if (!request.hasCredentials()) return;
    try {
        std::string scheme, info, decoded;
        request.getCredentials(scheme, info);
        if (!Util::decodeBase64(info, decoded)) return;
        Data::VariantRow& row = (*message)[Web::kRequestRow];
        row[Web::kCredScheme] = scheme;
        row[Web::kCredInfo] = decoded;
    } catch (const Poco::Exception&) {
        // Credentials that do not decode are left out; the service sees none.
    }
}

/// The login session whose cookies proved the caller, as a digest of their seed.
void addLoginSession(const std::string& seed, Data::MessagePtr& message)
{
    (*message)[Web::kRequestRow][Web::kLoginSession] = Util::getSHA1Hash(seed);
}

/// The socket address `address` names, read as Poco::Net::SocketAddress reads it, except that
/// a host name is looked up by the installed HostLookup: one it leaves unresolved (or when none
/// is installed) throws HostNotFoundException, as a name without an address does. Throws what
/// the socket address throws for the rest (a port that is not one first).
Poco::Net::SocketAddress hostAddress(const std::string& address)
{
    std::string host, port;
    if (!hostNameToLookUp(address, host, port)) return Poco::Net::SocketAddress(address);
    // The port as the socket address reads it, without looking up a host.
    const Poco::UInt16 number = Poco::Net::SocketAddress("0.0.0.0", port).port();
    const std::shared_ptr<Util::HostLookup> lookup = Util::HostLookup::current();
    const std::optional<Poco::Net::IPAddress> found =
        lookup ? lookup->find(host) : std::optional<Poco::Net::IPAddress>();
    if (!found) throw Poco::Net::HostNotFoundException("No address found in time", host);
    return Poco::Net::SocketAddress(*found, number);
}

/// The result envelope as a complete answer: 200 "text/xml".
void sendEnvelope(Response& response, const std::string& type, int result, const std::string& text)
{
    const std::string body = Util::HTTP::getXMLResult(type, result, text);
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("text/xml");
    response.sendBuffer(body.data(), body.size());
}

bool isJukeboxSongOperation(const std::string& service, const std::string& operation)
{
    return service == "jukebox" &&
           (operation == "getencodedsong" || operation == "getencsongsession" ||
            operation == "getsong" || operation == "getsongsession");
}

bool isSyncRoute(const std::string& path) { return path.compare(0, 10, "/app/sync/") == 0; }

/// Registers the message with the sync proxy, hands it to its service (on this thread when the
/// service takes straight posts) and answers with its reply.
void postAndAnswer(Data::MessagePtr& message, Request& request, Response& response,
                   const std::string& path, bool cancelTarget)
{
    // Read first: the service may be handling the message by the time the hand-over returns.
    const std::string target = message->getToService();
    System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyStraight(message);
    if (cancelTarget) token->context["TOSERVICE"] = target;
    handleSyncReply(token, request, response, &path);
}

Data::MessagePtr buildMessage(Request& request, Response& response, const Target& t,
                              const std::string& service, const std::string& operation,
                              const RequestMessageOptions& options)
{
    Data::RawDataPtr body;
    if (options.readBody) {
        const RequestBody::Outcome read = options.streamBody
                                              ? RequestBody::readToMappedFile(request, body)
                                              : RequestBody::readToMemory(request, body);
        if (read == RequestBody::Outcome::TooLarge) {
            sendTooLarge(response);
            return Data::MessagePtr();
        }
        if (read == RequestBody::Outcome::Short) {
            sendShortBody(response);
            return Data::MessagePtr();
        }
    }
    Data::MessagePtr message = Util::MessageUtil::createNewMessage(service, operation);
    if (body) message->setRawData(body);
    Util::MessageUtil::addHTTPRequest(message, t.rawQuery, request.getMethod(), t.path);
    std::string loginSeed;
    if (setRequestAuthKey(message, request, options.allowURLAuth, &loginSeed) != 0)
        addLoginSession(loginSeed, message);
    if (options.credentials) addCredentials(request, message);
    addAddresses(request, message);
    if (options.acceptEncoding && request.has("Accept-Encoding"))
        (*message)[Web::kRequestRow][Web::kAcceptEncoding] = request.get("Accept-Encoding");
    addHostInfo(request, message);
    return message;
}

}  // namespace

void sendTooLarge(Response& response)
{
    static const std::string page =
        "<html><head><title>413 Request Entity Too Large</title></head><body>"
        "<h1>Request Entity Too Large</h1></body></html>";
    // What the client still sends of the body is dropped by the connection after the answer.
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE);
    response.setContentType("text/html");
    response.setKeepAlive(false);
    response.sendBuffer(page.data(), page.size());
}

void sendShortBody(Response& response)
{
    static const std::string page = "<html><head><title>400 Bad Request</title></head><body>"
                                    "<h1>Bad Request</h1></body></html>";
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
    response.setContentType("text/html");
    response.setKeepAlive(false);
    response.sendBuffer(page.data(), page.size());
}

bool refuseCrossSite(Request& request, Response& response, const std::string* path)
{
    const Poco::Net::IPAddress peer = request.clientAddress().host();
    bool trusted = peer.isSiteLocal() || peer.isLoopback();
    if (trusted && isLocalHostAddress(peer) && isRelayedRequest(request)) trusted = false;
    if (!trusted) return false;
    std::string name;
    const bool shareNavigation = path ? isSharePage(request.getMethod(), *path)
                                      : isShareNavigation(request);
    const CrossSiteRefusal refusal = crossSiteRefusal(request, shareNavigation, name);
    if (refusal == CrossSiteRefusal::None) return false;
    sendCrossSiteRefusal(response, refusal, name);
    return true;
}

Data::MessagePtr buildRequestMessage(Request& request, Response& response,
                                     const std::string& service, const std::string& operation,
                                     const RequestMessageOptions& options)
{
    return buildMessage(request, response, target(request), service, operation, options);
}

bool addHostInfo(Request& request, Data::MessagePtr& message)
{
    const std::string host = request.get("Host", "");
    if (host.empty()) return true;
    std::shared_ptr<const WebEnvironment> env = WebEnvironment::current();
    const bool https = env->relayActive() ? env->relayIsHTTPS() : env->isHTTPS();
    std::string address, name;
    splitHostHeader(host, https, address, name);
    try {
        const Poco::Net::SocketAddress resolved = hostAddress(address);
        Data::VariantRow& row = (*message)[Web::kRequestRow];
        row[Web::kHostIP] = resolved.host().toString();
        row[Web::kHostPort] = static_cast<unsigned int>(resolved.port());
        row[Web::kHostName] = name;
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

Data::MessagePtr CoreHTTPHandlers::processRequest(Request& request, Response& response)
{
    const Target t = target(request);
    std::string service, operation;
    RequestMessageOptions options;
    if (!parseAppCommand(t.path, service, operation, options.allowURLAuth)) {
        get404(request, response, std::string());
        return Data::MessagePtr();
    }
    options.credentials = true;
    options.streamBody = isSyncRoute(t.path);
    return buildMessage(request, response, t, service, operation, options);
}

void CoreHTTPHandlers::getCore(Request& request, Response& response)
{
    Target t;
    if (!readTargetBehindGuard(request, response, t)) return;
    RequestMessageOptions options;
    const std::string operation = coreOperation(t.path, options.allowURLAuth);
    if (operation.empty() || !isWebCoreOperation(operation)) {
        get404(request, response, std::string());
        return;
    }
    Data::MessagePtr message =
        buildMessage(request, response, t, "UserManager", operation, options);
    if (!message) return;
    postAndAnswer(message, request, response, t.path, false);
}

void CoreHTTPHandlers::getApp(Request& request, Response& response)
{
    Target t;
    if (!readTargetBehindGuard(request, response, t)) return;
    std::string service, operation;
    RequestMessageOptions options;
    if (!parseAppCommand(t.path, service, operation, options.allowURLAuth)) {
        get404(request, response, std::string());
        return;
    }
    const WebExposure exposure = appExposure(service, operation);
    // The music service's song operations are answered by the audio handlers.
    if (isJukeboxSongOperation(service, operation) && exposure == WebExposure::Post) {
        options.credentials = true;
        Data::MessagePtr message = buildMessage(request, response, t, service, operation, options);
        if (message) getEncodedSong(message, request, response);
        return;
    }
    switch (exposure) {
    case WebExposure::Refused:
        get404(request, response, std::string());
        return;
    case WebExposure::NotStarted:
        sendEnvelope(response, operation, 0, "");
        return;
    case WebExposure::Post:
        break;
    }
    options.credentials = true;
    options.streamBody = isSyncRoute(t.path);
    Data::MessagePtr message = buildMessage(request, response, t, service, operation, options);
    if (!message) return;
    postAndAnswer(message, request, response, t.path, true);
}

namespace {

/// A refused peer post: the status alone, and the connection closes.
void refusePeerPost(Response& response, Poco::Net::HTTPResponse::HTTPStatus status)
{
    response.setStatusAndReason(status);
    response.setContentType("text/xml");
    response.setKeepAlive(false);
    response.setContentLength(0);
    response.send();
}

/// The "p2pmessage" of a "/p2p" request whose cookies are `cookies`; its body takes `room`, when
/// given, block by block. Null after answering 413, 400, or 503 when a block found no room.
Data::MessagePtr buildP2P(Request& request, Response& response,
                          const Poco::Net::NameValueCollection& cookies, P2PRoom* room)
{
    RequestBody::BlockTaken taken;
    if (room) taken = [room](Poco::UInt64 bytes, bool last) { return room->take(bytes, last); };
    Data::RawDataPtr body;
    switch (P2PPostBody::read(request, cookies.get(Web::kMessageType, ""), body, taken)) {
    case P2PPostBody::Verdict::TooLarge:
        sendTooLarge(response);
        return Data::MessagePtr();
    case P2PPostBody::Verdict::Short:
        refusePeerPost(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        return Data::MessagePtr();
    case P2PPostBody::Verdict::NoRoom:
        refusePeerPost(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
        return Data::MessagePtr();
    case P2PPostBody::Verdict::Taken:
        break;
    }
    RequestMessageOptions options;
    options.acceptEncoding = false;
    options.readBody = false;
    Data::MessagePtr message =
        buildRequestMessage(request, response, "CoreNetworkService", "p2pmessage", options);
    if (!message) return message;
    if (body) message->setRawData(body);
    Data::VariantRow& row = (*message)[Web::kRequestRow];
    for (const char* name : {Web::kFromPeer, Web::kMessageType, Web::kPeerToken})
        row[name] = cookies.get(name, "");
    return message;
}

}  // namespace

Data::MessagePtr buildP2PMessage(Request& request, Response& response)
{
    Poco::Net::NameValueCollection cookies;
    readRequestCookies(request, cookies);
    return buildP2P(request, response, cookies, nullptr);
}

void CoreHTTPHandlers::getP2P(Request& request, Response& response)
{
    // Bodies being read and bodies waiting for the network thread share the queue's bound: a
    // body takes room as its bytes arrive, counted for its sender (a peer with a verified
    // connection, else its address group), and one whose next bytes find none is answered 503
    // at once, giving back what it held.
    Poco::Net::NameValueCollection cookies;
    readRequestCookies(request, cookies);
    const Poco::Net::IPAddress address = request.clientAddress().host();
    // Relayed posts reach us from the tunnel's own address: a header from elsewhere makes none.
    const bool relayed = isLocalHostAddress(address) && isRelayedRequest(request);
    P2PRoom room(p2pSender(cookies.get(Web::kFromPeer, ""), cookies.get(Web::kPeerToken, ""),
                           address, relayed));
    Data::MessagePtr message = buildP2P(request, response, cookies, &room);
    if (!message) return;
    bool taken = true;
    switch (enqueueP2PMessage(message, room)) {
    case P2PQueued::Full:
        refusePeerPost(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
        return;
    case P2PQueued::NoReceiver:
    case P2PQueued::NotHeld:
        // The sender holds something this computer does not: it ends it and starts again.
        taken = false;
        break;
    case P2PQueued::Queued:
    case P2PQueued::Answered:
        break;
    }

    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("text/xml");
    // With its length, so that the peer may post again on the same connection.
    const std::string answer =
        taken ? Util::HTTP::getXMLResult(
                    "p2p", true,
                    Poco::DateTimeFormatter::format(WebEnvironment::current()->startupTime(),
                                                    Poco::DateTimeFormat::SORTABLE_FORMAT))
              : Util::HTTP::getXMLResult("p2p", false, HeldLinks::kRefusal);
    response.sendBuffer(answer.data(), answer.size());
}

}  // namespace Core
}  // namespace Orvane
