#pragma once
// What the handshake suites share: this computer's "/p2p" road in front of the running
// service, the other computer played step by step (its record, its posts to us), and the
// steps they play with it.

#include "NetworkTestSupport.h"
#include "PeerConnectMessage.h"
#include "orvane/util/UUIDUtil.h"
#include "support/StopServer.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/UUID.h>

#include <gtest/gtest.h>

namespace Orvane {
namespace Test {

/// The directory auth tokens of the two computers.
const char* const kOurAuthToken = "north-directory-token";
const char* const kPeerAuthToken = "far-directory-token";

/// The answer a computer with `authToken` gives to `seed`, computed by the sha1sum program:
/// the SHA-1 of the hexadecimal SHA-1 of the token followed by the seed.
inline std::string sha1sumAnswer(const std::string& authToken, const std::string& seed)
{
    const ToolResult r = runTool("sh", {"-c",
                                        "inner=$(printf %s \"$1\" | sha1sum | cut -c1-40); "
                                        "printf %s \"$inner$2\" | sha1sum | cut -c1-40",
                                        "sha1", authToken, seed});
    EXPECT_EQ(0, r.exitCode) << r.err;
    return r.out.substr(0, 40);
}

/// The answer that proves a computer in one handshake, computed by the openssl program: the
/// lower-case hex HMAC-SHA-1, keyed by the directory's answer, of "verify", the verifier's id,
/// the prover's id and the handshake key's Base64 text, each on a line of its own.
inline std::string opensslBoundAnswer(const std::string& directoryAnswer,
                                      const std::string& verifier, const std::string& prover,
                                      const std::string& keyText)
{
    const ToolResult r = runTool("sh", {"-c",
                                        "printf 'verify\\n%s\\n%s\\n%s' \"$2\" \"$3\" \"$4\" | "
                                        "openssl dgst -sha1 -hmac \"$1\" | sed 's/^.*= //'",
                                        "hmac", directoryAnswer, verifier, prover, keyText});
    EXPECT_EQ(0, r.exitCode) << r.err;
    return r.out.substr(0, 40);
}

/// This computer's "/p2p" road as the web server keeps it: every post is answered at once, with
/// our token when what the service holds takes it (HeldLinks), when it does with its cookies
/// and body queued for the service as a "p2pmessage", and with a refusal otherwise.
class OurPeerRoad {
public:
    explicit OurPeerRoad(Core::CoreNetworkService& service) : m_service(service)
    {
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setMaxThreads(4);
        params->setKeepAlive(false);
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        m_server.reset(new Poco::Net::HTTPServer(new Factory(m_service), m_pool, socket, params));
        m_server->start();
    }
    /// Returns once no post is being answered.
    ~OurPeerRoad() { stopServer(*m_server, m_pool); }
    OurPeerRoad(const OurPeerRoad&) = delete;
    OurPeerRoad& operator=(const OurPeerRoad&) = delete;

    int port() const { return m_server->port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    Core::CoreNetworkService& service() const { return m_service; }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(Core::CoreNetworkService& service) : m_service(service) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            Poco::Net::NameValueCollection cookies;
            request.getCookies(cookies);
            std::string body;
            Poco::StreamCopier::copyToString(request.stream(), body);
            Data::MessagePtr message(new Data::Message("", "CoreNetworkService", "p2pmessage"));
            message->getVariantTable().addRow("HTTPRequest");
            Data::VariantRow& row = (*message)["HTTPRequest"];
            row["frompeer"] = cookies.get("frompeer", "");
            row["messagetype"] = cookies.get("messagetype", "");
            row["token"] = cookies.get("token", "");
            row["HTTPClientIP"] = request.clientAddress().host().toString();
            if (!body.empty())
                message->setRawData(reinterpret_cast<const unsigned char*>(body.data()),
                                    body.size());
            const Core::PostHeld held = m_service.heldLinks().verdict(
                cookies.get("messagetype", ""), cookies.get("frompeer", ""),
                cookies.get("token", ""), reinterpret_cast<const unsigned char*>(body.data()),
                body.size());
            if (held == Core::PostHeld::Queue) m_service.onPrivateMessage(message);
            const std::string answer =
                held == Core::PostHeld::Refuse
                    ? Util::HTTP::getXMLResult("p2p", false, Core::HeldLinks::kRefusal)
                    : Util::HTTP::getXMLResult("p2p", true, kOurToken);
            response.setContentType("text/xml");
            response.setContentLength(static_cast<std::streamsize>(answer.size()));
            response.send() << answer;
        }

    private:
        Core::CoreNetworkService& m_service;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(Core::CoreNetworkService& service) : m_service(service) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(m_service);
        }

    private:
        Core::CoreNetworkService& m_service;
    };

    Core::CoreNetworkService& m_service;
    Poco::ThreadPool m_pool{1, 4};
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

/// The message a connect post holds.
inline Core::PeerConnectMessage::Fields connectFields(const std::string& body)
{
    Data::Message message(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    return Core::PeerConnectMessage::read(message);
}

/// True when `text` is a random (version 4) UUID.
inline bool randomUUID(const std::string& text)
{
    Poco::UUID uuid;
    return uuid.tryParse(text) && uuid.version() == Poco::UUID::UUID_RANDOM;
}

/// The other computer played step by step: what it receives is taken in order, what it
/// sends goes to our road with its cookies, its record is the fake's.
class PlayedPeer {
public:
    PlayedPeer(FakePeer& peer, const OurPeerRoad& road) : m_peer(peer), m_road(road)
    {
        peer.profile->config[{"LOOKUP", "AUTHTOKEN"}] = kPeerAuthToken;
    }

    FakePeer& fake() { return m_peer; }

    /// The next post the peer received, once our side has taken its answer (a handshake
    /// post made aside has ended and the network thread has taken its result); fails the test
    /// when none comes or it has another type.
    FakePeer::Request next(const std::string& type)
    {
        EXPECT_TRUE(m_peer.waitRequests(m_taken + 1)) << "no " << type;
        const std::vector<FakePeer::Request> all = m_peer.requests();
        if (all.size() <= m_taken) return FakePeer::Request();
        const FakePeer::Request request = all[m_taken++];
        EXPECT_EQ(type, request.cookie("messagetype"));
        Core::CoreNetworkService& service = m_road.service();
        waitUntil([&] { return !service.postingTo(m_peer.id); });
        service.runOnNetworkThread([] {});
        return request;
    }
    /// The latest post of `type` the peer received, all before it counted as taken, once our
    /// side has taken its answer; fails the test when none comes.
    FakePeer::Request latest(const std::string& type)
    {
        FakePeer::Request found;
        waitUntil([&] {
            const std::vector<FakePeer::Request> all = m_peer.requests();
            for (std::size_t i = all.size(); i > m_taken; --i)
                if (all[i - 1].cookie("messagetype") == type) {
                    found = all[i - 1];
                    m_taken = i;
                    return true;
                }
            return false;
        });
        EXPECT_EQ(type, found.cookie("messagetype"));
        Core::CoreNetworkService& service = m_road.service();
        waitUntil([&] { return !service.postingTo(m_peer.id); });
        service.runOnNetworkThread([] {});
        return found;
    }
    /// Counts the first `count` posts the peer received as taken.
    void skip(std::size_t count) { m_taken = std::max(m_taken, count); }
    /// How many posts the peer received that were not taken yet.
    std::size_t untaken() const { return m_peer.requests().size() - m_taken; }

    /// Posts to our road as the peer; the token of the answer, empty when there was none.
    std::string post(const std::string& type, const std::string& body)
    {
        try {
            Poco::Net::HTTPClientSession session("127.0.0.1",
                                                 static_cast<Poco::UInt16>(m_road.port()));
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/p2p",
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            Poco::Net::NameValueCollection cookies;
            cookies.add("frompeer", m_peer.id);
            cookies.add("messagetype", type);
            cookies.add("token", m_peer.token);
            request.setCookies(cookies);
            request.setContentLength(static_cast<std::streamsize>(body.size()));
            session.sendRequest(request) << body;
            Poco::Net::HTTPResponse response;
            std::string answer, token;
            Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
            if (Core::PeerPost::readReply(answer, token) != Core::PeerPost::ReplyVerdict::Accepted)
                return std::string();
            return token;
        } catch (const Poco::Exception& e) {
            ADD_FAILURE() << e.displayText();
            return std::string();
        }
    }

    /// The peer's own connect message, reached at its fake's port.
    Core::PeerConnectMessage::Fields ownFields(const std::string& sessionID) const
    {
        Core::PeerConnectMessage::Fields fields;
        fields.privateAddress = "127.0.0.1";
        fields.port = m_peer.port();
        fields.haid = sessionID;
        return fields;
    }
    /// From its next record on, names itself `id` in its handshake messages ("CONNECTIONID"),
    /// whatever its posts' "frompeer" says.
    void claim(const std::string& id) { m_claimed = id; }
    /// Its record of the connection to us.
    void makeRecord(const std::string& sessionID)
    {
        m_peer.record.reset(new Core::ConnectionInfo(
            &m_peer.auth, false, m_claimed.empty() ? m_peer.id : m_claimed, kOurToken, m_road.url(),
            "127.0.0.1", 0, m_road.port(), sessionID));
    }

    /// Asks us for a connection: with "connect" when its id is the greater (we answer with
    /// "doconnect"), with "doconnect" when it is the smaller (we answer with the "connect" that
    /// echoes its session, and it makes the offer); the session id it sent.
    std::string ask(const std::string& type)
    {
        const std::string sessionID = Util::generateUUID().toString();
        if (type == "doconnect") m_seeking = sessionID;
        EXPECT_EQ(kOurToken, post(type, connectBody(ownFields(sessionID))));
        return sessionID;
    }
    /// Takes our "connect" echoing its "doconnect": makes its record and posts its offer
    /// ("dhhandshake").
    void takeConnect(const FakePeer::Request& connect)
    {
        const std::string session = connectFields(connect.body).haid;
        if (!m_seeking.empty()) {
            EXPECT_EQ(m_seeking, session);
        }
        makeRecord(session);
        Data::MessagePtr offer;
        ASSERT_TRUE(m_peer.record->generateInitatedDHHandshake(offer));
        EXPECT_EQ(kOurToken, post("dhhandshake", m_peer.handshakeBody(offer)));
    }
    /// Takes our "doconnect": makes its record with its session and posts the "connect" that
    /// echoes it.
    void takeDoConnect(const FakePeer::Request& doconnect)
    {
        const std::string session = connectFields(doconnect.body).haid;
        makeRecord(session);
        EXPECT_EQ(kOurToken, post("connect", connectBody(ownFields(session))));
    }
    /// Takes our offer and posts its answer ("dhresponse").
    void takeOffer(const FakePeer::Request& dhhandshake)
    {
        ASSERT_TRUE(m_peer.record != nullptr);
        Data::MessagePtr answer;
        ASSERT_TRUE(m_peer.record->generateResponseDHHandshake(
            m_peer.openHandshake(dhhandshake.body), answer, dhhandshake.cookie("frompeer")));
        EXPECT_EQ(kOurToken, post("dhresponse", m_peer.handshakeBody(answer)));
    }
    /// Takes our answer to its offer.
    void takeAnswer(const FakePeer::Request& dhresponse)
    {
        ASSERT_TRUE(m_peer.record != nullptr);
        EXPECT_TRUE(m_peer.record->generateSharedSecret(m_peer.openHandshake(dhresponse.body),
                                                        dhresponse.cookie("frompeer")));
    }
    /// Challenges us with `seed` ("verify").
    void challenge(const std::string& seed)
    {
        Data::MessagePtr message =
            Util::MessageUtil::createNewMessage("CoreNetworkService", "VERIFYPEER");
        message->getVariantTable().addRow("Network");
        (*message)["Network"]["VerifyPeerInfoSeed"] = seed;
        EXPECT_EQ(kOurToken, post("verify", m_peer.handshakeBody(message)));
    }
    /// Answers our challenge ("verifyresp") with `answer`, or with its own computation.
    void answerChallenge(const FakePeer::Request& verify, const std::string* answer = nullptr)
    {
        Data::MessagePtr reply;
        ASSERT_TRUE(m_peer.record->generateVerificationMessageResponse(
            m_peer.openHandshake(verify.body), reply));
        if (answer) (*reply)["Network"]["VerifyPeerInfoAnswer"] = *answer;
        EXPECT_EQ(kOurToken, post("verifyresp", m_peer.handshakeBody(reply)));
    }
    /// A text field of the handshake message of a post.
    std::string field(const FakePeer::Request& request, const std::string& name)
    {
        return Core::PeerCrypto::rowText(*m_peer.openHandshake(request.body), "Network", name);
    }

private:
    FakePeer& m_peer;
    const OurPeerRoad& m_road;
    std::size_t m_taken = 0;
    std::string m_claimed;
    std::string m_seeking;
};

/// A running service with its road, its own auth token, and a lookup stand-in that answers
/// each verification request with `seed` and the answer the played peer owes.
struct HandshakeRig {
    RunningService running;
    OurPeerRoad road{running.service};

    explicit HandshakeRig(bool answerVerifications = true)
    {
        running.profile->config[{"LOOKUP", "AUTHTOKEN"}] = kOurAuthToken;
        running.environment->ourPort = road.port();
        if (answerVerifications)
            running.service.lookupService().setVerifier(
                [](const Data::PeerID&, std::string& seed, std::string& answer) {
                seed = "directory-seed";
                answer = Util::getSHA1Hash(Util::getSHA1Hash(kPeerAuthToken) + seed);
                return true;
            });
    }

    /// Notes the peer's fake as the address the directory gave for it.
    void know(const FakePeer& peer) { running.know(peer); }

    /// Our record for `peer`, copied on the network thread; false when there is none.
    bool record(const std::string& peer, std::unique_ptr<Core::ConnectionInfo>& out)
    {
        bool found = false;
        running.service.runOnNetworkThread([&] {
            auto it = running.service.connections().find(peer);
            if (it == running.service.connections().end()) return;
            out.reset(new Core::ConnectionInfo(it->second));
            found = true;
        });
        return found;
    }
    /// Returns once what the network thread has queued and the events it has raised so far
    /// have been handled: a marker posted behind them reached the event notifier.
    void flushEvents()
    {
        running.settle();
        Data::MessagePtr marker =
            Util::MessageUtil::createNewMessage("EventNotifierService", "HANDSHAKE_TEST_MARKER");
        const std::size_t before = running.events.received().size();
        Orvane::Dispatcher()->postMessage(marker);
        const auto end = std::chrono::steady_clock::now() + SAFETY_WAIT;
        for (;;) {
            for (const RecordingService::Received& r : running.events.received())
                if (r.message == marker) return;
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the marker did not arrive after " << before << " messages";
    }
    /// The connection events raised for `peer` so far.
    std::vector<Data::MessagePtr> connectEvents(const std::string& peer) const
    {
        std::vector<Data::MessagePtr> found;
        for (const RecordingService::Received& r : running.events.received())
            if (r.message->getOperation() == "SIGNALEVENT" &&
                Core::PeerCrypto::rowText(*r.message, "EventNotifierService", "EventName") ==
                    "PEER_NETWORK_CONNECT" &&
                Core::PeerCrypto::rowText(*r.message, "Network", "PeerID") == peer)
                found.push_back(r.message);
        return found;
    }
};

// What the handshake suites play on the rig.

// Around our id "north~home@127.0.0.1": one smaller, one greater.
const char* const kHandshakeEast = "east~home@127.0.0.1";
const char* const kHandshakeSouth = "south~home@127.0.0.1";

inline Data::MessagePtr handshakeGreeting(const std::string& from, const std::string& to,
                                          const std::string& text)
{
    Data::MessagePtr message(new Data::Message("PeerTestService", "PeerTestService", "hello"));
    message->setFromPeerID(Data::PeerID(from));
    message->setToPeerID(Data::PeerID(to));
    message->getVariantTable().addRow("Body");
    (*message)["Body"]["Text"] = text;
    return message;
}

// How the handshake starts: who asks whom, and with which type.
enum class HandshakeStart { WeConnect, WeDoConnect, PeerConnects, PeerDoConnects };

// Plays the start until both records hold their keys; the session id both use.
inline std::string handshakeExchangeKeys(HandshakeRig& rig, PlayedPeer& peer, HandshakeStart start)
{
    FakePeer& fake = peer.fake();
    std::string session;
    switch (start) {
    case HandshakeStart::WeConnect: {
        // We have the greater id: our "connect" asks the peer to ask us.
        rig.running.service.lookupService().requestConnect(fake.id, fake.url(), "127.0.0.1", 0,
                                                           fake.port());
        peer.next("connect");
        session = peer.ask("doconnect");
        const FakePeer::Request echo = peer.next("connect");
        EXPECT_EQ(session, connectFields(echo.body).haid);
        peer.takeConnect(echo);
        peer.takeAnswer(peer.next("dhresponse"));
        break;
    }
    case HandshakeStart::WeDoConnect: {
        rig.running.service.lookupService().requestConnect(fake.id, fake.url(), "127.0.0.1", 0,
                                                           fake.port());
        const FakePeer::Request doconnect = peer.next("doconnect");
        rig.running.settle();
        EXPECT_TRUE(rig.running.connected().empty());
        session = connectFields(doconnect.body).haid;
        peer.takeDoConnect(doconnect);
        peer.takeOffer(peer.next("dhhandshake"));
        break;
    }
    case HandshakeStart::PeerConnects: {
        // The peer has the greater id: its "connect" has us ask it.
        rig.know(fake);
        peer.ask("connect");
        const FakePeer::Request doconnect = peer.next("doconnect");
        session = connectFields(doconnect.body).haid;
        peer.takeDoConnect(doconnect);
        peer.takeOffer(peer.next("dhhandshake"));
        break;
    }
    case HandshakeStart::PeerDoConnects: {
        rig.know(fake);
        session = peer.ask("doconnect");
        const FakePeer::Request echo = peer.next("connect");
        EXPECT_EQ(session, connectFields(echo.body).haid);
        peer.takeConnect(echo);
        peer.takeAnswer(peer.next("dhresponse"));
        break;
    }
    }
    return session;
}

// The peer's connection as our side holds it: the record's session and key, the lookup
// cache's entry and key.
struct HandshakeHeld {
    std::string session, key, cacheKey;
    int cacheState = -1;
    bool operator==(const HandshakeHeld& o) const
    {
        return session == o.session && key == o.key && cacheKey == o.cacheKey &&
               cacheState == o.cacheState;
    }
};

inline HandshakeHeld handshakeHeld(HandshakeRig& rig, const std::string& peer)
{
    rig.flushEvents();
    HandshakeHeld held;
    std::unique_ptr<Core::ConnectionInfo> ours;
    if (rig.record(peer, ours)) {
        held.session = ours->getSessionID();
        held.key = ours->getAESKeyStr();
    }
    Core::CoreLookupService& lookup = rig.running.service.lookupService();
    lookup.runOnLookupThread([&] {
        auto entry = lookup.activeCache().find(Data::PeerID(peer));
        if (entry == lookup.activeCache().end()) return;
        held.cacheState = entry->second.m_state;
        if (entry->second.m_keyInfo) held.cacheKey = entry->second.m_keyInfo->getKeyText();
    });
    return held;
}

// Plays the verification both ways once the keys are exchanged.
inline void handshakeVerifyBothWays(PlayedPeer& peer)
{
    const FakePeer::Request ourChallenge = peer.next("verify");
    peer.answerChallenge(ourChallenge);
    peer.challenge("peer-seed");
    peer.next("verifyresp");
}

// One message each way on the peer's connection as our side holds it now.
inline void handshakeMessagesFlow(HandshakeRig& rig, PlayedPeer& peer, const std::string& text)
{
    FakePeer& fake = peer.fake();
    Core::SessionKeyInfoPtr key;
    std::string url;
    rig.running.service.runOnNetworkThread([&] {
        const Core::ConnectionInfo& record = rig.running.service.connections().at(fake.id);
        key = record.getSessionKeyInfo();
        url = record.getURL();
    });
    rig.running.service.onPrivateSendMessage(
        Util::MessageUtil::prepareNetworkMessage(handshakeGreeting(kOurPeer, fake.id, text),
                                                 Data::AuthKey::AUTH_ROLE_ANONYMOUS, ""),
        key, fake.id, url, "127.0.0.1", 0, fake.port(), 0);
    const Data::MessagePtr opened = fake.open(peer.next("message").body);
    ASSERT_TRUE(opened != nullptr);
    EXPECT_EQ(text, Core::PeerCrypto::rowText(*opened, "Body", "Text"));

    const std::size_t before = rig.running.local.received().size();
    EXPECT_EQ(kOurToken, peer.post("message", fake.seal(handshakeGreeting(fake.id, kOurPeer, text),
                                                        Data::AuthKey::AUTH_ROLE_ANONYMOUS)));
    ASSERT_TRUE(rig.running.local.waitCount(before + 1));
    EXPECT_EQ(text, Core::PeerCrypto::rowText(*rig.running.local.received().back().message, "Body",
                                              "Text"));
}

}  // namespace Test
}  // namespace Orvane
