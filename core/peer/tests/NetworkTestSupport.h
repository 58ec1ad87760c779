#pragma once
// What the network service's suites share: the facts it reads, the other computer (a web
// server on 127.0.0.1 that answers peer posts and holds its side of a connection), a service
// started on the process's dispatcher with recording stand-ins for the services it posts to,
// and log lines to wait for.

#include "ConnectionInfo.h"
#include "CoreLookupService.h"
#include "CoreMessageAuthManager.h"
#include "CoreNetworkService.h"
#include "NetworkEnvironment.h"
#include "PeerConnectMessage.h"
#include "PeerCrypto.h"
#include "PeerPost.h"
#include "PeerTestSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"
#include "support/Eventually.h"
#include "support/StopServer.h"
#include "support/TlsTestSupport.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Test {

const char* const kOurPeer = "north~home@127.0.0.1";
const char* const kOurToken = "2026-12-14 10:00:00";
const char* const kGroupID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

/// A group that both computers hold.
inline Data::GroupPtr sharedGroup()
{
    return Data::GroupPtr(new Data::Group(Poco::UUID(kGroupID), "Family", "", "group-pass",
                                          Data::RawDataPtr(new Data::RawData(Poco::UInt64(0))), "",
                                          Data::Group::GROUP_PRIVATE, "", "", "member-master"));
}

/// The facts the service reads, as the test sets them. Any thread.
class FakeEnvironment : public Core::NetworkEnvironment {
public:
    std::atomic<bool> enabled{true};
    std::atomic<bool> loggedIn{true};
    std::atomic<unsigned int> speedLimit{0};
    std::atomic<bool> proxy{false};
    std::atomic<int> proxyPortNumber{0};
    /// Each attempt's time-out, shortened.
    std::atomic<int> timeoutMs{5000};
    /// What the connect messages tell of this computer's web server and relay.
    std::atomic<int> ourPort{10001};
    std::atomic<bool> relayOn{false};
    std::atomic<bool> relayUp{false};
    /// The bound of the received bodies waiting for the network thread.
    std::atomic<Poco::UInt64> queueLimit{32ull * 1024 * 1024};
    /// How far the service's clock runs ahead of the real one, in microseconds.
    std::atomic<Poco::Int64> clockAhead{0};

    void block(const std::string& peer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocked.insert(Data::PeerID(peer).toString());
    }
    /// Makes `peer` a member of one of the owner's groups (RunningService::addGroupPeer also
    /// tells the service, as the group's event does).
    void addGroupPeer(const std::string& peer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_groupPeers.insert(Data::PeerID(peer).toString());
    }

    bool isPeerBlocked(const Data::PeerID& peer) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocked.count(peer.toString()) != 0;
    }
    std::set<std::string> groupPeers() const override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_groupReads;
        m_groupReadsChanged.notify_all();
        m_groupReadsChanged.wait(lock, [this] { return !m_groupReadsHeld; });
        return m_groupPeers;
    }
    /// Holds every reading of the group members until let go (holdGroupReads(false)).
    void holdGroupReads(bool held)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_groupReadsHeld = held;
        m_groupReadsChanged.notify_all();
    }
    /// Waits (a safe while at most) until the group members have been asked for `reads` times.
    bool waitGroupReads(int reads) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_groupReadsChanged.wait_for(lock, SAFETY_WAIT,
                                            [&] { return m_groupReads >= reads; });
    }
    bool networkEnabled() const override { return enabled; }
    unsigned int networkSpeedLimit() const override { return speedLimit; }
    bool isProfileLoggedIn() const override { return loggedIn; }
    Data::PeerID ownPeerID() const override { return Data::PeerID(kOurPeer); }
    Poco::Timestamp startupTime() const override
    {
        // 2026-12-14 10:00:00 UTC
        return Poco::Timestamp::fromEpochTime(1797242400);
    }
    std::string privateAddress() const override { return "127.0.0.1"; }
    bool servesHTTPS() const override { return false; }
    int httpPort() const override { return ourPort; }
    bool relayEnabled() const override { return relayOn; }
    bool relayActive() const override { return relayUp; }
    bool proxyEnabled() const override { return proxy; }
    std::string proxyHost() const override { return "127.0.0.1"; }
    int proxyPort() const override { return proxyPortNumber; }
    Poco::Net::Context::Ptr peerClientContext() const override
    {
        static Poco::Net::Context::Ptr context(new Poco::Net::Context(
            Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE));
        return context;
    }
    Poco::Timestamp now() const override { return Poco::Timestamp() + clockAhead.load(); }
    Poco::Timespan postTimeout(int) const override { return Poco::Timespan(0, timeoutMs * 1000); }
    Poco::UInt64 receivedQueueLimit() const override { return queueLimit; }
    std::shared_ptr<Util::HostResolver> hostResolver() const override
    {
        return names ? names : Core::NetworkEnvironment::hostResolver();
    }
    /// The look-up of host names the service is made with; null: the system's.
    std::shared_ptr<Util::HostResolver> names;

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_blocked;
    std::set<std::string> m_groupPeers;
    mutable std::condition_variable m_groupReadsChanged;
    mutable int m_groupReads = 0;
    bool m_groupReadsHeld = false;
};

/// The lookup service's facts for suites that drive the network service alone: an ephemeral
/// UDP port on 127.0.0.1, no profile, networking off, no launch settings.
class QuietLookupEnvironment : public Core::LookupEnvironment {
public:
    int udpPort() const override { return 0; }
    bool networkEnable() const override { return false; }
    bool isProfileLoggedIn() const override { return false; }
    std::string getConfigValue(const std::string&, const std::string&,
                               const std::string& defaultValue) const override
    {
        return defaultValue;
    }
    std::string getCachedPrivateIP() const override { return "127.0.0.1"; }
    bool adaptiveHeartbeatSetting() const override { return false; }
    void requestApplicationShutdown() override {}
};

/// Gives the network service's lookup service quiet facts and makes it keep what reaches it;
/// before startup.
inline void quietLookup(Core::CoreNetworkService& service)
{
    service.lookupService().setEnvironment(std::make_shared<QuietLookupEnvironment>());
    service.lookupService().keepEntries(true);
}

/// The other computer: a web server on 127.0.0.1 (plain or HTTPS with a self-signed
/// certificate) that records every request and answers as planned, by default the command
/// result with its token; and its side of a connection, to open what it received and seal
/// what it sends.
class FakePeer {
public:
    struct Request {
        std::string method, uri, contentType;
        /// The request's Host.
        std::string host;
        std::vector<std::string> cookieHeaders;
        std::string cookies(std::size_t i = 0) const
        {
            return i < cookieHeaders.size() ? cookieHeaders[i] : std::string();
        }
        bool chunked = false;
        long long contentLength = -1;
        std::string body;
        /// The client's port: the same for two requests on one connection.
        Poco::UInt16 clientPort = 0;
        std::string cookie(const std::string& name) const
        {
            Poco::Net::NameValueCollection values;
            Poco::Net::HTTPRequest parsed;
            if (!cookieHeaders.empty()) parsed.set("Cookie", cookieHeaders[0]);
            parsed.getCookies(values);
            return values.get(name, "");
        }
    };
    struct Reply {
        int status = 200;
        /// Empty: the command result with result 1 and the token.
        std::string body;
        /// How long the answer waits.
        int delayMs = 0;
        /// The connection is shut down after the answer, which did not say so.
        bool drop = false;
        /// The connection is shut down at once, with no answer: the post fails without
        /// waiting for its time-out.
        bool unanswered = false;
    };

    /// `keepAlive`: the server keeps connections open between requests, as this system's
    /// web server does for peers' posts; otherwise it closes each after its answer.
    explicit FakePeer(const std::string& id, bool https = false,
                      const std::string& token = "2026-12-14 09:00:00", bool keepAlive = false)
        : id(id), token(token), m_https(https), m_state(std::make_shared<State>())
    {
        m_state->token = token;
        profile->groups[kGroupID] = sharedGroup();
        profile->profile = "south";
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setMaxThreads(8);
        params->setKeepAlive(keepAlive);
        if (https) {
            const TestCert& cert = testPKI().selfSigned;
            Poco::Net::Context::Ptr context(
                new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, cert.key, cert.cert, "",
                                       Poco::Net::Context::VERIFY_NONE));
            Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64,
                                                 context);
            m_server.reset(new Poco::Net::HTTPServer(new Factory(m_state), m_pool, socket, params));
        } else {
            Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
            m_server.reset(new Poco::Net::HTTPServer(new Factory(m_state), m_pool, socket, params));
        }
        m_server->start();
    }
    /// Stops the server and waits for its threads (a delayed answer included), so that none
    /// outlives the peer with its TLS state.
    ~FakePeer() { stopServer(*m_server, m_pool); }
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    int port() const { return m_server->port(); }
    std::string url() const
    {
        return std::string(m_https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
    }
    bool https() const { return m_https; }

    /// The peer starts again at the same address: a new start-up time in its answers and
    /// posts, and no record of any connection.
    void restart(const std::string& newToken)
    {
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->token = newToken;
        }
        token = newToken;
        record.reset();
    }

    /// The next replies, in order; later requests get the default.
    void plan(const std::vector<Reply>& replies)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->plan.assign(replies.begin(), replies.end());
    }
    /// Every request so far.
    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->requests;
    }
    /// Waits until `count` requests have come; false after SAFETY_WAIT.
    bool waitRequests(std::size_t count) const
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->changed.wait_for(lock, SAFETY_WAIT,
                                         [&] { return m_state->requests.size() >= count; });
    }

    /// The message a "message" body holds for this computer, as its encryption thread would
    /// open it; null when it does not open.
    Data::MessagePtr open(std::string body)
    {
        Data::MessagePtr carrier, out;
        if (!Core::ConnectionInfo::decryptMessageDH(reinterpret_cast<unsigned char*>(&body[0]),
                                                    static_cast<unsigned int>(body.size()), carrier,
                                                    record->getSessionKeyInfo()))
            return out;
        Util::AttemptsTracker attempts(5, 60, 600);
        if (!auth.checkAuthMessage(carrier, out, record->getAESKeyStr(), attempts)) out.reset();
        return out;
    }

    /// A "message" body sealed as this computer sends `inner` with `role` (and the group as
    /// context for the group roles, `ownerContext` for the owner's).
    std::string seal(const Data::MessagePtr& inner, Data::AuthKey::AuthRole role,
                     const std::string& ownerContext = std::string())
    {
        Data::MessagePtr wrapper(
            new Data::Message(inner->getFromService(), "CoreNetworkService", "SEND"));
        wrapper->getVariantTable().addRow("BootAuthentication");
        Data::VariantRow& row = (*wrapper)["BootAuthentication"];
        row["AuthRole"] = Data::AuthKey::authRoleAsString(role);
        const bool group = role == Data::AuthKey::AUTH_ROLE_GROUP ||
                           role == Data::AuthKey::AUTH_ROLE_GROUP_ADMIN;
        row["EncryptionContext"] = group ? std::string(kGroupID) : ownerContext;
        row["TOSERVICE"] = inner->getToService();
        row["OPERATION"] = inner->getOperation();
        Data::RawDataPtr flat;
        inner->flatten(flat);
        wrapper->setRawData(flat);
        wrapper->setFromPeerID(inner->getFromPeerID());
        wrapper->setToPeerID(inner->getToPeerID());
        Data::MessagePtr sealed;
        EXPECT_TRUE(auth.createAuthMessage(wrapper, sealed, record->getAESKeyStr()));
        Data::MessagePtr carrier(new Data::Message());
        Data::RawDataPtr bytes;
        sealed->flatten(bytes);
        carrier->setRawData(bytes);
        EXPECT_TRUE(Core::ConnectionInfo::encryptMessageDH(carrier, record->getSessionKeyInfo()));
        return std::string(reinterpret_cast<const char*>(carrier->getRawData()),
                           carrier->getRawDataLen());
    }

    /// A handshake body: the flattened message, session-encrypted by this side's record.
    std::string handshakeBody(const Data::MessagePtr& message)
    {
        Data::RawDataPtr flat;
        message->flatten(flat);
        record->encryptMessageSession(flat->getRawData(),
                                      static_cast<unsigned int>(flat->getTotalBytes()));
        return std::string(reinterpret_cast<const char*>(flat->getRawData()),
                           flat->getTotalBytes());
    }

    /// The message a handshake body holds.
    Data::MessagePtr openHandshake(std::string body)
    {
        record->decryptMessageSession(reinterpret_cast<unsigned char*>(&body[0]),
                                      static_cast<unsigned int>(body.size()));
        return Data::MessagePtr(
            new Data::Message(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
    }

    const std::string id;
    std::string token;
    std::shared_ptr<TableProfile> profile = std::make_shared<TableProfile>();
    Core::CoreMessageAuthManager auth{profile};
    /// This side's record of the connection (made by the test).
    std::unique_ptr<Core::ConnectionInfo> record;

private:
    // What the server's threads share with the test; it outlives a handler that is still
    // answering when the server stops.
    struct State {
        std::string token;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Reply> plan;
        std::vector<Request> requests;
        /// The client addresses of the connections shut down after an answer.
        std::set<std::string> dropped;
    };
    typedef std::shared_ptr<State> StatePtr;

    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(const StatePtr& state) : m_peer(state) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            Poco::Net::StreamSocket& socket =
                static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
            // A server that has closed a connection handles nothing more on it, even a
            // request that reached its side before the close.
            {
                std::lock_guard<std::mutex> lock(m_peer->mutex);
                if (m_peer->dropped.count(request.clientAddress().toString())) return;
            }
            Request r;
            r.method = request.getMethod();
            r.uri = request.getURI();
            r.contentType = request.getContentType();
            r.host = request.getHost();
            r.chunked = request.getChunkedTransferEncoding();
            r.contentLength = request.hasContentLength() ? request.getContentLength64() : -1;
            r.clientPort = request.clientAddress().port();
            for (auto it = request.find("Cookie"); it != request.end() && it->first == "Cookie";
                 ++it)
                r.cookieHeaders.push_back(it->second);
            Poco::StreamCopier::copyToString(request.stream(), r.body);
            Reply reply;
            {
                std::lock_guard<std::mutex> lock(m_peer->mutex);
                if (!m_peer->plan.empty()) {
                    reply = m_peer->plan.front();
                    m_peer->plan.pop_front();
                }
                m_peer->requests.push_back(r);
            }
            m_peer->changed.notify_all();
            if (reply.unanswered) {
                try {
                    socket.shutdown();
                } catch (const Poco::Exception&) {
                    // The poster has closed it first.
                }
                return;
            }
            if (reply.delayMs > 0) Poco::Thread::sleep(reply.delayMs);
            const std::string body = reply.body.empty()
                                         ? Util::HTTP::getXMLResult("p2p", true, m_peer->token)
                                         : reply.body;
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
            response.setContentType("text/xml");
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            try {
                std::ostream& out = response.send();
                out << body;
                out.flush();
                if (reply.drop) {
                    {
                        std::lock_guard<std::mutex> lock(m_peer->mutex);
                        m_peer->dropped.insert(request.clientAddress().toString());
                    }
                    socket.shutdown();
                }
            } catch (const Poco::Exception&) {
                // The poster gave up waiting.
            }
        }

    private:
        StatePtr m_peer;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(const StatePtr& state) : m_peer(state) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(m_peer);
        }

    private:
        StatePtr m_peer;
    };

    bool m_https;
    StatePtr m_state;
    Poco::ThreadPool m_pool{1, 8};
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

/// A web server on 127.0.0.1 that holds the posts it is sent, as a stranger's server may:
/// it takes each post whole and then answers "HTTP/1.1 200 OK" and one more byte of a header
/// line every `interval`, for as long as the client waits. Posts of the types in `prompt`
/// are answered at once with the command result and `token`. A `silent` one reads and writes
/// nothing at all: it takes no byte of a body, and answers no TLS handshake. Plain or HTTPS.
class SlowPeer {
public:
    struct Options {
        std::chrono::milliseconds interval{2000};
        bool https = false;
        bool silent = false;
        std::set<std::string> prompt;
        std::string token = "2026-12-14 09:00:00";
    };

    SlowPeer() : SlowPeer(Options()) {}
    explicit SlowPeer(const Options& options) : m_options(options)
    {
        const Poco::Net::SocketAddress local("127.0.0.1", 0);
        if (options.https && !options.silent) {
            const TestCert& cert = testPKI().selfSigned;
            Poco::Net::Context::Ptr context(
                new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, cert.key, cert.cert, "",
                                       Poco::Net::Context::VERIFY_NONE));
            m_server = Poco::Net::SecureServerSocket(local, 64, context);
        } else {
            m_server = Poco::Net::ServerSocket(local, 64);
        }
        m_acceptor = std::thread([this] { accept(); });
    }
    ~SlowPeer()
    {
        m_stop = true;
        m_acceptor.join();
        std::vector<std::thread> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            held.swap(m_connections);
        }
        for (std::thread& connection : held) connection.join();
    }
    SlowPeer(const SlowPeer&) = delete;
    SlowPeer& operator=(const SlowPeer&) = delete;

    int port() const { return m_server.address().port(); }
    std::string url() const
    {
        return std::string(m_options.https ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(port());
    }
    /// How many posts of `type` it took ("" counts a silent one's connections).
    std::size_t count(const std::string& type) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_types.begin(), m_types.end(), type));
    }
    /// Waits until it took `posts` posts of `type`; false after SAFETY_WAIT.
    bool waitFor(const std::string& type, std::size_t posts) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, SAFETY_WAIT, [&] {
            return static_cast<std::size_t>(std::count(m_types.begin(), m_types.end(), type)) >=
                   posts;
        });
    }
    /// The bodies of the posts of `type` it took, in order.
    std::vector<std::string> bodies(const std::string& type) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> found;
        for (std::size_t i = 0; i < m_types.size(); ++i)
            if (m_types[i] == type) found.push_back(m_bodies[i]);
        return found;
    }

private:
    void accept()
    {
        while (!m_stop) {
            try {
                if (!m_server.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
                    continue;
                // The connection's thread holds the one reference, so that the socket is
                // closed where it was used.
                auto client =
                    std::make_shared<Poco::Net::StreamSocket>(m_server.acceptConnection());
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections.emplace_back(
                    [this, client = std::move(client)]() mutable { serve(std::move(client)); });
            } catch (const Poco::Exception&) {
                // A client that went during the accept.
            }
        }
    }
    void took(const std::string& type, const std::string& body)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_types.push_back(type);
            m_bodies.push_back(body);
        }
        m_changed.notify_all();
    }
    /// Waits `span` unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds span)
    {
        const auto end = std::chrono::steady_clock::now() + span;
        while (!m_stop && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !m_stop;
    }
    void serve(std::shared_ptr<Poco::Net::StreamSocket> held)
    {
        Poco::Net::StreamSocket& socket = *held;
        try {
            if (m_options.silent) {
                took("", "");
                while (pause(std::chrono::milliseconds(50))) {
                }
                return;
            }
            socket.setReceiveTimeout(Poco::Timespan(0, 100000));
            std::string in;
            char buffer[65536];
            std::size_t headEnd = std::string::npos;
            long long length = -1;
            Poco::Net::HTTPRequest request;
            while (!m_stop) {
                if (headEnd == std::string::npos) {
                    headEnd = in.find("\r\n\r\n");
                    if (headEnd != std::string::npos) {
                        std::istringstream head(in.substr(0, headEnd + 4));
                        request.read(head);
                        length = request.hasContentLength() ? request.getContentLength64() : 0;
                    }
                }
                if (headEnd != std::string::npos &&
                    in.size() - headEnd - 4 >= static_cast<std::size_t>(length))
                    break;
                int got = 0;
                try {
                    got = socket.receiveBytes(buffer, sizeof buffer);
                } catch (const Poco::TimeoutException&) {
                    continue;
                }
                if (got <= 0) return;
                in.append(buffer, static_cast<std::size_t>(got));
            }
            if (m_stop) return;
            Poco::Net::NameValueCollection cookies;
            request.getCookies(cookies);
            const std::string type = cookies.get("messagetype", "");
            took(type, in.substr(headEnd + 4, static_cast<std::size_t>(length)));
            if (m_options.prompt.count(type)) {
                const std::string body = Util::HTTP::getXMLResult("p2p", true, m_options.token);
                const std::string answer =
                    "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
                socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
                return;
            }
            const std::string start = "HTTP/1.1 200 OK\r\nX-Slow: ";
            socket.sendBytes(start.data(), static_cast<int>(start.size()));
            while (pause(m_options.interval)) socket.sendBytes("a", 1);
        } catch (const Poco::Exception&) {
            // The client went.
        }
    }

    const Options m_options;
    Poco::Net::ServerSocket m_server;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::thread> m_connections;
    std::vector<std::string> m_types;
    std::vector<std::string> m_bodies;
};

/// Waits until `done` holds; false after SAFETY_WAIT.
template <class Done>
bool waitUntil(Done done)
{
    return eventually(done, SAFETY_WAIT);
}

/// True when one of the lines contains `text`.
inline bool logged(const CapturedLog& log, const std::string& text)
{
    for (const CapturedLog::Line& line : log.lines())
        if (line.text.find(text) != std::string::npos) return true;
    return false;
}

/// How many lines contain `text`.
inline std::size_t countLogged(const CapturedLog& log, const std::string& text)
{
    std::size_t count = 0;
    for (const CapturedLog::Line& line : log.lines())
        if (line.text.find(text) != std::string::npos) ++count;
    return count;
}

/// Waits until `count` lines contain `text`; false after SAFETY_WAIT.
inline bool waitLogged(const CapturedLog& log, const std::string& text, std::size_t count = 1)
{
    return waitUntil([&] { return countLogged(log, text) >= count; });
}

/// A carrier of `bytes` as its raw data, as the encryption thread hands a message to the
/// network thread.
inline Data::MessagePtr carrierOf(const std::string& bytes)
{
    Data::MessagePtr message(new Data::Message());
    message->setRawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return message;
}

/// A system message with the full rights of the process's own services.
inline Data::MessagePtr systemMessage(const std::string& operation)
{
    Data::MessagePtr message = Util::MessageUtil::createNewMessage("CoreNetworkService", operation);
    message->setAuthKey(Util::MessageUtil::internalKey());
    return message;
}

/// The event notifier's message for `event`.
inline Data::MessagePtr eventMessage(const std::string& event, const std::string& peer = "")
{
    Data::MessagePtr message = systemMessage("BOOT_EVENT_NOTIFICATION");
    message->getVariantTable().addRow("EVENT");
    (*message)["EVENT"]["EVENT_NAME"] = event;
    if (!peer.empty()) {
        message->getVariantTable().addRow("PROFILE");
        (*message)["PROFILE"]["PEERID"] = peer;
    }
    return message;
}

/// What the web server's peer receiver makes of a post.
inline Data::MessagePtr p2pMessage(const std::string& type, const std::string& from,
                                   const std::string& body)
{
    Data::MessagePtr message(new Data::Message("", "CoreNetworkService", "p2pmessage"));
    message->getVariantTable().addRow("HTTPRequest");
    Data::VariantRow& row = (*message)["HTTPRequest"];
    row["frompeer"] = from;
    row["messagetype"] = type;
    row["token"] = std::string("2026-12-14 09:00:00");
    if (!body.empty())
        message->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    return message;
}

/// A network service on the process's dispatcher, logged in as kOurPeer with networking on,
/// beside recording stand-ins of the event notifier (which also receives the subscriptions),
/// the sync proxy and a local service "PeerTestService" for delivered messages.
/// Puts into `service`'s table our record of a connection to `peer`, key-exchanged with the
/// peer's own (which the peer keeps) and, when `verified`, verified both ways.
inline void connectFakePeer(Core::CoreNetworkService& service, FakePeer& peer, bool verified = true,
                            const std::string& session = "HAID-1")
{
    Core::ConnectionInfo ours(&service.authManager(), true, kOurPeer, peer.token, peer.url(),
                              "127.0.0.1", peer.https() ? 1 : 0, peer.port(), session);
    peer.record.reset(new Core::ConnectionInfo(&peer.auth, false, peer.id, kOurToken,
                                               "http://127.0.0.1:1", "127.0.0.1", 0, 1, session));
    Data::MessagePtr offer, answer;
    EXPECT_TRUE(ours.generateInitatedDHHandshake(offer));
    EXPECT_TRUE(peer.record->generateResponseDHHandshake(offer, answer, kOurPeer));
    EXPECT_TRUE(ours.generateSharedSecret(answer, peer.id));
    if (verified) {
        ours.setVerifiedSelf();
        ours.setVerifiedRemote();
    }
    service.runOnNetworkThread([&] {
        service.connections().erase(peer.id);
        service.connections().emplace(peer.id, ours);
    });
}

/// The bytes of a connect message.
inline std::string connectBody(const Core::PeerConnectMessage::Fields& fields)
{
    Data::RawDataPtr flat;
    Core::PeerConnectMessage::make(fields)->flatten(flat);
    return std::string(reinterpret_cast<const char*>(flat->getRawData()), flat->getTotalBytes());
}

/// Where a fake peer is reached, as the directory gives it.
inline Core::PeerConnectMessage::Address addressOf(const FakePeer& peer)
{
    Core::PeerConnectMessage::Address address;
    address.url = peer.url();
    address.host = "127.0.0.1";
    address.ssl = peer.https() ? 1 : 0;
    address.port = peer.port();
    return address;
}

class RunningService {
public:
    /// `names` looks up the host names that the service posts to (null: the system).
    explicit RunningService(bool login = true, std::shared_ptr<Util::HostResolver> names = nullptr)
        : environment(environmentWith(std::move(names))),
          profile(std::make_shared<TableProfile>()),
          service(profile, environment)
    {
        profile->groups[kGroupID] = sharedGroup();
        profile->profile = "north";
        for (RecordingService* s : {&events, &syncProxy, &local}) s->attach(Orvane::Dispatcher());
        quietLookup(service);
        service.startup(Orvane::Dispatcher());
        if (login) {
            service.onPrivateMessage(eventMessage("BOOT_PROFILE_LOGIN_EVENT", kOurPeer));
            settle();
        }
    }
    ~RunningService()
    {
        service.shutdown();
        for (RecordingService* s : {&events, &syncProxy, &local}) s->detach(Orvane::Dispatcher());
    }
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    static std::shared_ptr<FakeEnvironment> environmentWith(
        std::shared_ptr<Util::HostResolver> names)
    {
        auto environment = std::make_shared<FakeEnvironment>();
        environment->names = std::move(names);
        return environment;
    }

    /// Returns once the network thread has handled everything queued before.
    void settle()
    {
        service.runOnNetworkThread([] {});
    }

    /// Our record of a connection to `peer`, key-exchanged with the peer's own (which the
    /// peer keeps) and, when `verified`, verified both ways; put into the table.
    void connect(FakePeer& peer, bool verified = true, const std::string& session = "HAID-1")
    {
        connectFakePeer(service, peer, verified, session);
    }

    /// Moves the service's clock `seconds` on and gives it the timer's one-second tick;
    /// returns once it has handled the tick.
    void tick(int seconds = 1)
    {
        environment->clockAhead += static_cast<Poco::Int64>(seconds) * 1000000;
        Data::MessagePtr timer = systemMessage("TIMER");
        timer->getVariantTable().addRow("TimerService");
        (*timer)["TimerService"]["Tag"] = std::string("1SEC");
        service.onPrivateMessage(timer);
        settle();
    }

    /// Makes `peer` a member of one of the owner's groups and tells the service, as the
    /// group's event would; returns once the service counts it as one.
    void addGroupPeer(const std::string& peer)
    {
        environment->addGroupPeer(peer);
        service.onPrivateMessage(eventMessage("GROUP USER ADDED"));
        waitUntil([&] { return service.isGroupPeer(peer); });
        EXPECT_TRUE(service.isGroupPeer(peer)) << peer;
    }

    /// Returns once the network thread has handled everything queued before, no handshake
    /// post to `peer` runs or waits, and the network thread has taken the results of those
    /// that ended.
    void settlePosts(const std::string& peer)
    {
        settle();
        waitUntil([&] { return !service.postingTo(peer); });
        EXPECT_FALSE(service.postingTo(peer)) << peer;
        settle();
    }

    /// Returns once the network thread has handled everything queued before, no "message"
    /// post runs or waits on the sender, and the network thread has taken the results of those
    /// that ended.
    void settleSends()
    {
        settle();
        waitUntil([&] { return !service.sender().busy(); });
        EXPECT_FALSE(service.sender().busy());
        settle();
    }

    /// Notes the peer's fake as the address the directory gave for it.
    void know(const FakePeer& peer)
    {
        const Core::PeerConnectMessage::Address address = addressOf(peer);
        service.runOnNetworkThread([&] { service.addressBook().note(peer.id, address); });
    }

    /// Puts a record into the table.
    void add(const std::string& peer, const Core::ConnectionInfo& record)
    {
        service.runOnNetworkThread([&] {
            service.connections().erase(peer);
            service.connections().emplace(peer, record);
        });
    }

    /// The peers that have a record, in table order.
    std::vector<std::string> connected()
    {
        std::vector<std::string> peers;
        service.runOnNetworkThread([&] {
            for (const auto& entry : service.connections()) peers.push_back(entry.first);
        });
        return peers;
    }

    /// The names of the events raised so far, in order.
    std::vector<std::string> raised() const
    {
        std::vector<std::string> names;
        for (const RecordingService::Received& r : events.received())
            if (r.message->getOperation() == "SIGNALEVENT")
                names.push_back(
                    Core::PeerCrypto::rowText(*r.message, "EventNotifierService", "EventName") +
                    " " + Core::PeerCrypto::rowText(*r.message, "Network", "PeerID"));
        return names;
    }

    /// Waits until `count` events have been raised; false after SAFETY_WAIT.
    bool waitRaised(std::size_t count) const
    {
        return waitUntil([&] { return raised().size() >= count; });
    }

    /// What reached the lookup service's entry of `kind` so far, in order.
    std::vector<Core::CoreLookupService::Entry> lookupEntries(
        Core::CoreLookupService::Entry::Kind kind)
    {
        std::vector<Core::CoreLookupService::Entry> found;
        for (const auto& entry : service.lookupService().entries())
            if (entry.kind == kind) found.push_back(entry);
        return found;
    }

    std::shared_ptr<FakeEnvironment> environment;
    std::shared_ptr<TableProfile> profile;
    RecordingService events{"EventNotifierService"};
    RecordingService syncProxy{"SyncProxyService"};
    RecordingService local{"PeerTestService"};
    Core::CoreNetworkService service;
};

}  // namespace Test
}  // namespace Orvane
