#include "CoreHTTPServer.h"

#include "ConnectionServer.h"
#include "orvane/net/HostLookup.h"
#include "ListeningSocket.h"
#include "RequestHandlerFactory.h"
#include "RequestHead.h"
#include "WebConnection.h"
#include "WebEnvironment.h"
#include "WebSettings.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageEventInfo.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/message/Message.h"
#include "orvane/settings/ApplicationFlags.h"

#include <Poco/Bugcheck.h>
#include <Poco/Delegate.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timestamp.h>
#include <mutex>

namespace Orvane {
namespace Core {

namespace {

std::atomic<bool> cv_gTimeToDie(false);
std::mutex tokenMutex;
std::string cv_gSecurityToken;

Poco::Logger& webLog() { return Poco::Logger::get("Web"); }

/// How long a peer's kept connection may wait for its next post.
const long kPeerConnectionIdleSeconds = 2;

/// The most connections the gate holds at once, all addresses together: with the bound of
/// one address it bounds the descriptors and the receive buffers (a head and a gathered body
/// each, 96 KiB at most) that slow clients hold.
const int kMaxWaitingConnections = 256;

/// The most request bodies still arriving that one sender may have read at once: the owner,
/// a user, a peer with a verified connection, one Basic credential, or an anonymous client's
/// address (every visitor of the relay tunnel together).
const int kBodiesPerGroup = 3;
/// The workers that the bodies of all senders but the owner and this computer never take, all
/// of them together: this computer's own requests, the owner's and requests without a body
/// find one.
const int kWorkersKeptFromBodies = 5;

/// The connections the system makes and keeps for the server until it takes them: four times
/// what the gate holds. A burst of new connections, from many clients at once, waits there in
/// its order; a client whose connection finds no room is ignored and tries again only a second
/// later, and one arriving after the burst, as the owner's, with it.
const int kListenBacklog = 4 * kMaxWaitingConnections;

/// Binds the port with a listen backlog of kListenBacklog. The port is not shared with another
/// listener (no SO_REUSEPORT): a second server on a taken port fails instead of splitting its
/// connections.
void bindExclusively(Poco::Net::ServerSocket& socket, Poco::UInt16 port)
{
    socket.bind(port, true, false);
    socket.listen(kListenBacklog);
}

/// The server on `socket`, its connections served on `threads`: they are WebConnections
/// sharing `setup`. Its gate holds a plain connection until its request head has arrived
/// whole, with the body it announces when that is small (lookAtRequest), and a TLS connection
/// until its first bytes (its head can be read only through the handshake); it answers 408 to
/// a plain one whose head is not complete within the head time, or whose body falls behind
/// the pace of `bodies`, and 431 to one whose head is longer than kGatheredHeadBytes; it holds a
/// peer's kept connection until its next request, and closes it unanswered when nothing of that
/// request came within the idle time; it drains a connection answered while its client may still
/// be sending, until the client has been quiet 5 s, 30 s at most; and it bounds the connections
/// of each address but this computer's own loopback address, which carries the owner's browser,
/// the embedded sync client and every visitor of the relay tunnel, and those it holds in all.
ConnectionServer* newServer(const WebConnectionSetup& setup, Poco::ThreadPool& threads,
                            const Poco::Net::ServerSocket& socket, const BodyRules& bodies)
{
    GateRules rules;
    if (setup.plain) {
        rules.look = lookAtRequest;
        rules.lookLimit = kGatheredRequestBytes;
        rules.seen = noteHeadSeen;
        rules.lateAnswer = refusalAnswer(Poco::Net::HTTPResponse::HTTP_REQUEST_TIMEOUT);
        rules.refusal =
            refusalAnswer(Poco::Net::HTTPResponse::HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE);
        rules.interimAnswer = "HTTP/1.1 100 Continue\r\n\r\n";
    } else {
        rules.look = [](const char*, std::size_t size, GateLook& look) { look.ready = size > 0; };
        rules.lookLimit = 1;
    }
    // A client mostly sends its request with its connection; one that has not sent it whole
    // a moment after its acceptance waits for it without a thread.
    rules.promptTime = std::chrono::milliseconds(10);
    rules.readyTime = requestHeadTimeout();
    rules.bodyRate = bodies.minRate;
    rules.bodyWindow = bodies.window;
    rules.keptTime = std::chrono::seconds(kPeerConnectionIdleSeconds);
    rules.drainQuiet = std::chrono::seconds(5);
    rules.drainTime = std::chrono::seconds(30);
    rules.maxPerAddress = maxConnectionsPerAddress();
    rules.unboundedAddress = "127.0.0.1";
    rules.maxWaiting = kMaxWaitingConnections;
    return new ConnectionServer(new WebConnectionFactory(setup), threads, socket, setup.params,
                                rules);
}

}  // namespace

CoreHTTPServer::CoreHTTPServer()
    : _dispatcher(nullptr), _port(10001), _serviceName("corehttpservice")
{
}

CoreHTTPServer::~CoreHTTPServer() = default;

bool CoreHTTPServer::init(const std::string&)
{
    _port = WebEnvironment::current()->httpPort();
    return true;
}

const std::string& CoreHTTPServer::name() const { return _serviceName; }

int CoreHTTPServer::boundPort() const { return _server ? static_cast<int>(_server->port()) : 0; }

bool CoreHTTPServer::startup(System::MessageDispatcher* dispatcher)
{
    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    params->setKeepAlive(false);
    // Only peers' posts keep their connections (keepsConnection); one kept waits in the gate
    // for its next post (on a worker only where that post began to arrive with the last, over
    // TLS), no longer than this, longer than a peer keeps it unused (PeerSessions::kIdle).
    params->setKeepAliveTimeout(Poco::Timespan(kPeerConnectionIdleSeconds, 0));
    params->setMaxQueued(25);
    params->setMaxThreads(15);
    // Every read of a request waits at most this long for the next bytes; the head as a
    // whole must arrive within its own time, however the client trickles it.
    const std::chrono::milliseconds idle = requestIdleTimeout();
    params->setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(idle.count()) * 1000));
    BodyRules bodies;
    bodies.minRate = static_cast<std::uint64_t>(requestBodyMinRate());
    bodies.window = requestBodyRateWindow();
    bodies.perGroup = kBodiesPerGroup;
    bodies.allGroups = params->getMaxThreads() - kWorkersKeptFromBodies;
    // Anonymous clients together leave one sender's slots to the credentials.
    bodies.addressGroups = bodies.allGroups - kBodiesPerGroup;
    _headWatch = std::make_shared<HeadWatch>(requestHeadTimeout(), bodies);
    WebConnectionSetup setup;
    setup.params = params;
    setup.factory = new RequestHandlerFactory;
    setup.headWatch = _headWatch;

    _threads.reset(new Poco::ThreadPool("web", 2, params->getMaxThreads()));
    const Poco::UInt16 port = static_cast<Poco::UInt16>(_port);
    if (WebEnvironment::current()->isHTTPS()) {
        try {
            Poco::Net::Context::Ptr context = WebEnvironment::current()->serverContext();
            if (!context) throw Poco::Net::SSLException("No server SSL context");
            Poco::Net::SecureServerSocket socket(context);
            bindExclusively(socket, port);
            _server.reset(newServer(setup, *_threads, socket, bodies));
            webLog().information("Starting Orvane HTTPS WebServer on " +
                                 socket.address().toString());
        } catch (const Poco::Exception& e) {
            webLog().information(std::string("Failed to initialize SSL Context Exception ") +
                                 e.what());
            _server.reset();
            Orvane::RequestApplicationShutdown(true);
            return false;
        }
    } else {
        setup.plain = true;
        // Its connections have the session's receive time-out from their acceptance.
        ListeningSocket socket(params->getTimeout());
        bindExclusively(socket, port);
        _server.reset(newServer(setup, *_threads, socket, bodies));
        webLog().information("Starting Orvane HTTP Server on " + socket.address().toString());
    }
    // Registered only once the port is bound: a start that fails leaves nothing of this
    // service with the dispatcher, which outlives the plug-in's library.
    _dispatcher = dispatcher;
    System::MessageEventInfoPtr info(new System::MessageEventInfo);
    info->event() += Poco::delegate(this, &CoreHTTPServer::onMessage);
    bool retval = _dispatcher->registerMessageHandler(this, info);
    poco_assert(retval);
    _hostLookup = std::make_shared<Util::HostLookup>(Util::HostResolver::system());
    Util::HostLookup::install(_hostLookup);
    _server->start();
    return true;
}

bool CoreHTTPServer::shutdown()
{
    webLog().trace("CoreHTTPServer: Shutdown CoreHTTPServer");
    if (_dispatcher) {
        bool retval = _dispatcher->unRegisterMessageHandler(this);
        poco_assert(retval);
    }
    cv_gTimeToDie = true;
    // Requests waiting for a service's reply end now rather than at their next look.
    Orvane::SyncProxyService()->cancelAll();
    if (_server) _server->stop();
    // Connections still waiting for their request head end now.
    if (_headWatch) _headWatch->expireAll();
    if (_threads) {
        // Requests being answered get a short while to end: a pool thread still busy when the
        // pool stops frees itself only when its request ends, which may be after the exit.
        const Poco::Timestamp started;
        while (_threads->used() > 0 && started.elapsed() < 3 * Poco::Timestamp::resolution())
            Poco::Thread::sleep(10);
        _threads->stopAll();
    }
    if (_hostLookup) {
        if (Util::HostLookup::current() == _hostLookup) Util::HostLookup::install(nullptr);
        _hostLookup->stop();
    }
    return true;
}

void CoreHTTPServer::onMessage(const void*, Data::MessagePtr& message)
{
    try {
        if (message->getOperation() == "MO_SET_ENV") {
            // Only the local command service, an internal sender, may set the token.
            if (message->getAuthKey().authSource() != Data::AuthKey::AUTH_SOURCE_INTERNAL) {
                webLog().error("CoreHTTPServer: Invalid SET_ENV message");
                return;
            }
            std::lock_guard<std::mutex> lock(tokenMutex);
            if (cv_gSecurityToken.empty()) {
                webLog().trace("CoreHTTPServer: Set SET_ENV message");
                Data::VariantField& field = (*message)["MS_ENV_SECURITY"]["S_TOKEN"];
                if (!field.isEmpty()) cv_gSecurityToken = field.getString();
            } else {
                webLog().error("CoreHTTPServer: Invalid SET_ENV message");
            }
        } else {
            webLog().error("CoreHTTPServer: Unknown message");
        }
    } catch (const Poco::Exception& e) {
        webLog().error(std::string("Orvane::Core::CoreHTTPServer::onMessage") +
                       " Caught UnHandled Poco::Exception : " + e.what() + ": " + e.className() +
                       " : " + e.message());
    } catch (const std::exception& e) {
        webLog().error(std::string("Orvane::Core::CoreHTTPServer::onMessage") +
                       " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        webLog().error(std::string("Orvane::Core::CoreHTTPServer::onMessage") +
                       " Caught UnHandled Unknown Exception ");
    }
}

bool CoreHTTPServer::timeToDie() { return cv_gTimeToDie; }

std::string CoreHTTPServer::getSecurityToken()
{
    std::lock_guard<std::mutex> lock(tokenMutex);
    return cv_gSecurityToken;
}

void CoreHTTPServer::resetForTests()
{
    std::lock_guard<std::mutex> lock(tokenMutex);
    cv_gSecurityToken.clear();
    cv_gTimeToDie = false;
}

}  // namespace Core
}  // namespace Orvane
