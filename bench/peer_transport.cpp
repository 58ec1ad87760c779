// The peer transport's posts, each beside the same post made by a bare POCO client, against
// nginx answering the "/p2p" command result (keep-alive off, so every post is a new
// connection, as the transport makes them):
//   BM_SendHTTP/<bytes>/<https>: CoreNetworkService::sendHTTP of a body of 1 KiB or 1 MiB,
//   plain and HTTPS. Aim: at least 1,000 posts/s with 1 KiB bodies, 200 MB/s with 1 MiB.
//   BM_BarePost/<bytes>/<https>: one POST of the same body on a new POCO client session, the
//   reply read whole.
#include "CoreNetworkService.h"
#include "MessageEncryptionWorkNotification.h"
#include "NetworkEnvironment.h"
#include "PeerProfile.h"
#include "NginxServer.h"

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace Orvane;

namespace {

// Both benchmarks take their address from server(), which starts one nginx on first use and keeps
// it for the whole run, so its start falls outside the timed loops. BM_SendHTTP drives a real
// CoreNetworkService fed by two stubs, one for the environment and one for the profile, and reuses
// one work item; BM_BarePost talks to POCO directly. The HTTPS runs of both can draw on the same
// client context, so the two differ in the code around the post, not in their TLS settings.
const char* const kReply = "<commands><command><type>p2p</type><result>1</result><message>"
                           "2026-12-14 10:00:00</message></command></commands>";

// Nobody is logged in and nothing is blocked; the posts verify no certificate.
class BenchEnvironment : public Core::NetworkEnvironment {
public:
    bool isPeerBlocked(const Data::PeerID&) const override { return false; }
    bool networkEnabled() const override { return true; }
    unsigned int networkSpeedLimit() const override { return 0; }
    bool isProfileLoggedIn() const override { return false; }
    Data::PeerID ownPeerID() const override { return Data::PeerID("bench@127.0.0.1"); }
    Poco::Timestamp startupTime() const override { return Poco::Timestamp(); }
    bool proxyEnabled() const override { return false; }
    std::string proxyHost() const override { return ""; }
    int proxyPort() const override { return 0; }
    Poco::Net::Context::Ptr peerClientContext() const override { return clientContext(); }

    // Built on the first call and then shared, so later posts do not pay for it. VERIFY_NONE is
    // what lets the client accept PeerServer's self-signed certificate.
    static Poco::Net::Context::Ptr clientContext()
    {
        static Poco::Net::Context::Ptr context(new Poco::Net::Context(
            Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE));
        return context;
    }
};

// A profile with nothing stored: a lookup gives back the caller's own default, so the service runs
// on its built-in settings, and there is no token or group to find.
class BenchProfile : public Core::PeerProfile {
public:
    std::string getConfigValue(const std::string&, const std::string&,
                               const std::string& defaultValue) const override
    {
        return defaultValue;
    }
    std::string getProfile() const override { return ""; }
    bool getSecurityToken(const std::string&, std::string&) const override { return false; }
    Data::GroupPtr groupGet(const Poco::UUID&) const override { return Data::GroupPtr(); }
};

// nginx answering "/p2p" on a plain and on a TLS port (a self-signed certificate of its own).
class PeerServer {
public:
    PeerServer() : _tlsPort(Bench::freePort())
    {
        // TemporaryFile only picks a name; the folder must exist before openssl writes the key and
        // certificate into it.
        Poco::File(_dir.path()).createDirectories();
        const std::string prefix = _dir.path();
        // -nodes leaves the key without a passphrase, so nginx can load it without asking for one.
        Bench::run("openssl",
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout",
                    prefix + "/key.pem", "-out", prefix + "/cert.pem"});
        // Used in both server blocks, so plain and TLS posts get the same answer. Size 0 turns off
        // nginx's limit on request bodies. kReply stands inside single quotes here and must
        // contain none itself, nor a dollar sign, which nginx would read as a variable.
        const std::string answer = std::string("location = /p2p { client_max_body_size 0; ") +
                                   "default_type text/xml; return 200 '" + kReply + "'; }";
        // The TLS server block follows the plain one.
        const std::string tls =
            answer + "\n  }\n  server {\n    listen 127.0.0.1:" + std::to_string(_tlsPort) +
            " ssl;\n    ssl_certificate " + prefix + "/cert.pem;\n    ssl_certificate_key " +
            prefix + "/key.pem;\n    " + answer;
        // The text closes a block it did not open and leaves its own server block open, so it fits
        // only inside a server block whose closing brace then ends the TLS one.
        _nginx.reset(new Bench::NginxServer(prefix, prefix, tls));
        // Without this wait the first HTTPS post could be refused while nginx is still starting.
        Bench::waitForPort(_tlsPort);
    }

    // The base address without a path: BM_BarePost adds "/p2p" itself, while the work item in
    // BM_SendHTTP gets it bare.
    std::string url(bool https) const
    {
        if (!https) {
            const std::string full = _nginx->url("");
            return full;
        }
        return "https://127.0.0.1:" + std::to_string(_tlsPort);
    }

private:
    // Declared before _nginx, so it is destroyed after it: the folder with the key and certificate
    // outlasts the server object.
    Poco::TemporaryFile _dir;
    unsigned short _tlsPort;
    std::unique_ptr<Bench::NginxServer> _nginx;
};

PeerServer& server()
{
    static PeerServer theServer;
    return theServer;
}

Data::MessagePtr carrying(std::size_t bytes)
{
    Data::MessagePtr message(new Data::Message());
    const std::string body(bytes, 'p');
    message->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    return message;
}

void BM_SendHTTP(benchmark::State& state)
{
    Bench::pinToClientCores();
    const bool https = state.range(1) != 0;
    const std::string url = server().url(https);
    Core::CoreNetworkService service(std::make_shared<BenchProfile>(),
                                     std::make_shared<BenchEnvironment>());
    // Built once outside the loop, so filling the message is not timed. The session key pointer is
    // empty.
    Core::MessageEncryptionWorkNotification item(carrying(state.range(0)),
                                                 Core::SessionKeyInfoPtr(), "peer@127.0.0.1", url,
                                                 "127.0.0.1", https ? 1 : 0, 0, 0);
    for (auto _ : state) {
        std::string reply;
        if (!service.sendHTTP(item, "message", reply)) state.SkipWithError("post failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    // Bytes count the request bodies alone, without headers or replies: 1,000 posts of 1 MiB give
    // 1,048,576,000. Items give the posts per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_BarePost(benchmark::State& state)
{
    Bench::pinToClientCores();
    const bool https = state.range(1) != 0;
    const Poco::URI uri(server().url(https) + "/p2p");
    const std::string body(state.range(0), 'p');
    for (auto _ : state) {
        // A new session for each post keeps the connection, and with HTTPS the handshake, inside
        // the measured time.
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (https)
            session.reset(new Poco::Net::HTTPSClientSession(uri.getHost(), uri.getPort(),
                                                            BenchEnvironment::clientContext()));
        else
            session.reset(new Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort()));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/p2p",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        // Must be set before sendRequest, which writes the headers and chooses the body stream by
        // this length.
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session->sendRequest(request).write(body.data(), static_cast<std::streamsize>(body.size()));
        Poco::Net::HTTPResponse response;
        std::string reply;
        // Reading to the end of the body makes the time cover the whole reply, not just its
        // headers.
        Poco::StreamCopier::copyToString(session->receiveResponse(response), reply);
        if (response.getStatus() != 200) state.SkipWithError("post failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Four runs, each size with https 0 and 1; range(0) is the size, range(1) the flag. Wall-clock
// time is needed because waiting for nginx, another process, does not show in this thread's CPU
// time.
BENCHMARK(BM_SendHTTP)
    ->ArgsProduct({{1024, 1 << 20}, {0, 1}})
    ->ArgNames({"bytes", "https"})
    ->UseRealTime();
BENCHMARK(BM_BarePost)
    ->ArgsProduct({{1024, 1 << 20}, {0, 1}})
    ->ArgNames({"bytes", "https"})
    ->UseRealTime();
