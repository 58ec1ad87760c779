// Connection establishment with the other computer played step by step on 127.0.0.1: both
// ways of starting, records replaced, the verification both ways, the connection event and
// the first messages through the encryption thread; and the handshake's refusals.

#include "HandshakeTestSupport.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace Orvane;
using namespace Orvane::Test;
using Core::PeerCrypto::rowText;

TEST(Handshake, EachStartEndsInOneVerifiedRecordPerSideAndMessagesFlowBothWays)
{
    struct Case {
        const char* name;
        const char* peer;
        HandshakeStart start;
        bool master;
        bool weAnswerFirst;
    };
    const Case cases[] = {
        {"we connect to a smaller id", kHandshakeEast, HandshakeStart::WeConnect, true, true},
        {"we ask a greater id to connect", kHandshakeSouth, HandshakeStart::WeDoConnect, false,
         false},
        {"a greater id connects to us", kHandshakeSouth, HandshakeStart::PeerConnects, false,
         false},
        {"a smaller id asks us to connect", kHandshakeEast, HandshakeStart::PeerDoConnects, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeRig rig;
        FakePeer fake(c.peer);
        PlayedPeer peer(fake, rig.road);
        const std::string session = handshakeExchangeKeys(rig, peer, c.start);
        ASSERT_FALSE(HasFailure());
        // The session id that keys the handshake is a random UUID, whoever made it.
        EXPECT_TRUE(randomUUID(session)) << session;

        std::unique_ptr<Core::ConnectionInfo> ours;
        rig.running.settle();
        ASSERT_TRUE(rig.record(c.peer, ours));
        EXPECT_EQ(c.master, ours->isMaster());
        EXPECT_EQ(fake.token, ours->getConnToken());
        EXPECT_EQ(session, ours->getSessionID());
        EXPECT_EQ(fake.url(), ours->getURL());
        EXPECT_EQ("127.0.0.1", ours->getHost());
        EXPECT_EQ(fake.port(), ours->getPort());
        EXPECT_TRUE(ours->isKeyExchanged());
        EXPECT_EQ(ours->getAESKeyStr(), fake.record->getAESKeyStr());

        // Our lookup stand-in answered the verification request at once: our challenge.
        const FakePeer::Request ourChallenge = peer.next("verify");
        EXPECT_EQ("directory-seed", peer.field(ourChallenge, "VerifyPeerInfoSeed"));
        if (c.weAnswerFirst) {
            peer.challenge("peer-seed");
            const FakePeer::Request ourAnswer = peer.next("verifyresp");
            EXPECT_EQ(sha1sumAnswer(kOurAuthToken, "peer-seed"),
                      peer.field(ourAnswer, "VerifyPeerInfoAnswer"));
            rig.flushEvents();
            EXPECT_TRUE(rig.connectEvents(c.peer).empty());
            peer.answerChallenge(ourChallenge);
        } else {
            peer.answerChallenge(ourChallenge);
            rig.flushEvents();
            EXPECT_TRUE(rig.connectEvents(c.peer).empty());
            peer.challenge("peer-seed");
            peer.next("verifyresp");
        }
        rig.flushEvents();
        const std::vector<Data::MessagePtr> events = rig.connectEvents(c.peer);
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(c.master, (*events[0])["Network"]["ConnectionMaster"].getBool());
        EXPECT_EQ(1, (*events[0])["Network"]["USE_PUBLIC"].getInt());

        // One message each way through the encryption thread.
        Core::SessionKeyInfoPtr key;
        rig.running.service.runOnNetworkThread(
            [&] { key = rig.running.service.connections().at(c.peer).getSessionKeyInfo(); });
        rig.running.service.onPrivateSendMessage(
            Util::MessageUtil::prepareNetworkMessage(
                handshakeGreeting(kOurPeer, c.peer, "to the peer"),
                Data::AuthKey::AUTH_ROLE_ANONYMOUS, ""),
            key, c.peer, ours->getURL(), ours->getHost(), 0, ours->getPort(), 0);
        const Data::MessagePtr opened = fake.open(peer.next("message").body);
        ASSERT_TRUE(opened != nullptr);
        EXPECT_EQ("to the peer", rowText(*opened, "Body", "Text"));

        EXPECT_EQ(kOurToken,
                  peer.post("message", fake.seal(handshakeGreeting(c.peer, kOurPeer, "to us"),
                                                 Data::AuthKey::AUTH_ROLE_ANONYMOUS)));
        ASSERT_TRUE(rig.running.local.waitCount(1));
        EXPECT_EQ("to us", rowText(*rig.running.local.received().back().message, "Body", "Text"));
        EXPECT_EQ(0u, peer.untaken());
    }
}

TEST(Handshake, TheConnectMessageTellsOurAddressAndRelaySetting)
{
    HandshakeRig rig;
    rig.running.environment->relayOn = true;
    FakePeer fake(kHandshakeEast);
    PlayedPeer peer(fake, rig.road);
    rig.running.service.lookupService().requestConnect(fake.id, fake.url(), "127.0.0.1", 0,
                                                       fake.port());
    const FakePeer::Request connect = peer.next("connect");
    EXPECT_EQ(kOurPeer, connect.cookie("frompeer"));
    EXPECT_EQ(kOurToken, connect.cookie("token"));
    Data::Message message(reinterpret_cast<const unsigned char*>(connect.body.data()),
                          connect.body.size());
    EXPECT_EQ("CoreNetworkService", message.getToService());
    EXPECT_EQ("CONNECT", message.getOperation());
    const Core::PeerConnectMessage::Fields fields = Core::PeerConnectMessage::read(message);
    EXPECT_EQ("", fields.publicAddress);
    EXPECT_EQ("127.0.0.1", fields.privateAddress);
    EXPECT_EQ(0, fields.ssl);
    EXPECT_EQ(rig.road.port(), fields.port);
    EXPECT_EQ(1, fields.relay);
}

TEST(Handshake, AConnectRequestForAKnownPeerTellsItDisconnectFirst)
{
    HandshakeRig rig;
    FakePeer fake(kHandshakeEast);
    rig.running.connect(fake, true, "old-session");
    PlayedPeer peer(fake, rig.road);
    CapturedLog log("Network");
    rig.running.service.lookupService().requestConnect(fake.id, fake.url(), "127.0.0.1", 0,
                                                       fake.port());
    peer.next("disconnect");
    const FakePeer::Request connect = peer.next("connect");
    rig.flushEvents();
    EXPECT_TRUE(logged(log, std::string("Clearing existing connection for this Peer, Initiating "
                                        "new connection to ") +
                                kHandshakeEast));
    EXPECT_EQ(std::vector<std::string>{std::string("PEER_NETWORK_DISCONNECT ") + kHandshakeEast},
              rig.running.raised());
    std::unique_ptr<Core::ConnectionInfo> ours;
    ASSERT_TRUE(rig.record(kHandshakeEast, ours));
    EXPECT_TRUE(ours->isMaster());
    EXPECT_FALSE(ours->isKeyExchanged());
    EXPECT_EQ(connectFields(connect.body).haid, ours->getSessionID());
}

// Anyone can post "connect" in a connected peer's name, from an address of its choosing, and
// play the handshake as far as it can: the connection stays as it was, in the table and in the
// lookup cache, and carries messages both ways throughout, until the forger fails the
// verification, which a fresh seed asks of it.
TEST(Handshake, AForgedConnectInAConnectedPeersNameLeavesItsConnectionAsItWas)
{
    for (const char* type : {"connect", "doconnect"}) {
        SCOPED_TRACE(type);
        HandshakeRig rig;
        FakePeer fake(kHandshakeSouth);
        PlayedPeer peer(fake, rig.road);
        handshakeExchangeKeys(rig, peer, HandshakeStart::PeerConnects);
        handshakeVerifyBothWays(peer);
        const HandshakeHeld before = handshakeHeld(rig, kHandshakeSouth);
        ASSERT_EQ(Core::CoreLookupService::CACHE_CONNECTED, before.cacheState);
        ASSERT_EQ(before.key, before.cacheKey);
        const std::vector<std::string> raised = rig.running.raised();

        FakePeer forgerSide(kHandshakeSouth);
        PlayedPeer forger(forgerSide, rig.road);
        forgerSide.profile->config[{"LOOKUP", "AUTHTOKEN"}] = "a guessed token";
        CapturedLog log("Network");
        forger.ask(type);
        if (std::string(type) == "connect") {
            forger.takeOffer(forger.next("dhhandshake"));
        } else {
            forger.takeConnect(forger.next("connect"));
            forger.takeAnswer(forger.next("dhresponse"));
        }
        EXPECT_TRUE(
            waitLogged(log, std::string("Keeping the verified connection to ") + kHandshakeSouth));
        EXPECT_TRUE(before == handshakeHeld(rig, kHandshakeSouth));
        handshakeMessagesFlow(rig, peer, "while a forger plays");

        forger.answerChallenge(forger.next("verify"));
        EXPECT_TRUE(waitLogged(log, "Verify Verification Response.. Failed"));
        EXPECT_TRUE(before == handshakeHeld(rig, kHandshakeSouth));
        EXPECT_EQ(raised, rig.running.raised());
        rig.running.service.runOnNetworkThread(
            [&] { EXPECT_TRUE(rig.running.service.replacements().empty()); });
        const auto verifications =
            rig.running.lookupEntries(Core::CoreLookupService::Entry::VerifyPeer);
        ASSERT_EQ(2u, verifications.size());
        EXPECT_FALSE(verifications[0].fresh);
        EXPECT_TRUE(verifications[1].fresh);
        handshakeMessagesFlow(rig, peer, "after the forger failed");
        EXPECT_EQ(0u, forger.untaken());
    }
}

// A record that never became a verified connection proves nothing: a received connect
// replaces it at once, without telling the peer.
TEST(Handshake, AReceivedConnectReplacesAnUnverifiedRecordWithoutTellingThePeer)
{
    HandshakeRig rig;
    FakePeer fake(kHandshakeSouth);
    rig.running.connect(fake, false, "old-session");
    PlayedPeer peer(fake, rig.road);
    CapturedLog log("Network");
    const std::string session = peer.ask("connect");
    peer.next("dhhandshake");
    rig.flushEvents();
    EXPECT_TRUE(
        logged(log, std::string("Removing existing connection for this Peer ") + kHandshakeSouth));
    EXPECT_TRUE(logged(
        log, std::string("No existing connection for this Peer, Initiating new connection to ") +
                 kHandshakeSouth));
    EXPECT_EQ(std::vector<std::string>{std::string("PEER_NETWORK_DISCONNECT ") + kHandshakeSouth},
              rig.running.raised());
    std::unique_ptr<Core::ConnectionInfo> ours;
    ASSERT_TRUE(rig.record(kHandshakeSouth, ours));
    EXPECT_FALSE(ours->isMaster());
    EXPECT_EQ(session, ours->getSessionID());
    EXPECT_EQ(0u, peer.untaken());
}

// A peer that started again asks for a new connection in either way: the old one carries
// messages until the new one is verified both ways, which then takes its place (the old one
// ended without telling the peer, the new one announced), in the table and in the cache.
TEST(Handshake, AReconnectingPeerReplacesItsConnectionOnceTheNewOneIsVerified)
{
    const struct {
        const char* peer;
        HandshakeStart start;
    } cases[] = {{kHandshakeSouth, HandshakeStart::PeerConnects},
                 {kHandshakeEast, HandshakeStart::PeerDoConnects}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        HandshakeRig rig;
        HandshakeHeld before;
        {
            FakePeer fake(c.peer);
            PlayedPeer peer(fake, rig.road);
            handshakeExchangeKeys(rig, peer, c.start);
            handshakeVerifyBothWays(peer);
            before = handshakeHeld(rig, c.peer);
        }
        const std::vector<std::string> raised = rig.running.raised();

        FakePeer restarted(c.peer, false, "2026-12-14 09:30:00");
        PlayedPeer peer(restarted, rig.road);
        const std::string session = handshakeExchangeKeys(rig, peer, c.start);
        EXPECT_TRUE(before == handshakeHeld(rig, c.peer));
        const FakePeer::Request ourChallenge = peer.next("verify");
        peer.answerChallenge(ourChallenge);
        EXPECT_TRUE(before == handshakeHeld(rig, c.peer));
        EXPECT_EQ(raised, rig.running.raised());
        peer.challenge("peer-seed");
        peer.next("verifyresp");

        const HandshakeHeld after = handshakeHeld(rig, c.peer);
        EXPECT_EQ(session, after.session);
        EXPECT_EQ(restarted.record->getAESKeyStr(), after.key);
        EXPECT_EQ(after.key, after.cacheKey);
        EXPECT_EQ(Core::CoreLookupService::CACHE_CONNECTED, after.cacheState);
        std::unique_ptr<Core::ConnectionInfo> ours;
        ASSERT_TRUE(rig.record(c.peer, ours));
        EXPECT_EQ(restarted.token, ours->getConnToken());
        EXPECT_EQ(restarted.url(), ours->getURL());
        // The network service's own events, in order (the lookup's come on its own thread).
        const auto networkEvents = [](const std::vector<std::string>& all) {
            std::vector<std::string> own;
            for (const std::string& event : all)
                if (event.rfind("PEER_NETWORK_", 0) == 0) own.push_back(event);
            return own;
        };
        std::vector<std::string> expected = networkEvents(raised);
        expected.push_back(std::string("PEER_NETWORK_DISCONNECT ") + c.peer);
        expected.push_back(std::string("PEER_NETWORK_CONNECT ") + c.peer);
        EXPECT_EQ(expected, networkEvents(rig.running.raised()));
        handshakeMessagesFlow(rig, peer, "on the new connection");
        EXPECT_EQ(0u, peer.untaken());
    }
}

TEST(HandshakeFailures, EachRefusalLeavesTheTableAsItSays)
{
    const std::string otherStart = Util::HTTP::getXMLResult("p2p", true, "2026-12-14 11:11:11");
    struct Case {
        const char* name;
        const char* peer;
        std::function<void(HandshakeRig&, PlayedPeer&)> act;
        std::string line;
        bool recordKept;
        std::size_t postsToPeer;
    };
    const Case cases[] =
        {
            {"a wrong pass phrase", kHandshakeEast,
             [](HandshakeRig& rig, PlayedPeer& peer) {
        Data::MessagePtr request =
            Util::MessageUtil::createNewMessage("CoreNetworkService", "CONNECT");
        request->getVariantTable().addRow("Network");
        (*request)["Network"]["Passphrase"] = std::string("not the phrase");
        (*request)["Network"]["PEER"] = peer.fake().id;
        rig.running.service.onPrivateMessage(request);
             },
             "Bad Auth for CoreNetwork::onConnect", false, 0},
            {"our offer answered by another start time", kHandshakeSouth,
             [&](HandshakeRig&, PlayedPeer& peer) {
        peer.fake().plan({{200, otherStart, 0}});
        peer.ask("connect");
             },
             "DH Handshake failed", true, 1},
               {"our connect answered by another start time", kHandshakeEast,
                [&](HandshakeRig&, PlayedPeer& peer) {
        peer.fake().plan({{200, otherStart, 0}});
        peer.ask("doconnect");
                },
                "P2P Connect failed", false, 1},
        {"our connect refused", kHandshakeEast,
         [&](HandshakeRig& rig, PlayedPeer& peer) {
        peer.fake().plan({{404, "", 0}});
        rig.running.service.lookupService().requestConnect(peer.fake().id, peer.fake().url(),
                                                           "127.0.0.1", 0, peer.fake().port());
         },
         std::string("Unable to Connect to ") + kHandshakeEast, false, 1},
        {"our doconnect refused", kHandshakeSouth,
         [&](HandshakeRig& rig, PlayedPeer& peer) {
        peer.fake().plan({{404, "", 0}});
        rig.running.service.lookupService().requestConnect(peer.fake().id, peer.fake().url(),
                                                           "127.0.0.1", 0, peer.fake().port());
         },
         std::string("Failed to doConnect to ") + kHandshakeSouth, false, 1},
        {"a connect in our own name", kOurPeer,
         [](HandshakeRig& rig, PlayedPeer& peer) {
        rig.running.service.onPrivateMessage(
            p2pMessage("connect", kOurPeer, connectBody(peer.ownFields("s"))));
         },
         "Connect Recvd with From Peer set to our PeerID, Rejecting", false, 0},
        {"a doconnect in our own name", kOurPeer,
         [](HandshakeRig& rig, PlayedPeer& peer) {
        rig.running.service.onPrivateMessage(
            p2pMessage("doconnect", kOurPeer, connectBody(peer.ownFields("s"))));
         },
         "DO Connect Recvd with From Peer set to our PeerID, Rejecting", false, 0},
        {"a body that is no message", kHandshakeSouth,
         [](HandshakeRig& rig, PlayedPeer& peer) {
        rig.running.service.onPrivateMessage(
            p2pMessage("connect", peer.fake().id, std::string("\x01\x02 not a message", 17)));
         },
         "Exception in Orvane::Core::CoreNetworkService::handleConnectEvent", false, 0},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeRig rig;
        FakePeer fake(c.peer);
        PlayedPeer peer(fake, rig.road);
        CapturedLog log("Network");
        c.act(rig, peer);
        EXPECT_TRUE(waitLogged(log, c.line)) << c.line;
        rig.flushEvents();
        const std::vector<std::string> kept = c.recordKept ? std::vector<std::string>{c.peer}
                                                           : std::vector<std::string>();
        EXPECT_EQ(kept, rig.running.connected());
        EXPECT_EQ(c.postsToPeer, fake.requests().size());
        EXPECT_TRUE(rig.connectEvents(c.peer).empty());
    }
}

// The handshake's "CONNECTIONID" must name the peer that posts it: one that names another gets
// no key, no verification and no connection event under either name, and leaves the lookup
// cache as it was; one that names itself in capitals is taken, and the verification, the
// event and the cache use the name its record is kept under.
TEST(HandshakeFailures, APeerNamingAnotherInItsHandshakeGetsNoConnection)
{
    const char* const kAlice = "alice~home@127.0.0.1";
    struct Case {
        const char* name;
        const char* peer;
        HandshakeStart start;
        const char* claimed;
        const char* line;  // the refusal, or null when the claim is taken
    };
    const Case cases[] = {
        {"its offer names another", kHandshakeEast, HandshakeStart::WeConnect, kAlice,
         "Unable to generateResponseDHHandshake!"},
        {"its answer names another", kHandshakeSouth, HandshakeStart::PeerConnects, kAlice,
         "Failed Creating Shared Secret"},
        {"its answer names it in capitals", kHandshakeSouth, HandshakeStart::PeerConnects,
         "SOUTH~HOME@127.0.0.1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeRig rig;
        FakePeer fake(c.peer);
        PlayedPeer peer(fake, rig.road);
        peer.claim(c.claimed);
        CapturedLog log("Network");
        Core::CoreLookupService& lookup = rig.running.service.lookupService();
        std::vector<std::string> cacheBefore, cacheAfter;
        auto cache = [&](std::vector<std::string>& out) {
            lookup.runOnLookupThread([&] {
                for (const auto& entry : lookup.activeCache())
                    out.push_back(entry.first.toString());
            });
        };
        cache(cacheBefore);
        // The peer makes the offer when we connect to it, the answer when it connects to us.
        if (c.start == HandshakeStart::WeConnect) {
            lookup.requestConnect(fake.id, fake.url(), "127.0.0.1", 0, fake.port());
            peer.takeConnect(peer.next("connect"));
        } else {
            peer.ask("connect");
            peer.takeOffer(peer.next("dhhandshake"));
        }
        if (c.line) {
            EXPECT_TRUE(waitLogged(log, c.line)) << c.line;
            rig.flushEvents();
            std::unique_ptr<Core::ConnectionInfo> ours;
            ASSERT_TRUE(rig.record(c.peer, ours));
            EXPECT_FALSE(ours->isKeyExchanged());
            EXPECT_EQ("", ours->getOtherConnectionID());
            EXPECT_EQ(std::vector<std::string>{c.peer}, rig.running.connected());
            EXPECT_TRUE(
                rig.running.lookupEntries(Core::CoreLookupService::Entry::VerifyPeer).empty());
            EXPECT_EQ(0u, peer.untaken());  // neither an answer nor a challenge
        } else {
            const FakePeer::Request ourChallenge = peer.next("verify");
            peer.answerChallenge(ourChallenge);
            peer.challenge("peer-seed");
            peer.next("verifyresp");
            rig.flushEvents();
            const auto verified =
                rig.running.lookupEntries(Core::CoreLookupService::Entry::VerifyPeer);
            ASSERT_EQ(1u, verified.size());
            EXPECT_EQ(c.peer, verified[0].peer.toString());
            EXPECT_EQ(1u, rig.connectEvents(c.peer).size());
            cacheBefore.push_back(c.peer);
        }
        EXPECT_TRUE(rig.connectEvents(kAlice).empty());
        EXPECT_TRUE(rig.connectEvents(c.claimed).empty());
        if (c.line) {
            EXPECT_TRUE(rig.connectEvents(c.peer).empty());
        }
        cache(cacheAfter);
        EXPECT_EQ(cacheBefore, cacheAfter);
    }
}

TEST(HandshakeFailures, AnInactiveServiceDropsConnectPostsSilently)
{
    const char* const events[] = {"BOOT_NETWORK_DISABLE_EVENT", "BOOT_PROFILE_LOGOUT_EVENT"};
    for (const char* event : events) {
        SCOPED_TRACE(event);
        HandshakeRig rig;
        FakePeer fake(kHandshakeSouth);
        PlayedPeer peer(fake, rig.road);
        rig.running.service.onPrivateMessage(eventMessage(event));
        rig.running.settle();
        CapturedLog log("Network");
        for (const char* type : {"connect", "doconnect"})
            rig.running.service.onPrivateMessage(
                p2pMessage(type, kHandshakeSouth, connectBody(peer.ownFields("s"))));
        rig.running.settle();
        EXPECT_TRUE(log.lines().empty()) << log.lines().front().text;
        EXPECT_TRUE(rig.running.connected().empty());
        EXPECT_EQ(0u, fake.requests().size());
    }
}

TEST(HandshakeFailures, AConnectWhoseAddressWouldBeMalformedIsRefused)
{
    struct Case {
        const char* name;
        const char* sender;
        std::function<void(Core::PeerConnectMessage::Fields&)> change;
    };
    const Case cases[] =
        {
            {"a private address that is a name", kHandshakeSouth,
             [](Core::PeerConnectMessage::Fields& f) { f.privateAddress = "evil.example/x?"; }},
            {"a private address of IPv6", kHandshakeSouth,
             [](Core::PeerConnectMessage::Fields& f) { f.privateAddress = "::1"; }},
            {"port 0 on one network", kHandshakeSouth,
             [](Core::PeerConnectMessage::Fields& f) { f.port = 0; }},
            {"port 65536 by name", kHandshakeSouth,
             [](Core::PeerConnectMessage::Fields& f) {
        f.publicAddress = "203.0.113.9";
        f.port = 65536;
             }},
            {"a user part with a path", "so/uth~home@127.0.0.1",
             [](Core::PeerConnectMessage::Fields& f) { f.publicAddress = "203.0.113.9"; }},
            {"a host part with a query, through the relay", "south@peer.example?x",
             [](Core::PeerConnectMessage::Fields& f) {
        f.publicAddress = "203.0.113.9";
        f.relay = 1;
             }},
               {"a host part with its own port, by name", "south@peer.example:8080",
                [](Core::PeerConnectMessage::Fields& f) { f.publicAddress = "203.0.113.9"; }},
               {"a user part with a colon, through the relay", "b:ob~pc@home.example",
                [](Core::PeerConnectMessage::Fields& f) {
        f.publicAddress = "203.0.113.9";
        f.relay = 1;
                }},
        };
    for (const Case& c : cases) {
        for (const char* type : {"connect", "doconnect"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + type);
            HandshakeRig rig;
            FakePeer fake(c.sender);
            PlayedPeer peer(fake, rig.road);
            Core::PeerConnectMessage::Fields fields = peer.ownFields("s");
            c.change(fields);
            CapturedLog log("Network");
            rig.running.service.onPrivateMessage(p2pMessage(type, c.sender, connectBody(fields)));
            rig.running.settle();
            EXPECT_TRUE(
                logged(log, std::string("Bad address in connect message from ") + c.sender));
            EXPECT_TRUE(rig.running.connected().empty());
            EXPECT_EQ(0u, fake.requests().size());
        }
    }
}

TEST(HandshakeFailures, OutOfOrderStepsFromThePeerAreRefused)
{
    // Keys exchanged, no verification data yet: an empty answer verifies nothing.
    {
        HandshakeRig rig(false);
        FakePeer fake(kHandshakeEast);
        PlayedPeer peer(fake, rig.road);
        handshakeExchangeKeys(rig, peer, HandshakeStart::WeConnect);
        CapturedLog log("Network");
        const std::string empty;
        Data::MessagePtr reply =
            Util::MessageUtil::createNewMessage("CoreNetworkService", "VERIFYPEERRESP");
        reply->getVariantTable().addRow("Network");
        (*reply)["Network"]["VerifyPeerInfoAnswer"] = empty;
        peer.post("verifyresp", fake.handshakeBody(reply));
        EXPECT_TRUE(waitLogged(log, "Verify Verification Response.. Failed"));
        rig.flushEvents();
        EXPECT_TRUE(rig.running.connected().empty());
        EXPECT_TRUE(rig.connectEvents(kHandshakeEast).empty());
    }
    // Our offer answered twice: the second answer would re-key the connection.
    {
        HandshakeRig rig(false);
        FakePeer fake(kHandshakeSouth);
        PlayedPeer peer(fake, rig.road);
        handshakeExchangeKeys(rig, peer, HandshakeStart::PeerConnects);
        std::unique_ptr<Core::ConnectionInfo> before, after;
        rig.running.settle();
        ASSERT_TRUE(rig.record(kHandshakeSouth, before));
        CapturedLog log("Network");
        Data::MessagePtr offer;
        Core::ConnectionInfo other(&fake.auth, false, kHandshakeSouth, kOurToken, "", "", 0, 0,
                                   before->getSessionID());
        ASSERT_TRUE(other.generateInitatedDHHandshake(offer));
        peer.post("dhresponse", fake.handshakeBody(offer));
        EXPECT_TRUE(
            waitLogged(log, std::string("Unexpected handshake step from ") + kHandshakeSouth));
        ASSERT_TRUE(rig.record(kHandshakeSouth, after));
        EXPECT_EQ(before->getAESKeyStr(), after->getAESKeyStr());
    }
}

// Forged "connect" posts from one address, each in another name and naming an address that
// takes the connection and never answers: only the address's share makes records (and keys,
// and posts), and the network thread stays free for a peer from elsewhere meanwhile.
TEST(HandshakeFailures, AConnectFloodMakesNoRecordsPastItsShareAndHoldsNoOneUp)
{
    HandshakeRig rig;
    rig.running.environment->timeoutMs = 3000;
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    FakePeer fake(kHandshakeSouth);
    PlayedPeer peer(fake, rig.road);
    Core::PeerConnectMessage::Fields fields = peer.ownFields("s");
    fields.port = silent.address().port();
    const std::string body = connectBody(fields);
    CapturedLog log("Network");
    const std::size_t flood = 300;
    for (std::size_t i = 0; i < flood; ++i) {
        Data::MessagePtr post =
            p2pMessage("connect", "forger" + std::to_string(i) + "~home@127.0.0.1", body);
        (*post)["HTTPRequest"]["HTTPClientIP"] = std::string("203.0.113.7");
        rig.running.service.onPrivateMessage(post);
    }
    rig.running.settle();
    const std::size_t share = static_cast<std::size_t>(Core::HandshakeGate::Limits().perAddress);
    EXPECT_EQ(share, rig.running.connected().size());
    EXPECT_EQ(flood - share, countLogged(log, "Too many handshakes from 203.0.113.7"));

    // The forgers' posts wait for their time-outs (three of 3 s each); a real peer's handshake
    // does not wait: it is done before any of them has failed.
    handshakeExchangeKeys(rig, peer, HandshakeStart::PeerConnects);
    EXPECT_EQ(0u, countLogged(log, "DH Handshake failed"));
    std::unique_ptr<Core::ConnectionInfo> ours;
    rig.running.settle();
    ASSERT_TRUE(rig.record(kHandshakeSouth, ours));
    EXPECT_TRUE(ours->isKeyExchanged());
    EXPECT_TRUE(waitLogged(log, "DH Handshake failed", share));
}

namespace {

// A peer of the owner's groups that was connected here at its own address, and whose connection
// then ended (it logged out), until it starts its handshake again.
void handshakeConnectedBefore(HandshakeRig& rig, PlayedPeer& peer)
{
    handshakeExchangeKeys(rig, peer, HandshakeStart::PeerConnects);
    handshakeVerifyBothWays(peer);
    rig.flushEvents();
    ASSERT_EQ(1u, rig.connectEvents(peer.fake().id).size());
    const std::string id = peer.fake().id;
    rig.running.service.runOnNetworkThread([&] { rig.running.service.disconnect(id, false); });
}

// A carrier of `bytes`, as the encryption thread hands a message to the network thread.
Data::MessagePtr handshakeBytes(const std::string& bytes)
{
    Data::MessagePtr message(new Data::Message());
    message->setRawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return message;
}

}  // namespace

// Strangers' connects from as many addresses fill the table of open handshakes, each naming an
// address that takes the post and never answers. A peer of the owner's groups, connecting again
// at the address where it was connected before, still connects at once: the oldest stranger's
// handshake gives way to it, and its posts do not wait behind the strangers'. A connect in its
// name that names another address is a stranger's, and finds the table full.
TEST(HandshakeFailures, AGroupPeerConnectsAtOnceWhileStrangersFillTheHandshakeTable)
{
    HandshakeRig rig;
    rig.running.environment->timeoutMs = 20000;
    rig.running.addGroupPeer(kHandshakeSouth);
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0), 256);
    FakePeer fake(kHandshakeSouth);
    PlayedPeer peer(fake, rig.road);
    handshakeConnectedBefore(rig, peer);
    ASSERT_FALSE(HasFailure());
    Core::PeerConnectMessage::Fields fields = peer.ownFields("s");
    fields.port = silent.address().port();
    const std::string body = connectBody(fields);
    const auto stranger = [](std::size_t i) {
        return "stranger" + std::to_string(i) + "~home@127.0.0.1";
    };
    CapturedLog log("Network");
    const std::size_t open = Core::HandshakeGate::Limits().open;
    for (std::size_t i = 0; i <= open; ++i) {
        Data::MessagePtr post = p2pMessage("connect", stranger(i), body);
        (*post)["HTTPRequest"]["HTTPClientIP"] = "203.0.113." + std::to_string(i);
        rig.running.service.onPrivateMessage(post);
    }
    Data::MessagePtr forged = p2pMessage("connect", kHandshakeSouth, body);
    (*forged)["HTTPRequest"]["HTTPClientIP"] = std::string("198.51.100.7");
    rig.running.service.onPrivateMessage(forged);
    rig.running.settle();
    EXPECT_EQ(open, rig.running.connected().size());
    EXPECT_TRUE(logged(log, "Too many open handshakes, refusing connect from " + stranger(open)));
    EXPECT_TRUE(logged(log, std::string("Too many open handshakes, refusing connect from ") +
                                kHandshakeSouth));

    const auto start = std::chrono::steady_clock::now();
    handshakeExchangeKeys(rig, peer, HandshakeStart::PeerConnects);
    handshakeVerifyBothWays(peer);
    rig.flushEvents();
    EXPECT_EQ(2u, rig.connectEvents(kHandshakeSouth).size());
    // Long before a stranger's post has its first time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const std::vector<std::string> peers = rig.running.connected();
    EXPECT_EQ(open, peers.size());
    EXPECT_EQ(1, std::count(peers.begin(), peers.end(), std::string(kHandshakeSouth)));
    EXPECT_EQ(0, std::count(peers.begin(), peers.end(), stranger(0)));
    EXPECT_TRUE(logged(log, "Too many open handshakes, dropping the one with " + stranger(0)));
}

// Connects forged in the name of a peer of the owner's groups, sixteen from one address or one
// from each of twenty, each naming a server that holds every post: they count as a stranger's,
// each replaces the one before with its post, and the real peer connects at once when it logs
// in again, its handshake ending the forger's post, although every attempt may last a minute.
TEST(HandshakeFailures, ForgedConnectsInAGroupPeersNameHoldNothingItsReturnNeeds)
{
    for (const std::size_t addresses : {std::size_t(1), std::size_t(20)}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        HandshakeRig rig;
        rig.running.environment->timeoutMs = 60000;
        rig.running.addGroupPeer(kHandshakeSouth);
        SlowPeer slow;
        FakePeer fake(kHandshakeSouth);
        PlayedPeer peer(fake, rig.road);
        handshakeConnectedBefore(rig, peer);
        ASSERT_FALSE(HasFailure());

        Core::PeerConnectMessage::Fields fields = peer.ownFields("forged");
        fields.port = slow.port();
        const std::size_t forged = addresses == 1 ? 16 : 20;
        for (std::size_t i = 0; i < forged; ++i) {
            fields.haid = "forged-" + std::to_string(i);
            Data::MessagePtr post = p2pMessage("connect", kHandshakeSouth, connectBody(fields));
            (*post)["HTTPRequest"]["HTTPClientIP"] = "203.0.113." +
                                                     std::to_string(addresses == 1 ? 50 : i + 1);
            rig.running.service.onPrivateMessage(post);
        }
        ASSERT_TRUE(slow.waitFor("dhhandshake", 1));

        const auto start = std::chrono::steady_clock::now();
        handshakeExchangeKeys(rig, peer, HandshakeStart::PeerConnects);
        handshakeVerifyBothWays(peer);
        rig.flushEvents();
        EXPECT_EQ(2u, rig.connectEvents(kHandshakeSouth).size());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        // No forged post is held any longer, though each attempt may last a minute.
        rig.running.settlePosts(kHandshakeSouth);
        EXPECT_LE(slow.count("dhhandshake"), forged);
        handshakeMessagesFlow(rig, peer, "after its return");
    }
}

// The answer to a received "connect" ("dhhandshake") or "doconnect" ("connect") is posted up to
// three times: one answered at the third attempt carries the handshake on, one never answered
// fails as the first would have. The peer closes each unanswered post's connection at once, and
// the time-out is long, so that every post counted here is an attempt and none a time-out's.
TEST(HandshakePosts, TheAnswerToAConnectIsPostedUpToThreeTimes)
{
    const struct {
        const char* asked;
        const char* answer;
        bool answered;
        const char* failure;
        bool recordKept;
    } cases[] = {
        {"connect", "dhhandshake", true, nullptr, true},
        {"connect", "dhhandshake", false, "DH Handshake failed", true},
        {"doconnect", "connect", true, nullptr, true},
        {"doconnect", "connect", false, "P2P Connect failed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.asked) + (c.answered ? ", answered" : ", never answered"));
        HandshakeRig rig;
        rig.running.environment->timeoutMs = 60000;
        FakePeer fake(kHandshakeSouth);
        PlayedPeer peer(fake, rig.road);
        FakePeer::Reply unanswered;
        unanswered.unanswered = true;
        fake.plan(std::vector<FakePeer::Reply>(c.answered ? 2 : 3, unanswered));
        CapturedLog log("Network");
        peer.ask(c.asked);
        peer.next(c.answer);
        peer.next(c.answer);
        const FakePeer::Request third = peer.next(c.answer);
        if (c.answered) {
            // The handshake goes on to our next steps, up to our challenge, which follows our
            // key without waiting for the peer.
            if (std::string(c.asked) == "connect") {
                peer.takeOffer(third);
            } else {
                peer.takeConnect(third);
                peer.next("dhresponse");
            }
            peer.next("verify");
        } else {
            EXPECT_TRUE(waitLogged(log, c.failure));
        }
        rig.running.settle();
        EXPECT_EQ(0u, peer.untaken());
        EXPECT_EQ(c.recordKept, rig.running.connected().size() == 1u);
    }
}

// A stop does not wait for the time-outs of a post that gets no answer.
TEST(HandshakePosts, AStopEndsAPostThatWaitsForAnAnswer)
{
    std::unique_ptr<HandshakeRig> rig(new HandshakeRig);
    rig->running.environment->timeoutMs = 60000;
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    FakePeer fake(kHandshakeSouth);
    PlayedPeer peer(fake, rig->road);
    Core::PeerConnectMessage::Fields fields = peer.ownFields("s");
    fields.port = silent.address().port();
    EXPECT_EQ(kOurToken, peer.post("connect", connectBody(fields)));
    ASSERT_TRUE(silent.poll(Poco::Timespan(20, 0), Poco::Net::Socket::SELECT_READ));
    Poco::Net::StreamSocket held = silent.acceptConnection();
    ASSERT_TRUE(held.poll(Poco::Timespan(20, 0), Poco::Net::Socket::SELECT_READ));

    const auto start = std::chrono::steady_clock::now();
    rig.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A stranger's "doconnect" in any name, naming its own server, which answers our
// "connect" and then holds the answer to its offer ("dhresponse"), one byte every two seconds.
// The network thread is not held: a connected peer's messages come and go meanwhile, and each
// attempt of the held post ends at its deadline.
TEST(HandshakePosts, AStrangersSlowServerHoldsNoPostOfTheNetworkThread)
{
    HandshakeRig rig;
    rig.running.environment->timeoutMs = 3000;
    SlowPeer::Options options;
    options.prompt = {"connect"};
    SlowPeer slow(options);
    FakePeer fake(kHandshakeSouth);
    PlayedPeer peer(fake, rig.road);
    handshakeExchangeKeys(rig, peer, HandshakeStart::PeerConnects);
    handshakeVerifyBothWays(peer);

    const char* const stranger = "stranger~home@127.0.0.1";
    FakePeer strangerSide(stranger);
    PlayedPeer forger(strangerSide, rig.road);
    Core::PeerConnectMessage::Fields fields = forger.ownFields("s");
    fields.port = slow.port();
    CapturedLog log("Network");
    rig.running.service.onPrivateMessage(p2pMessage("doconnect", stranger, connectBody(fields)));
    ASSERT_TRUE(slow.waitFor("connect", 1));
    // The offer, keyed by the session id our "connect" told the stranger's server.
    const std::string session = connectFields(slow.bodies("connect")[0]).haid;
    Core::ConnectionInfo forgerRecord(&strangerSide.auth, true, stranger, kOurToken, "", "", 0, 0,
                                      session);
    Data::MessagePtr offer;
    ASSERT_TRUE(forgerRecord.generateInitatedDHHandshake(offer));
    Data::RawDataPtr flat;
    offer->flatten(flat);
    forgerRecord.encryptMessageSession(flat->getRawData(),
                                       static_cast<unsigned int>(flat->getTotalBytes()));
    rig.running.service.onPrivateMessage(p2pMessage(
        "dhhandshake", stranger,
        std::string(reinterpret_cast<const char*>(flat->getRawData()), flat->getTotalBytes())));
    ASSERT_TRUE(slow.waitFor("dhresponse", 1));
    const auto held = std::chrono::steady_clock::now();

    handshakeMessagesFlow(rig, peer, "while the stranger holds a post");
    EXPECT_EQ(0u, countLogged(log, "Sending DH Response failed"));
    EXPECT_TRUE(waitLogged(log, "Sending DH Response failed"));
    // Three attempts of 3 s, not the minutes the server would hold them.
    EXPECT_LT(std::chrono::steady_clock::now() - held, std::chrono::seconds(30));
    EXPECT_EQ(3u, slow.count("dhresponse"));
    rig.running.settlePosts(stranger);
}

// A shutdown ends every post under way at once, however long its attempt could last: the
// network thread's own (a message to a connected peer), a stranger's handshake post and a known
// peer's, the two posters stopping together.
TEST(HandshakePosts, AShutdownEndsEveryPostUnderWayWithinSeconds)
{
    std::unique_ptr<HandshakeRig> rig(new HandshakeRig);
    rig->running.environment->timeoutMs = 60000;
    SlowPeer slow;
    FakePeer east(kHandshakeEast);
    FakePeer south(kHandshakeSouth);
    rig->running.connect(east);
    Core::PeerConnectMessage::Fields fields;
    fields.privateAddress = "127.0.0.1";
    fields.port = slow.port();
    fields.haid = "held";

    // A known peer's: south answers our own request by naming the slow server.
    rig->running.service.lookupService().requestConnect(south.id, south.url(), "127.0.0.1", 0,
                                                        south.port());
    ASSERT_TRUE(south.waitRequests(1));
    rig->running.settle();
    rig->running.service.onPrivateMessage(
        p2pMessage("connect", kHandshakeSouth, connectBody(fields)));
    ASSERT_TRUE(slow.waitFor("dhhandshake", 1));
    // A stranger's.
    rig->running.service.onPrivateMessage(
        p2pMessage("connect", "stranger~home@127.0.0.1", connectBody(fields)));
    ASSERT_TRUE(slow.waitFor("dhhandshake", 2));
    // The network thread's own.
    rig->running.service.onSendEncryptedMessage(handshakeBytes("to a held server"),
                                                Core::SessionKeyInfoPtr(), east.id, slow.url(),
                                                "127.0.0.1", 0, slow.port(), 0);
    ASSERT_TRUE(slow.waitFor("message", 1));

    const auto start = std::chrono::steady_clock::now();
    rig.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
