// Connection establishment with the other computer played step by step on 127.0.0.1: both
// ways of starting, records replaced, the verification both ways, the connection event and
// the first messages through the encryption thread; and the handshake's refusals.
//
// The computer with the smaller id makes the key exchange's offer, and only under the session
// of its own "doconnect", which the other echoes in its "connect".

#include "HandshakeTestSupport.h"

#include <Poco/Event.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

using namespace Orvane;
using namespace Orvane::Test;
using Core::PeerCrypto::rowText;

TEST(Handshake, EachStartEndsInOneVerifiedRecordPerSideAndMessagesFlowBothWays)
{
    struct Case {
        const char* name;
        const char* peer;
        HandshakeStart start;
        bool weAnswerFirst;
    };
    const Case cases[] = {
        {"we connect to a smaller id", kHandshakeEast, HandshakeStart::WeConnect, true},
        {"we ask a greater id to connect", kHandshakeSouth, HandshakeStart::WeDoConnect, false},
        {"a greater id connects to us", kHandshakeSouth, HandshakeStart::PeerConnects, false},
        {"a smaller id asks us to connect", kHandshakeEast, HandshakeStart::PeerDoConnects, true},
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
        // Every handshake is one the offering side asked for.
        EXPECT_FALSE(ours->isMaster());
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
            // Our answer proves us in this handshake only: the directory's answer, bound to
            // the peer's id, ours and this handshake's key.
            EXPECT_EQ(opensslBoundAnswer(sha1sumAnswer(kOurAuthToken, "peer-seed"), c.peer,
                                         kOurPeer, ours->getAESKeyStr()),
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
        EXPECT_FALSE((*events[0])["Network"]["ConnectionMaster"].getBool());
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
    // The goodbye and our request go their own ways.
    ASSERT_TRUE(fake.waitRequests(2));
    std::vector<std::string> types;
    for (const FakePeer::Request& r : fake.requests()) types.push_back(r.cookie("messagetype"));
    std::sort(types.begin(), types.end());
    EXPECT_EQ((std::vector<std::string>{"connect", "disconnect"}), types);
    rig.flushEvents();
    EXPECT_TRUE(logged(log, std::string("Clearing existing connection for this Peer, Initiating "
                                        "new connection to ") +
                                kHandshakeEast));
    EXPECT_EQ(std::vector<std::string>{std::string("PEER_NETWORK_DISCONNECT ") + kHandshakeEast},
              rig.running.raised());
    // The peer, whose id is the smaller, makes the offer: we seek the connection, no record
    // waits for it.
    EXPECT_TRUE(rig.running.connected().empty());
    bool seeking = false;
    rig.running.service.runOnNetworkThread(
        [&] { seeking = rig.running.service.isSeeking(kHandshakeEast); });
    EXPECT_TRUE(seeking);
}

// Anyone can post "connect" or "doconnect" in a connected peer's name, from an address of its
// choosing: we only ask the peer, at its connection's address, whether it still holds the
// connection (an empty "message"); it does, so the connection stays as it was, in the table
// and in the lookup cache, carries messages both ways, and no handshake starts.
TEST(Handshake, AForgedConnectInAConnectedPeersNameLeavesItsConnectionAsItWas)
{
    const struct {
        const char* peer;
        HandshakeStart start;
        const char* type;
    } cases[] = {{kHandshakeSouth, HandshakeStart::PeerConnects, "connect"},
                 {kHandshakeEast, HandshakeStart::PeerDoConnects, "doconnect"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        HandshakeRig rig;
        FakePeer fake(c.peer);
        PlayedPeer peer(fake, rig.road);
        handshakeExchangeKeys(rig, peer, c.start);
        handshakeVerifyBothWays(peer);
        const HandshakeHeld before = handshakeHeld(rig, c.peer);
        ASSERT_EQ(Core::CoreLookupService::CACHE_CONNECTED, before.cacheState);
        ASSERT_EQ(before.key, before.cacheKey);
        const std::vector<std::string> raised = rig.running.raised();

        FakePeer forgerSide(c.peer);
        PlayedPeer forger(forgerSide, rig.road);
        CapturedLog log("Network");
        forger.ask(c.type);
        // The question goes to the connection's own address, never to the forger's.
        const FakePeer::Request question = peer.next("message");
        EXPECT_TRUE(question.body.empty());
        EXPECT_TRUE(waitLogged(log, std::string(c.peer) + " still holds our connection"));
        EXPECT_TRUE(before == handshakeHeld(rig, c.peer));
        EXPECT_EQ(raised, rig.running.raised());
        handshakeMessagesFlow(rig, peer, "after a forger asked");
        EXPECT_EQ(0u, forgerSide.requests().size());
        EXPECT_EQ(0u, peer.untaken());
    }
}

// A stranger with no account tries to take a connected peer's place: it posts "doconnect" and
// "connect" in the peer's name naming its own server, from another address, so that a
// handshake in the peer's name would run with it and the challenge meant for the peer would
// reach it (to have the real peer answer it in a handshake of its own). Nothing reaches its
// server: no session, no challenge, no message; the peer is asked at its own address whether it
// still holds the connection, which stays as it was and carries messages both ways.
TEST(Handshake, AStrangerPostingInAPeersNameToTakeItsPlaceReadsNothing)
{
    const struct {
        const char* peer;
        HandshakeStart start;
        const char* type;
        bool asked;  // whether the post has us ask the peer: one of a form the peer sends
    } cases[] = {
        {kHandshakeSouth, HandshakeStart::PeerConnects, "connect", true},
        {kHandshakeEast, HandshakeStart::PeerDoConnects, "doconnect", true},
        {kHandshakeSouth, HandshakeStart::PeerConnects, "doconnect", false},
        {kHandshakeEast, HandshakeStart::PeerDoConnects, "connect", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " in the name of " + c.peer);
        HandshakeRig rig;
        rig.running.addGroupPeer(c.peer);
        FakePeer fake(c.peer);
        PlayedPeer peer(fake, rig.road);
        handshakeExchangeKeys(rig, peer, c.start);
        handshakeVerifyBothWays(peer);
        const HandshakeHeld before = handshakeHeld(rig, c.peer);
        const std::vector<std::string> raised = rig.running.raised();

        FakePeer strangerServer(c.peer);
        PlayedPeer stranger(strangerServer, rig.road);
        Core::PeerConnectMessage::Fields fields =
            stranger.ownFields(Util::generateUUID().toString());
        Data::MessagePtr post = p2pMessage(c.type, c.peer, connectBody(fields));
        (*post)["HTTPRequest"]["HTTPClientIP"] = std::string("127.0.0.2");
        (*post)["HTTPRequest"]["token"] = fake.token;
        CapturedLog log("Network");
        rig.running.service.onPrivateMessage(post);
        if (c.asked) {
            EXPECT_TRUE(peer.next("message").body.empty());
            EXPECT_TRUE(waitLogged(log, std::string(c.peer) + " still holds our connection"));
        }
        handshakeMessagesFlow(rig, peer, "while a stranger posts in its name");
        rig.running.settlePosts(c.peer);
        EXPECT_EQ(0u, strangerServer.requests().size());
        EXPECT_TRUE(before == handshakeHeld(rig, c.peer));
        EXPECT_EQ(raised, rig.running.raised());
        // The address book still names only the peer's own address.
        rig.running.service.runOnNetworkThread([&] {
            EXPECT_FALSE(rig.running.service.addressBook().knows(c.peer, strangerServer.url()));
        });
        EXPECT_EQ(0u, peer.untaken());
    }
}

// The peer holds our proof, sends its own, and counts itself connected as soon as our road has
// taken it: its first message may come before our network thread has checked that proof. It
// is taken and waits behind the proof, arriving once the proof holds; one posted behind a
// proof that fails reaches no one, and neither does a message on keys no proof was sent for.
TEST(Handshake, AMessagePostedAsSoonAsThePeerIsConnectedWaitsBehindItsProof)
{
    const struct {
        const char* name;
        bool proofSent;
        bool proofHolds;
    } cases[] = {
        {"the proof holds", true, true},
        {"the proof fails", true, false},
        {"no proof yet", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeRig rig;
        FakePeer fake(kHandshakeSouth);
        PlayedPeer peer(fake, rig.road);
        handshakeExchangeKeys(rig, peer, HandshakeStart::WeDoConnect);
        const FakePeer::Request ourChallenge = peer.next("verify");
        peer.challenge("peer-seed");
        peer.next("verifyresp");

        // Our network thread is busy while both posts come.
        Poco::Event busy, release;
        std::thread holder([&] {
            rig.running.service.runOnNetworkThread([&] {
                busy.set();
                release.wait();
            });
        });
        busy.wait();
        if (c.proofSent) {
            const std::string wrong(40, '0');
            peer.answerChallenge(ourChallenge, c.proofHolds ? nullptr : &wrong);
        }
        const std::string taken =
            peer.post("message", fake.seal(handshakeGreeting(kHandshakeSouth, kOurPeer, "at once"),
                                           Data::AuthKey::AUTH_ROLE_ANONYMOUS));
        release.set();
        holder.join();
        rig.flushEvents();
        rig.running.settle();
        EXPECT_EQ(kOurToken, taken);
        if (c.proofHolds) {
            ASSERT_TRUE(rig.running.local.waitCount(1));
            EXPECT_EQ("at once", Core::PeerCrypto::rowText(
                                     *rig.running.local.received().back().message, "Body", "Text"));
            EXPECT_EQ(1u, rig.connectEvents(kHandshakeSouth).size());
        } else {
            EXPECT_TRUE(rig.running.local.received().empty());
            EXPECT_TRUE(rig.connectEvents(kHandshakeSouth).empty());
        }
    }
}

// A record that never became a verified connection proves nothing: a peer's request has us ask
// it again, and the handshake of the echo replaces the record, without telling the peer.
TEST(Handshake, AReceivedConnectReplacesAnUnverifiedRecordWithoutTellingThePeer)
{
    HandshakeRig rig;
    FakePeer fake(kHandshakeSouth);
    rig.running.connect(fake, false, "old-session");
    rig.know(fake);
    PlayedPeer peer(fake, rig.road);
    CapturedLog log("Network");
    peer.ask("connect");
    const FakePeer::Request doconnect = peer.next("doconnect");
    const std::string session = connectFields(doconnect.body).haid;
    peer.takeDoConnect(doconnect);
    peer.next("dhhandshake");
    rig.flushEvents();
    EXPECT_TRUE(
        logged(log, std::string("Removing existing connection for this Peer ") + kHandshakeSouth));
    EXPECT_EQ(std::vector<std::string>{std::string("PEER_NETWORK_DISCONNECT ") + kHandshakeSouth},
              rig.running.raised());
    std::unique_ptr<Core::ConnectionInfo> ours;
    ASSERT_TRUE(rig.record(kHandshakeSouth, ours));
    EXPECT_FALSE(ours->isMaster());
    EXPECT_EQ(session, ours->getSessionID());
    EXPECT_EQ(0u, peer.untaken());
}

// A peer that started again (at the same address) asks for a new connection in either way: we
// ask it whether it still holds our connection; it answers with its new start time, so the old
// connection ends (without telling the peer) and the new handshake makes the new connection.
TEST(Handshake, AReconnectingPeerGetsItsNewConnectionOnceItSaysItHoldsNoOld)
{
    const struct {
        const char* peer;
        HandshakeStart start;
        const char* type;
    } cases[] = {{kHandshakeSouth, HandshakeStart::PeerConnects, "connect"},
                 {kHandshakeEast, HandshakeStart::PeerDoConnects, "doconnect"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        HandshakeRig rig;
        FakePeer fake(c.peer);
        PlayedPeer peer(fake, rig.road);
        handshakeExchangeKeys(rig, peer, c.start);
        handshakeVerifyBothWays(peer);
        const HandshakeHeld before = handshakeHeld(rig, c.peer);
        const std::vector<std::string> raised = rig.running.raised();

        fake.restart("2026-12-14 09:30:00");
        CapturedLog log("Network");
        peer.ask(c.type);
        EXPECT_TRUE(peer.next("message").body.empty());
        EXPECT_TRUE(waitLogged(log, std::string(c.peer) + " holds our connection no more"));
        rig.flushEvents();
        EXPECT_TRUE(rig.running.connected().empty());

        // Its request, posted again, now starts the new handshake.
        const std::string session = handshakeExchangeKeys(rig, peer, c.start);
        handshakeVerifyBothWays(peer);
        const HandshakeHeld after = handshakeHeld(rig, c.peer);
        EXPECT_EQ(session, after.session);
        EXPECT_NE(before.key, after.key);
        EXPECT_EQ(fake.record->getAESKeyStr(), after.key);
        EXPECT_EQ(after.key, after.cacheKey);
        EXPECT_EQ(Core::CoreLookupService::CACHE_CONNECTED, after.cacheState);
        std::unique_ptr<Core::ConnectionInfo> ours;
        ASSERT_TRUE(rig.record(c.peer, ours));
        EXPECT_EQ(fake.token, ours->getConnToken());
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
             [&](HandshakeRig& rig, PlayedPeer& peer) {
        rig.running.service.lookupService().requestConnect(peer.fake().id, peer.fake().url(),
                                                           "127.0.0.1", 0, peer.fake().port());
        const FakePeer::Request doconnect = peer.next("doconnect");
        peer.fake().plan({{200, otherStart, 0}});
        peer.takeDoConnect(doconnect);
             },
             "DH Handshake failed", false, 2},
               {"our echo answered by another start time", kHandshakeEast,
                [&](HandshakeRig& rig, PlayedPeer& peer) {
        rig.know(peer.fake());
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
        // The peer makes the offer when its id is the smaller, the answer otherwise.
        if (c.start == HandshakeStart::WeConnect) {
            lookup.requestConnect(fake.id, fake.url(), "127.0.0.1", 0, fake.port());
            peer.next("connect");
            peer.ask("doconnect");
            peer.takeConnect(peer.next("connect"));
        } else {
            rig.know(fake);
            peer.ask("connect");
            peer.takeDoConnect(peer.next("doconnect"));
            peer.takeOffer(peer.next("dhhandshake"));
        }
        if (c.line) {
            // The handshake ends: no key, no record.
            EXPECT_TRUE(waitLogged(log, c.line)) << c.line;
            rig.flushEvents();
            EXPECT_TRUE(rig.running.connected().empty());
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

namespace {

// A carrier of `bytes`, as the encryption thread hands a message to the network thread.
Data::MessagePtr handshakeBytes(const std::string& bytes)
{
    Data::MessagePtr message(new Data::Message());
    message->setRawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return message;
}

// A "connect" or "doconnect" in `peer`'s name as the web server hands it over, sent from
// `address`, naming `fields`.
Data::MessagePtr handshakeAsk(const char* type, const std::string& peer,
                              const Core::PeerConnectMessage::Fields& fields,
                              const std::string& address)
{
    Data::MessagePtr post = p2pMessage(type, peer, connectBody(fields));
    (*post)["HTTPRequest"]["HTTPClientIP"] = address;
    return post;
}

// The peers the lookup service was asked to find, as often as it was.
std::multiset<std::string> handshakeLookedUp(HandshakeRig& rig)
{
    std::multiset<std::string> peers;
    for (const auto& entry : rig.running.lookupEntries(Core::CoreLookupService::Entry::FindPeer))
        peers.insert(entry.peer.toString());
    return peers;
}

}  // namespace

// Requests naming an address where their sender was never found: strangers', from one address
// or one each from many, and one in a peer of the owner's groups' name. None makes a record or
// reaches the address it names (a server that takes the post and never answers); the directory
// is asked where the peer is instead, a few strangers a minute, and the group peer connects at
// once meanwhile.
TEST(HandshakeFailures, RequestsNamingAddressesNotFoundForTheirSendersMakeNoRecordAndReachNoOne)
{
    HandshakeRig rig;
    rig.running.addGroupPeer(kHandshakeSouth);
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0), 256);
    FakePeer fake(kHandshakeSouth);
    PlayedPeer peer(fake, rig.road);
    Core::PeerConnectMessage::Fields fields = peer.ownFields("forged");
    fields.port = silent.address().port();
    for (std::size_t i = 0; i < 300; ++i) {
        // A connect from a greater id, a doconnect from a smaller.
        const bool connect = i % 2 == 0;
        const std::string name = (connect ? "zed" : "abe") + std::to_string(i) + "~home@127.0.0.1";
        const std::string address = i < 150 ? std::string("203.0.113.7")
                                            : "198.51.100." + std::to_string(i % 250);
        rig.running.service.onPrivateMessage(
            handshakeAsk(connect ? "connect" : "doconnect", name, fields, address));
    }
    rig.running.service.onPrivateMessage(
        handshakeAsk("connect", kHandshakeSouth, fields, "203.0.113.8"));
    rig.running.settle();
    EXPECT_TRUE(rig.running.connected().empty());
    // The group peer once, strangers ten a minute.
    const std::multiset<std::string> lookedUp = handshakeLookedUp(rig);
    EXPECT_EQ(1u, lookedUp.count(kHandshakeSouth));
    EXPECT_EQ(11u, lookedUp.size());

    rig.know(fake);
    const auto start = std::chrono::steady_clock::now();
    handshakeExchangeKeys(rig, peer, HandshakeStart::PeerConnects);
    handshakeVerifyBothWays(peer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(std::vector<std::string>{kHandshakeSouth}, rig.running.connected());
    rig.running.settlePosts(kHandshakeSouth);
    EXPECT_FALSE(silent.poll(Poco::Timespan(0, 200000), Poco::Net::Socket::SELECT_READ));
}

// Requests forged in the name of a peer of the owner's groups that name its own address, fifty
// from as many addresses and sixteen from its own, while the peer is logged out (its web server
// answers that it holds nothing): no record is made, the peer is asked at most about once a
// second, and it connects at once when it logs in again, whatever is still posted in its name.
TEST(HandshakeFailures, RequestsForgedAtAPeersOwnAddressKeepItOutForNoTime)
{
    const struct {
        const char* peer;
        const char* type;
    } cases[] = {{kHandshakeSouth, "connect"}, {kHandshakeEast, "doconnect"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        HandshakeRig rig;
        rig.running.addGroupPeer(c.peer);
        FakePeer fake(c.peer);
        PlayedPeer peer(fake, rig.road);
        rig.know(fake);
        FakePeer::Reply loggedOut;
        loggedOut.body = Util::HTTP::getXMLResult("p2p", false, Core::HeldLinks::kRefusal);
        fake.plan(std::vector<FakePeer::Reply>(200, loggedOut));
        const Core::PeerConnectMessage::Fields fields = peer.ownFields("forged");
        const auto flood = [&] {
            for (int i = 0; i < 50; ++i)
                rig.running.service.onPrivateMessage(
                    handshakeAsk(c.type, c.peer, fields, "198.51.100." + std::to_string(i + 1)));
            for (int i = 0; i < 16; ++i)
                rig.running.service.onPrivateMessage(
                    handshakeAsk(c.type, c.peer, fields, "127.0.0.1"));
            rig.running.settlePosts(c.peer);
        };
        flood();
        EXPECT_TRUE(rig.running.connected().empty());
        // One request of ours (or one echo each) to its address for each second at most, all
        // refused.
        EXPECT_LE(fake.requests().size(), std::string(c.type) == "connect" ? 1u : 66u);
        rig.running.tick();
        flood();

        // It logs in again, forgers go on, and it asks for its connection.
        fake.plan({});
        rig.running.tick();
        flood();
        peer.skip(fake.requests().size());
        const auto start = std::chrono::steady_clock::now();
        if (std::string(c.type) == "connect") {
            // Taken, or refused while a forger's request has us seek the connection already:
            // our "doconnect" comes either way, posted again within seconds.
            peer.post("connect", connectBody(peer.ownFields(Util::generateUUID().toString())));
            rig.running.tick(3);
            peer.takeDoConnect(peer.latest("doconnect"));
            peer.takeOffer(peer.next("dhhandshake"));
        } else {
            peer.ask("doconnect");
            peer.takeConnect(peer.latest("connect"));
            peer.takeAnswer(peer.next("dhresponse"));
        }
        handshakeVerifyBothWays(peer);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        handshakeMessagesFlow(rig, peer, "after its return");
        // Forgers once it is connected: the connection stays the one it is.
        const HandshakeHeld held = handshakeHeld(rig, c.peer);
        flood();
        EXPECT_TRUE(held == handshakeHeld(rig, c.peer));
    }
}

// Our answer to a peer's request is posted up to three times: our "doconnect" to a greater
// id's "connect", our echo to a smaller id's "doconnect". One answered at the third attempt
// carries the handshake on, one never answered fails as the first would have. The peer closes
// each unanswered post's connection at once, and the time-out is long, so that every post
// counted here is an attempt and none a time-out's.
TEST(HandshakePosts, TheAnswerToAConnectIsPostedUpToThreeTimes)
{
    const struct {
        const char* peer;
        const char* asked;
        const char* answer;
        bool answered;
        const char* failure;
    } cases[] = {
        {kHandshakeSouth, "connect", "doconnect", true, nullptr},
        {kHandshakeSouth, "connect", "doconnect", false, "Failed to doConnect to "},
        {kHandshakeEast, "doconnect", "connect", true, nullptr},
        {kHandshakeEast, "doconnect", "connect", false, "P2P Connect failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.asked) + (c.answered ? ", answered" : ", never answered"));
        HandshakeRig rig;
        rig.running.environment->timeoutMs = 60000;
        FakePeer fake(c.peer);
        PlayedPeer peer(fake, rig.road);
        rig.know(fake);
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
                peer.takeDoConnect(third);
                peer.takeOffer(peer.next("dhhandshake"));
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
        EXPECT_EQ(c.answered, rig.running.connected().size() == 1u);
    }
}

// A stop does not wait for the time-outs of a post that gets no answer.
TEST(HandshakePosts, AStopEndsAPostThatWaitsForAnAnswer)
{
    std::unique_ptr<HandshakeRig> rig(new HandshakeRig);
    rig->running.environment->timeoutMs = 60000;
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    // The directory says south is at a server that takes posts and never answers.
    rig->running.service.lookupService().requestConnect(
        kHandshakeSouth, "http://127.0.0.1:" + std::to_string(silent.address().port()), "127.0.0.1",
        0, silent.address().port());
    ASSERT_TRUE(silent.poll(Poco::Timespan(20, 0), Poco::Net::Socket::SELECT_READ));
    Poco::Net::StreamSocket held = silent.acceptConnection();
    ASSERT_TRUE(held.poll(Poco::Timespan(20, 0), Poco::Net::Socket::SELECT_READ));

    const auto start = std::chrono::steady_clock::now();
    rig.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A stranger whose directory address is its own server, which answers our echo at once and then
// holds the answer to its offer ("dhresponse"), one byte every two seconds. The network thread
// is not held: a connected peer's messages come and go meanwhile, and each attempt of the held
// post ends at its deadline.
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

    // Its id is the smaller: it asks for our echo and makes the offer.
    const char* const stranger = "alpha~home@127.0.0.1";
    FakePeer strangerSide(stranger);
    PlayedPeer forger(strangerSide, rig.road);
    Core::PeerConnectMessage::Address at = addressOf(strangerSide);
    at.url = slow.url();
    at.port = slow.port();
    rig.running.service.runOnNetworkThread(
        [&] { rig.running.service.addressBook().note(stranger, at); });
    Core::PeerConnectMessage::Fields fields = forger.ownFields("s");
    fields.port = slow.port();
    fields.haid = Util::generateUUID().toString();
    CapturedLog log("Network");
    rig.running.service.onPrivateMessage(p2pMessage("doconnect", stranger, connectBody(fields)));
    ASSERT_TRUE(slow.waitFor("connect", 1));
    EXPECT_EQ(fields.haid, connectFields(slow.bodies("connect")[0]).haid);
    rig.running.settlePosts(stranger);
    // The offer, under the session our echo took.
    Core::ConnectionInfo forgerRecord(&strangerSide.auth, true, stranger, kOurToken, "", "", 0, 0,
                                      fields.haid);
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
    rig->running.addGroupPeer(kHandshakeSouth);
    SlowPeer slow;
    FakePeer east(kHandshakeEast);
    rig->running.connect(east);
    // A known peer's and a stranger's: the directory gives the slow server for both.
    rig->running.service.lookupService().requestConnect(kHandshakeSouth, slow.url(), "127.0.0.1", 0,
                                                        slow.port());
    ASSERT_TRUE(slow.waitFor("doconnect", 1));
    rig->running.service.lookupService().requestConnect("stranger~home@127.0.0.1", slow.url(),
                                                        "127.0.0.1", 0, slow.port());
    ASSERT_TRUE(slow.waitFor("doconnect", 2));
    // The network thread's own.
    rig->running.service.onSendEncryptedMessage(handshakeBytes("to a held server"),
                                                Core::SessionKeyInfoPtr(), east.id, slow.url(),
                                                "127.0.0.1", 0, slow.port(), 0);
    ASSERT_TRUE(slow.waitFor("message", 1));

    const auto start = std::chrono::steady_clock::now();
    rig.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
