// Peer messages through the encryption thread and the transport, beside a TLS socket pair:
//   BM_GroupMessageToPeer: a 1 MiB group-role message handed to the network service
//   (onPrivateSendMessage) until the other computer, a POCO web server on 127.0.0.1 holding
//   its side of a verified connection, has opened and checked it (connection decryption and
//   the group's inner decryption). One message in flight at a time.
//   BM_GroupMessageFromPeer: the other way: a 1 MiB group-role message sealed by the other
//   computer, handed to the network service as the web server's "/p2p" receiver hands a
//   post's body, until the encryption thread has opened it and the dispatcher has delivered
//   it to its service (the sealing is not timed). One message in flight at a time.
//   BM_TlsPair: 1 MiB written through a TLS socket (POCO, loopback) until the reader
//   acknowledges it. Aim: at least 150 MB/s and 0.25x the pair, each way.
// The process runs under the allocator thresholds the program sets at start.
#include "ConnectionInfo.h"
#include "GroupPeerProfile.h"
#include "CoreMessageAuthManager.h"
#include "CoreNetworkService.h"
#include "NetworkEnvironment.h"
#include "NginxServer.h"
#include "BenchSupport.h"
#include "TlsPair.h"
#include "PeerProfile.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/platform/AllocatorSettings.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/AttemptsTracker.h"

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace Orvane;

namespace {

using Bench::kGroupID;
const char* const kNorth = "north@127.0.0.1";
const char* const kSouth = "south@127.0.0.1";
const char* const kToken = "2026-12-14 09:00:00";
const std::size_t kMessageBytes = 1 << 20;

using BenchProfile = Bench::GroupPeerProfile;

class BenchEnvironment : public Core::NetworkEnvironment {
public:
    bool isPeerBlocked(const Data::PeerID&) const override { return false; }
    bool networkEnabled() const override { return true; }
    unsigned int networkSpeedLimit() const override { return 0; }
    bool isProfileLoggedIn() const override { return true; }
    Data::PeerID ownPeerID() const override { return Data::PeerID(kNorth); }
    Poco::Timestamp startupTime() const override { return Poco::Timestamp(); }
    bool proxyEnabled() const override { return false; }
    std::string proxyHost() const override { return ""; }
    int proxyPort() const override { return 0; }
};

// The other computer: opens every "message" post with its side of the connection.
class OtherComputer {
public:
    OtherComputer() : profile(std::make_shared<BenchProfile>()), auth(profile)
    {
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setKeepAlive(false);
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        server.reset(new Poco::Net::HTTPServer(new Factory(*this), socket, params));
        server->start();
    }
    ~OtherComputer() { server->stopAll(true); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(server->port()); }

    void opened(bool ok)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++(ok ? openedCount : failedCount);
        changed.notify_all();
    }
    bool waitOpened(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return openedCount + failedCount >= count;
        }) && failedCount == 0;
    }

    std::shared_ptr<BenchProfile> profile;
    Core::CoreMessageAuthManager auth;
    std::unique_ptr<Core::ConnectionInfo> record;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t openedCount = 0, failedCount = 0;

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(OtherComputer& peer) : m_peer(peer) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            // Read at the announced length into one buffer: the other computer costs as little
            // as it can.
            std::string body(static_cast<std::size_t>(request.getContentLength()), '\0');
            request.stream().read(&body[0], static_cast<std::streamsize>(body.size()));
            if (static_cast<std::size_t>(request.stream().gcount()) != body.size()) body.clear();
            const std::string reply = Util::HTTP::getXMLResult("p2p", true, kToken);
            response.setContentType("text/xml");
            response.setContentLength(static_cast<std::streamsize>(reply.size()));
            response.send() << reply;
            Data::MessagePtr carrier, out;
            Util::AttemptsTracker attempts(5, 60, 600);
            bool ok = Core::ConnectionInfo::decryptMessageDH(
                          reinterpret_cast<unsigned char*>(&body[0]),
                          static_cast<unsigned int>(body.size()), carrier,
                          m_peer.record->getSessionKeyInfo()) &&
                      m_peer.auth.checkAuthMessage(carrier, out, m_peer.record->getAESKeyStr(),
                                                   attempts) &&
                      out->getRawDataLen() == kMessageBytes;
            m_peer.opened(ok);
        }

    private:
        OtherComputer& m_peer;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(OtherComputer& peer) : m_peer(peer) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(m_peer);
        }

    private:
        OtherComputer& m_peer;
    };

    std::unique_ptr<Poco::Net::HTTPServer> server;
};

// The service the other computer's messages are for: counts what the dispatcher delivers.
class Delivered : public Bench::BenchService {
public:
    Delivered() : BenchService("BenchService") {}
    void onMessage(const void*, Data::MessagePtr& message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++(message->getRawDataLen() == kMessageBytes ? count : wrong);
        changed.notify_all();
    }
    bool wait(std::size_t total)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return count + wrong >= total;
        }) && wrong == 0;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0, wrong = 0;
};

// This computer's network service, logged in, with a verified connection to the other.
class Connected {
public:
    Connected() : service(std::make_shared<BenchProfile>(), std::make_shared<BenchEnvironment>())
    {
        delivered.startup(Orvane::Dispatcher());
        // Where the web server's "/p2p" receiver would hand the bodies of posts.
        Core::CoreNetworkService::setReceiverInstaller(
            [this](const Core::P2PReceiver& r) { receiver = r; });
        service.startup(Orvane::Dispatcher());
        Data::MessagePtr login =
            Util::MessageUtil::createNewMessage("CoreNetworkService", "BOOT_EVENT_NOTIFICATION");
        login->setAuthKey(Util::MessageUtil::internalKey());
        login->getVariantTable().addRow("EVENT");
        (*login)["EVENT"]["EVENT_NAME"] = std::string("BOOT_PROFILE_LOGIN_EVENT");
        login->getVariantTable().addRow("PROFILE");
        (*login)["PROFILE"]["PEERID"] = std::string(kNorth);
        service.onPrivateMessage(login);

        Core::ConnectionInfo ours(&service.authManager(), true, kNorth, kToken, other.url(),
                                  "127.0.0.1", 0, 0, "HAID-bench");
        other.record.reset(new Core::ConnectionInfo(&other.auth, false, kSouth, kToken,
                                                    "http://127.0.0.1:1", "127.0.0.1", 0, 1,
                                                    "HAID-bench"));
        Data::MessagePtr offer, answer;
        ours.generateInitatedDHHandshake(offer);
        other.record->generateResponseDHHandshake(offer, answer, kNorth);
        ours.generateSharedSecret(answer, kSouth);
        ours.setVerifiedSelf();
        ours.setVerifiedRemote();
        keyInfo = ours.getSessionKeyInfo();
        service.runOnNetworkThread([&] { service.connections().emplace(kSouth, ours); });
    }
    ~Connected() { service.shutdown(); }

    /// A post of the other computer: `inner` sealed with its side of the connection, as the
    /// receiver hands it on.
    Data::MessagePtr postFromOther(const Data::MessagePtr& inner)
    {
        Data::MessagePtr wrapper = Util::MessageUtil::prepareNetworkMessage(
            inner, Data::AuthKey::AUTH_ROLE_GROUP, kGroupID);
        Data::MessagePtr sealed, carrier(new Data::Message());
        Data::RawDataPtr flat;
        if (!other.auth.createAuthMessage(wrapper, sealed, other.record->getAESKeyStr()))
            return Data::MessagePtr();
        sealed->flatten(flat);
        carrier->setRawData(flat);
        if (!Core::ConnectionInfo::encryptMessageDH(carrier, other.record->getSessionKeyInfo()))
            return Data::MessagePtr();
        Data::MessagePtr post(new Data::Message("", "CoreNetworkService", "p2pmessage"));
        post->getVariantTable().addRow("HTTPRequest");
        Data::VariantRow& row = (*post)["HTTPRequest"];
        row["frompeer"] = std::string(kSouth);
        row["messagetype"] = std::string("message");
        row["token"] = std::string(kToken);
        post->setRawData(carrier->getRawData(), carrier->getRawDataLen());
        return post;
    }

    Delivered delivered;
    OtherComputer other;
    Core::CoreNetworkService service;
    Core::SessionKeyInfoPtr keyInfo;
    Core::P2PReceiver receiver;
};

Connected& connected()
{
    static Connected theConnection;
    return theConnection;
}

void BM_GroupMessageToPeer(benchmark::State& state)
{
    Bench::pinToClientCores();
    Connected& c = connected();
    const std::string bytes(kMessageBytes, 'm');
    std::size_t sent = c.other.openedCount + c.other.failedCount;
    for (auto _ : state) {
        Data::MessagePtr inner(new Data::Message("BenchService", "BenchService", "data"));
        inner->setFromPeerID(Data::PeerID(kNorth));
        inner->setToPeerID(Data::PeerID(kSouth));
        inner->setRawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        Data::MessagePtr wrapper = Util::MessageUtil::prepareNetworkMessage(
            inner, Data::AuthKey::AUTH_ROLE_GROUP, kGroupID);
        c.service.onPrivateSendMessage(wrapper, c.keyInfo, kSouth, c.other.url(), "127.0.0.1", 0, 0,
                                       0);
        if (!c.other.waitOpened(++sent)) state.SkipWithError("message not opened");
    }
    state.SetBytesProcessed(state.iterations() * kMessageBytes);
}

void BM_GroupMessageFromPeer(benchmark::State& state)
{
    Bench::pinToClientCores();
    Connected& c = connected();
    if (!c.receiver) {
        state.SkipWithError("the network service installed no receiver");
        return;
    }
    const std::string bytes(kMessageBytes, 'm');
    std::size_t received = c.delivered.count + c.delivered.wrong;
    for (auto _ : state) {
        Data::MessagePtr inner(new Data::Message("BenchService", "BenchService", "data"));
        inner->setFromPeerID(Data::PeerID(kSouth));
        inner->setToPeerID(Data::PeerID(kNorth));
        inner->setRawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        Data::MessagePtr post = c.postFromOther(inner);
        if (!post) {
            state.SkipWithError("the other computer could not seal");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        c.receiver(post);
        if (!c.delivered.wait(++received)) {
            state.SkipWithError("message not delivered");
            break;
        }
        state.SetIterationTime(Bench::microsSince(start) / 1e6);
    }
    state.SetBytesProcessed(state.iterations() * kMessageBytes);
}

void BM_TlsPair(benchmark::State& state) { Bench::measureTlsPair(state); }

}  // namespace

BENCHMARK(BM_GroupMessageToPeer)->UseRealTime();
BENCHMARK(BM_GroupMessageFromPeer)->UseManualTime();
BENCHMARK(BM_TlsPair)->UseRealTime();

// The program sets its allocator thresholds at start (AppRunner::init): the messages here are
// sealed and opened under the same ones.
int main(int argc, char** argv)
{
    Orvane::Platform::AllocatorSettings::applyThresholds();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
