// Connection establishment on loopback, beside a TLS handshake on a new connection:
//   BM_PeerHandshake: from the lookup service's "CONNECT" until both computers hold a record
//   verified both ways (this one has raised its connection event): "connect", the other's
//   "doconnect" and this one's echo of it, the offer with its fresh safe prime, the answer,
//   both challenges and answers, each a POST on a new connection. The other computer answers every
//   post at once and reacts on a thread of its own; each lookup service answers its verification
//   request at once. Aim: p50 under 100 ms. BM_FreshSafePrime: the offer's fresh 128-bit safe
//   prime, generator and key pair alone, the part of a handshake that a computer cannot prepare.
//   BM_TlsNewConnection: a full TLS handshake on a new connection (POCO client) against
//   `openssl s_server`; after it, `openssl s_time -new` against the same server for its mean.
// Each reports its p50 and p99 in milliseconds as counters.
#include "BenchSupport.h"
#include "ConnectionInfo.h"
#include "CoreLookupService.h"
#include "CoreMessageAuthManager.h"
#include "CoreNetworkService.h"
#include "GroupPeerProfile.h"
#include "NetworkEnvironment.h"
#include "NginxServer.h"
#include "PeerConnectMessage.h"
#include "PeerCrypto.h"
#include "PeerPost.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;

namespace {

// The lookup service's facts: an ephemeral UDP port, no profile, networking off.
class HandshakeLookupEnvironment : public Core::LookupEnvironment {
public:
    int udpPort() const override { return 0; }
    bool networkEnable() const override { return false; }
    bool isProfileLoggedIn() const override { return false; }
    std::string getCachedPrivateIP() const override { return "127.0.0.1"; }
    bool adaptiveHeartbeatSetting() const override { return false; }
    void requestApplicationShutdown() override {}
};

// The other computer's id is the smaller: this one posts "connect", the other asks with
// "doconnect" and makes the offer under the session this one echoes.
const char* const kThisComputer = "north@127.0.0.1";
const char* const kOtherComputer = "east@127.0.0.1";
// The other computer shows this one string in two places: the token cookie of its posts and the
// command result with which its server answers.
const char* const kOtherToken = "2026-12-14 09:00:00";
// Each auth token is held by its own computer's profile, while the opposite side uses it to work
// out the answer it expects in the verification.
const char* const kThisAuthToken = "north-directory-token";
const char* const kOtherAuthToken = "east-directory-token";
// With 300 samples the slowest one percent is three handshakes, so p99 rests on very few values
// and moves more between runs than p50.
const int kHandshakes = 300;

// Hashes the hash of the token joined with the seed. Both callers pass the auth token of the
// computer that has to answer, not that of the one asking: "east-seed" goes with this computer's
// token, "north-seed" with the other's.
std::string handshakeAnswer(const std::string& authToken, const std::string& seed)
{
    return Util::getSHA1Hash(Util::getSHA1Hash(authToken) + seed);
}

// A profile whose directory auth token is its own.
class HandshakeProfile : public Bench::GroupPeerProfile {
public:
    explicit HandshakeProfile(const std::string& token) : m_token(token) {}
    std::string getConfigValue(const std::string& section, const std::string& key,
                               const std::string& defaultValue) const override
    {
        // Section and key must both match; any other setting falls back to the caller's default.
        return section == "LOOKUP" && key == "AUTHTOKEN" ? m_token : defaultValue;
    }

private:
    std::string m_token;
};

class HandshakeEnvironment : public Core::NetworkEnvironment {
public:
    // Stays 0 until ThisComputer writes its road's port here, which it does before starting the
    // service, because httpPort() reports this value.
    int port = 0;
    bool isPeerBlocked(const Data::PeerID&) const override { return false; }
    bool networkEnabled() const override { return true; }
    unsigned int networkSpeedLimit() const override { return 0; }
    bool isProfileLoggedIn() const override { return true; }
    Data::PeerID ownPeerID() const override { return Data::PeerID(kThisComputer); }
    // A constant, from which ThisComputer also derives the token text its road answers with, so
    // both come from the same startup time.
    Poco::Timestamp startupTime() const override { return Poco::Timestamp::fromEpochTime(0); }
    std::string privateAddress() const override { return "127.0.0.1"; }
    bool servesHTTPS() const override { return false; }
    int httpPort() const override { return port; }
    bool relayEnabled() const override { return false; }
    bool relayActive() const override { return false; }
    bool proxyEnabled() const override { return false; }
    std::string proxyHost() const override { return ""; }
    int proxyPort() const override { return 0; }
};

// A POCO server on 127.0.0.1 whose every post runs `take` (cookies, body) and is answered
// at once with the command result carrying `token`.
class PostServer {
public:
    // Runs on a thread of the HTTP server, not on the one that built the PostServer, so whatever
    // it touches must be ready for that. It may move the body away.
    typedef std::function<void(const Poco::Net::NameValueCollection&, std::string&&)> Take;
    PostServer(const std::string& token, Take take) : m_token(token), m_take(std::move(take))
    {
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        // Without keep-alive the server closes after each reply, so a client cannot carry a second
        // post over the same connection.
        params->setKeepAlive(false);
        // Port 0 lets the system choose a free port; port() reports the chosen one after binding.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        // The HTTP server takes ownership of the factory, which keeps a reference to this object
        // for its handlers.
        m_server.reset(new Poco::Net::HTTPServer(new Factory(*this), socket, params));
        // Posts can arrive from here on. The token and the callback are set in the initializer
        // list, so they exist before the first handler needs them.
        m_server->start();
    }
    ~PostServer() { m_server->stopAll(true); }
    int port() const { return m_server->port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(PostServer& server) : m_server(server) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            Poco::Net::NameValueCollection cookies;
            request.getCookies(cookies);
            std::string body;
            Poco::StreamCopier::copyToString(request.stream(), body);
            // The reply is written after this returns, so time spent in the callback delays the
            // poster. Callbacks should hand the post over and leave the work to another thread.
            m_server.m_take(cookies, std::move(body));
            const std::string reply = Util::HTTP::getXMLResult("p2p", true, m_server.m_token);
            response.setContentType("text/xml");
            // The headers leave with send(), so type and length have to be set before it.
            response.setContentLength(static_cast<std::streamsize>(reply.size()));
            response.send() << reply;
        }

    private:
        PostServer& m_server;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(PostServer& server) : m_server(server) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            // The HTTP server deletes the handler once the request is done.
            return new Handler(m_server);
        }

    private:
        PostServer& m_server;
    };

    std::string m_token;
    Take m_take;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

// The other computer: answers every post at once and plays its side of the handshake on its
// own thread, one post after the other, posting back to this computer's road.
class OtherComputer {
public:
    explicit OtherComputer(const std::string& roadURL, int roadPort)
        : m_roadPort(roadPort),
          m_roadURL(roadURL),
          m_profile(std::make_shared<HandshakeProfile>(kOtherAuthToken)),
          m_auth(m_profile),
          m_server(
              kOtherToken,
              [this](const Poco::Net::NameValueCollection& cookies, std::string&& body) {
        // Runs on a server thread and just queues the post, so the reply does not wait for the key
        // computations done in play().
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posts.push_back(
            {cookies.get("messagetype", ""), cookies.get("token", ""), std::move(body)});
        m_changed.notify_all();
              }),
    m_thread([this] { play(); })
    {
    }
    ~OtherComputer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the lock so that play() cannot test its condition, miss the notification
            // and then sleep forever. Posts still queued are dropped, since play() looks at m_stop
            // first; a post already being handled is finished before the join returns.
            m_stop = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }

    std::string url() const { return m_server.url(); }
    int port() const { return m_server.port(); }
    /// Forgets the connection.
    void reset()
    {
        // m_seeking is left as it is: the next "connect" with a different session makes take()
        // replace it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_record.reset();
        m_verified = false;
    }
    /// Waits until its record is verified both ways; false after 20 s.
    bool waitVerified()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before sleeping, so a verification that finished earlier returns
        // at once. On timeout the result is the flag's value at that moment.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_verified; });
    }

private:
    struct Post {
        std::string type, token, body;
    };

    void play()
    {
        for (;;) {
            Post post;
            {
                // The lock covers just the removal from the queue. take() runs without it, so
                // server threads can queue further posts while this thread computes or waits for a
                // reply.
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || !m_posts.empty(); });
                if (m_stop) return;
                post = std::move(m_posts.front());
                m_posts.pop_front();
            }
            // An exception that left the thread's function would end the whole process. Here it
            // costs one post: the handshake then stalls and waitVerified() reports it by timing
            // out.
            try {
                take(post);
            } catch (const std::exception& e) {
                std::cerr << "other computer: " << e.what() << std::endl;
            }
        }
    }

    // Advances the handshake by one post. "connect" comes twice: say the first carries session A,
    // which differs from m_seeking, so a new session B is stored and sent with "doconnect". The
    // echo then carries B, matches, and creates the record and the offer. Later types need that
    // record.
    void take(const Post& post)
    {
        if (post.type == "connect") {
            Data::Message message(reinterpret_cast<const unsigned char*>(post.body.data()),
                                  post.body.size());
            const std::string session = Core::PeerConnectMessage::read(message).haid;
            if (session != m_seeking) {
                // This computer's request: the other asks with its own "doconnect".
                m_seeking = Util::generateUUID().toString();
                Core::PeerConnectMessage::Fields fields;
                fields.privateAddress = "127.0.0.1";
                fields.port = m_server.port();
                fields.haid = m_seeking;
                Data::RawDataPtr flat;
                Core::PeerConnectMessage::make(fields)->flatten(flat);
                // Posted without send(), because there may be no record yet whose session could
                // encrypt it.
                postBody("doconnect", flat);
                return;
            }
            // A new record for each echo, so no keys or verification flags carry over from an
            // earlier handshake. The token is the one this computer sent in its cookie.
            m_record.reset(new Core::ConnectionInfo(&m_auth, false, kOtherComputer, post.token,
                                                    m_roadURL, "127.0.0.1", 0, m_roadPort,
                                                    session));
            // Its lookup service hands it what this computer owes at once.
            m_record->setVerificationData(Core::PeerVerificationInfo(
                "east-seed", handshakeAnswer(kThisAuthToken, "east-seed")));
            // Seed and expected answer are in the record before the offer leaves, so they are in
            // place when "dhresponse" calls for the challenge.
            Data::MessagePtr offer;
            m_record->generateInitatedDHHandshake(offer);
            send("dhhandshake", offer);
        } else if (!m_record) {
            // The branches below dereference the record, so a post that comes before the echo is
            // dropped.
            return;
        } else if (post.type == "dhresponse") {
            // The shared secret has to exist before the challenge is made and sent, as the
            // challenge belongs to the session it sets up.
            m_record->generateSharedSecret(open(post.body), kThisComputer);
            Data::MessagePtr challenge;
            m_record->generateVerificationMessage(challenge);
            send("verify", challenge);
        } else if (post.type == "verify") {
            Data::MessagePtr answer;
            m_record->generateVerificationMessageResponse(open(post.body), answer);
            // Sent before the record is marked: postBody() returns after reading the reply, so
            // this computer has taken in the answer before waitVerified() can succeed.
            send("verifyresp", answer);
            m_record->setVerifiedSelf();
            verified();
        } else if (post.type == "verifyresp") {
            // A wrong answer leaves the remote side unverified; verified() then does nothing and
            // the waiting benchmark times out.
            if (m_record->verifyVerificationResponse(open(post.body)))
                m_record->setVerifiedRemote();
            verified();
        }
    }

    // Called after both "verify" and "verifyresp", whichever comes last, and signals once both
    // directions are marked. It is the last step of its branch, so a thread woken here finds that
    // branch done with the record.
    void verified()
    {
        if (!m_record->isVerified()) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_verified = true;
        m_changed.notify_all();
    }

    // Takes the body by value because decryption overwrites it in place. The message is built from
    // the same number of bytes, so decryption does not change the length.
    Data::MessagePtr open(std::string body)
    {
        m_record->decryptMessageSession(reinterpret_cast<unsigned char*>(&body[0]),
                                        static_cast<unsigned int>(body.size()));
        return Data::MessagePtr(
            new Data::Message(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
    }

    void send(const std::string& type, const Data::MessagePtr& message)
    {
        Data::RawDataPtr flat;
        message->flatten(flat);
        // Encrypts the flattened bytes in place, so the buffer posted next is the encrypted one,
        // with its size unchanged.
        m_record->encryptMessageSession(flat->getRawData(),
                                        static_cast<unsigned int>(flat->getTotalBytes()));
        postBody(type, flat);
    }

    // Sends one post on a connection of its own and blocks until the reply has been read, which
    // keeps this side's messages in order. The cookie names must match those that ThisComputer's
    // road reads.
    void postBody(const std::string& type, const Data::RawDataPtr& flat)
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(m_roadPort));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/p2p",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::NameValueCollection cookies;
        cookies.add("frompeer", kOtherComputer);
        cookies.add("messagetype", type);
        cookies.add("token", kOtherToken);
        request.setCookies(cookies);
        request.setContentLength(static_cast<std::streamsize>(flat->getTotalBytes()));
        session.sendRequest(request).write(reinterpret_cast<const char*>(flat->getRawData()),
                                           static_cast<std::streamsize>(flat->getTotalBytes()));
        Poco::Net::HTTPResponse response;
        std::string ignored;
        // Read to its end so that the exchange is complete before the session closes; the content
        // is not used.
        Poco::StreamCopier::copyToString(session.receiveResponse(response), ignored);
    }

    int m_roadPort;
    std::string m_roadURL;
    std::shared_ptr<HandshakeProfile> m_profile;
    // Declared before m_record, which holds a pointer to it, so the record is destroyed first.
    Core::CoreMessageAuthManager m_auth;
    std::unique_ptr<Core::ConnectionInfo> m_record;
    // The session of its "doconnect", which this computer's echo carries.
    std::string m_seeking;
    // Guards m_posts, m_verified and m_stop, which the server's threads, the playing thread and
    // the benchmark's thread share.
    std::mutex m_mutex;
    // Serves two kinds of waiter, play() for posts or the stop and waitVerified() for the flag.
    // Hence notify_all: waking a single thread could pick the wrong one.
    std::condition_variable m_changed;
    std::deque<Post> m_posts;
    bool m_verified = false;
    bool m_stop = false;
    // Declared after the mutex, the condition and the queue, because its callback uses them as
    // soon as the server starts, and so that it is destroyed before them.
    PostServer m_server;
    // Must stay last: play() starts during construction and uses the other members, the server's
    // port included.
    std::thread m_thread;
};

// This computer: the network service logged in, its "/p2p" road queueing every post for it,
// and its lookup stand-in answering each verification request at once.
class ThisComputer {
public:
    ThisComputer()
        : environment(std::make_shared<HandshakeEnvironment>()),
          service(std::make_shared<HandshakeProfile>(kThisAuthToken), environment),
          road(Core::PeerPost::tokenText(environment->startupTime()),
               [this](const Poco::Net::NameValueCollection& cookies, std::string&& body) {
        // Rebuilds the web request as the message the service expects: the three cookies in an
        // "HTTPRequest" row and the body, still encrypted where the sender encrypted it, as raw
        // data.
        Data::MessagePtr message(new Data::Message("", "CoreNetworkService", "p2pmessage"));
        message->getVariantTable().addRow("HTTPRequest");
        Data::VariantRow& row = (*message)["HTTPRequest"];
        row["frompeer"] = cookies.get("frompeer", "");
        row["messagetype"] = cookies.get("messagetype", "");
        row["token"] = cookies.get("token", "");
        message->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        service.onPrivateMessage(message);
          })
    {
        // The road's port is known once its server is bound, and has to be in the environment
        // before startup.
        environment->port = road.port();
        service.lookupService().setEnvironment(std::make_shared<HandshakeLookupEnvironment>());
        // waitConnected() reads these kept entries to learn of the connection event.
        service.lookupService().keepEntries(true);
        service.startup(Orvane::Dispatcher());
        // A hand-made login event tells the service that the profile is in, as no boot sequence
        // runs here.
        Data::MessagePtr login =
            Util::MessageUtil::createNewMessage("CoreNetworkService", "BOOT_EVENT_NOTIFICATION");
        login->setAuthKey(Util::MessageUtil::internalKey());
        login->getVariantTable().addRow("EVENT");
        (*login)["EVENT"]["EVENT_NAME"] = std::string("BOOT_PROFILE_LOGIN_EVENT");
        login->getVariantTable().addRow("PROFILE");
        (*login)["PROFILE"]["PEERID"] = std::string(kThisComputer);
        service.onPrivateMessage(login);
        // The counterpart of the other computer's setVerificationData(): this side's seed, with
        // the answer worked out from the other's auth token.
        service.lookupService().setVerifier(
            [](const Data::PeerID&, std::string& seed, std::string& answer) {
            seed = "north-seed";
            answer = handshakeAnswer(kOtherAuthToken, seed);
            return true;
        });
    }
    ~ThisComputer() { service.shutdown(); }

    /// Forgets the connection and what the lookup stand-in kept.
    void reset()
    {
        // Goes through the network thread so that the benchmark's thread does not change the
        // connections itself.
        service.runOnNetworkThread([this] { service.connections().clear(); });
        // A connected entry left from the previous iteration would make waitConnected() return at
        // once and the measured time far too short.
        service.lookupService().clearEntries();
    }
    /// Waits until the connection event has been raised; false after 20 s.
    bool waitConnected()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& entry : service.lookupService().entries())
                if (entry.kind == Core::CoreLookupService::Entry::ConnectionState &&
                    entry.connected)
                    return true;
            // The polling step can add about 0.1 ms to a sample, a thousandth of the 100 ms aim.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }

    std::shared_ptr<HandshakeEnvironment> environment;
    Core::CoreNetworkService service;
    // Declared after the service, since its callback passes posts on to it.
    PostServer road;
};

void reportPercentiles(benchmark::State& state, const std::vector<double>& millis)
{
    state.counters["p50_ms"] = Bench::percentile(millis, 50);
    state.counters["p99_ms"] = Bench::percentile(millis, 99);
}

void BM_PeerHandshake(benchmark::State& state)
{
    Bench::pinToClientCores();
    ThisComputer ours;
    // Built second because it needs the road's address, and therefore destroyed first: its thread
    // is joined while the road can still answer a post under way.
    OtherComputer other(ours.road.url(), ours.road.port());
    std::vector<double> millis;
    for (auto _ : state) {
        // Both sides forget the last connection before the clock starts, so every sample is a full
        // handshake and the clearing is not timed.
        ours.reset();
        other.reset();
        const auto start = std::chrono::steady_clock::now();
        ours.service.lookupService().requestConnect(kOtherComputer, other.url(), "127.0.0.1", 0,
                                                    other.port());
        // The waits run one after the other but the handshake does not: the second returns at once
        // if its side is already done, so the time is that of the later side.
        if (!ours.waitConnected() || !other.waitVerified()) {
            state.SkipWithError("no connection");
            break;
        }
        const double elapsed = Bench::millisSince(start);
        millis.push_back(elapsed);
        // The library wants seconds: 85 ms is passed as 0.085.
        state.SetIterationTime(elapsed / 1000);
    }
    reportPercentiles(state, millis);
}

void BM_FreshSafePrime(benchmark::State& state)
{
    Bench::pinToClientCores();
    auto profile = std::make_shared<HandshakeProfile>(kThisAuthToken);
    Core::CoreMessageAuthManager auth(profile);
    std::vector<double> millis;
    for (auto _ : state) {
        // A new record for each sample, built before the clock starts, so the time is that of the
        // key generation and not of the setup.
        Core::ConnectionInfo record(&auth, true, kThisComputer, "", "", "", 0, 0, "session");
        const auto start = std::chrono::steady_clock::now();
        record.generateInitiatedDHKeys();
        const double elapsed = Bench::millisSince(start);
        millis.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000);
    }
    reportPercentiles(state, millis);
}

// openssl s_server with a fresh P-256 certificate on a free port, while the object lives.
class OpensslServer {
public:
    OpensslServer() : port(Bench::freePort())
    {
        // The temporary file object merely reserves a name, so the directory has to be created.
        // The object removes it with its contents when destroyed.
        Poco::File(m_dir.path()).createDirectories();
        // The certificate must be there before the server starts. "-nodes" leaves the key without
        // a passphrase, which the server would otherwise ask for.
        Bench::run("openssl",
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout",
                    m_dir.path() + "/key.pem", "-out", m_dir.path() + "/cert.pem"});
        // The server gets cores of its own, so it does not compete with the client being timed.
        // taskset replaces itself with openssl, so the process handle refers to the server itself.
        m_process.reset(new Poco::ProcessHandle(Poco::Process::launch(
            "taskset", {"-c", Bench::serverCores(), "openssl", "s_server", "-quiet", "-accept",
                        std::to_string(port), "-cert", m_dir.path() + "/cert.pem", "-key",
                        m_dir.path() + "/key.pem"})));
        // Launching returns before the server listens; without this wait the first connection
        // could be refused.
        Bench::waitForPort(port);
    }
    ~OpensslServer()
    {
        // Waiting after the kill collects the ended process. The directory with key and
        // certificate goes afterwards, when the members are destroyed.
        Poco::Process::kill(*m_process);
        m_process->wait();
    }
    const unsigned short port;

private:
    Poco::TemporaryFile m_dir;
    std::unique_ptr<Poco::ProcessHandle> m_process;
};

void BM_TlsNewConnection(benchmark::State& state)
{
    Bench::pinToClientCores();
    OpensslServer server;
    // The certificate is signed by itself and made for this run, so there is no authority to check
    // it against; the key exchange is done all the same.
    Poco::Net::Context::Ptr client(new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "",
                                                          "", "", Poco::Net::Context::VERIFY_NONE));
    const Poco::Net::SocketAddress address("127.0.0.1", server.port);
    std::vector<double> millis;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The clock covers the TCP connect as well as the TLS handshake. No earlier session is
        // handed to the socket, so there is nothing to resume.
        Poco::Net::SecureStreamSocket socket(address, client);
        socket.completeHandshake();
        const double elapsed = Bench::millisSince(start);
        // Closed after the time is taken, so the shutdown is not part of the sample.
        socket.close();
        millis.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000);
    }
    reportPercentiles(state, millis);

    // openssl's own client, for its mean over three seconds.
    const std::string out =
        Bench::run("taskset", {"-c", Bench::clientCores(), "openssl", "s_time", "-new", "-connect",
                               "127.0.0.1:" + std::to_string(server.port), "-time", "3"});
    std::smatch m;
    // For example, "4000 connections in 4 real seconds" gives 1000.0 * 4 / 4000 = 1.0 ms. The test
    // for more than zero connections avoids a division by zero; without a match the counter is
    // left out.
    if (std::regex_search(out, m, std::regex("(\\d+) connections in (\\d+) real seconds")) &&
        std::stoi(m[1]) > 0)
        state.counters["s_time_mean_ms"] = 1000.0 * std::stoi(m[2]) / std::stoi(m[1]);
}

}  // namespace

// Manual time makes the library use the values given to SetIterationTime, leaving out the resets
// between samples. The fixed count replaces the library's own choice, so the percentiles of the
// three benchmarks rest on equally many samples.
BENCHMARK(BM_PeerHandshake)
    ->UseManualTime()
    ->Iterations(kHandshakes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshSafePrime)
    ->UseManualTime()
    ->Iterations(kHandshakes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsNewConnection)
    ->UseManualTime()
    ->Iterations(kHandshakes)
    ->Unit(benchmark::kMillisecond);
