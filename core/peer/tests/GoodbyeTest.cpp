// A received "disconnect" naming a peer that holds a verified connection, with the other
// computer played step by step on 127.0.0.1: a forged one leaves the connection in place, one
// that looks like the peer's only has the peer prove itself again, and an honest one (the peer
// stopped or logged out) still ends the connection. And what the web server's threads learn
// of the verified connections.

#include "HandshakeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// The body of a goodbye: the plain flattened disconnect message.
std::string goodbyeBody()
{
    Data::RawDataPtr flat;
    Util::MessageUtil::createNewMessage("CoreNetworkService", "DISCONNECT")->flatten(flat);
    return std::string(reinterpret_cast<const char*>(flat->getRawData()), flat->getTotalBytes());
}

// A goodbye in `peer`'s name as the web server hands it over: sent from `address` with
// `token`, through the relay tunnel when `relayed` (the location the web server gives it).
Data::MessagePtr goodbyeFrom(const std::string& peer, const std::string& address,
                             const std::string& token, bool relayed)
{
    Data::MessagePtr post = p2pMessage("disconnect", peer, goodbyeBody());
    (*post)["HTTPRequest"]["HTTPClientIP"] = address;
    (*post)["HTTPRequest"]["token"] = token;
    post->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                   Data::AuthKey::AUTH_ROLE_ANONYMOUS,
                                   static_cast<Data::AuthKey::AuthLocation>(relayed ? 50 : 0)));
    return post;
}

// The network service's own events so far, in order (the lookup's come on its own thread).
std::vector<std::string> goodbyeNetworkEvents(HandshakeRig& rig)
{
    rig.flushEvents();
    std::vector<std::string> own;
    for (const std::string& event : rig.running.raised())
        if (event.rfind("PEER_NETWORK_", 0) == 0) own.push_back(event);
    return own;
}

// The peer connects through the rig (a new connection, or one that replaces its own) and the
// connection is verified both ways.
void goodbyeConnect(HandshakeRig& rig, PlayedPeer& peer)
{
    rig.flushEvents();
    const std::size_t before = rig.connectEvents(peer.fake().id).size();
    handshakeExchangeKeys(rig, peer, HandshakeStart::PeerConnects);
    handshakeVerifyBothWays(peer);
    rig.flushEvents();
    ASSERT_EQ(before + 1, rig.connectEvents(peer.fake().id).size());
}

bool goodbyeReverifying(HandshakeRig& rig, const std::string& peer)
{
    bool reverifying = false;
    rig.running.service.runOnNetworkThread(
        [&] { reverifying = rig.running.service.isReverifying(peer); });
    return reverifying;
}

}  // namespace

// Goodbyes in a connected peer's name that its connection did not send: from another address,
// with another start time, or through the relay tunnel from a peer reached directly. Each is
// dropped: long after a re-verification would have begun and ended, the connection is the one
// it was, nothing was posted to the peer, and messages flow both ways.
TEST(Goodbye, AForgedGoodbyeLeavesTheVerifiedConnectionInPlaceAndMessagesFlowing)
{
    struct Case {
        const char* name;
        const char* address;
        bool ownToken;
        bool relayed;
    };
    const Case cases[] = {
        {"from another address", "127.0.0.2", true, false},
        {"with another start time", "127.0.0.1", false, false},
        {"through the relay tunnel", "127.0.0.1", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeRig rig;
        FakePeer fake(kHandshakeSouth);
        PlayedPeer peer(fake, rig.road);
        goodbyeConnect(rig, peer);
        ASSERT_FALSE(HasFailure());
        const HandshakeHeld before = handshakeHeld(rig, kHandshakeSouth);
        const std::vector<std::string> events = goodbyeNetworkEvents(rig);
        CapturedLog log("Network");
        rig.running.service.onPrivateMessage(
            goodbyeFrom(kHandshakeSouth, c.address, c.ownToken ? fake.token : "2026-01-01 00:00:00",
                        c.relayed));
        rig.running.settle();
        EXPECT_TRUE(logged(log, std::string("Dropping a disconnect that the connection of ") +
                                    kHandshakeSouth + " did not send"));
        rig.running.tick(3);
        rig.running.tick(11);
        EXPECT_TRUE(before == handshakeHeld(rig, kHandshakeSouth));
        EXPECT_EQ(events, goodbyeNetworkEvents(rig));
        EXPECT_EQ(0u, peer.untaken());
        handshakeMessagesFlow(rig, peer, "after a forged goodbye");
    }
}

// A goodbye that looks like the peer's (its address, its start time), which whoever can send
// from there may still have forged: the connection stays and carries messages while the peer
// has a moment to connect again itself; then this computer makes its own handshake at the
// connection's address ("connect" to a smaller id, "doconnect" to a greater), and the peer that
// passes it keeps its connection, now the new one. One goodbye more meanwhile starts nothing.
TEST(Goodbye, AGoodbyeThatLooksLikeThePeersOnlyHasThePeerProveItselfAgain)
{
    for (const char* id : {kHandshakeEast, kHandshakeSouth}) {
        SCOPED_TRACE(id);
        HandshakeRig rig;
        FakePeer fake(id);
        PlayedPeer peer(fake, rig.road);
        goodbyeConnect(rig, peer);
        ASSERT_FALSE(HasFailure());
        const HandshakeHeld before = handshakeHeld(rig, id);
        std::vector<std::string> events = goodbyeNetworkEvents(rig);

        EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
        rig.running.settle();
        EXPECT_TRUE(goodbyeReverifying(rig, id));
        handshakeMessagesFlow(rig, peer, "while the peer may connect again itself");
        rig.running.tick(1);
        EXPECT_EQ(0u, peer.untaken());
        EXPECT_TRUE(before == handshakeHeld(rig, id));

        CapturedLog log("Network");
        rig.running.tick(2);
        if (std::string(id) < kOurPeer) {
            const FakePeer::Request connect = peer.next("connect");
            EXPECT_EQ(kOurPeer, connect.cookie("frompeer"));
            EXPECT_EQ("/p2p", connect.uri);
            EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
            peer.takeConnect(connect);
            peer.takeAnswer(peer.next("dhresponse"));
        } else {
            const FakePeer::Request doconnect = peer.next("doconnect");
            EXPECT_EQ(kOurPeer, doconnect.cookie("frompeer"));
            EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
            peer.takeDoConnect(doconnect);
            peer.takeOffer(peer.next("dhhandshake"));
        }
        EXPECT_TRUE(
            waitLogged(log, std::string("The connection to ") + id + " is being verified already"));
        EXPECT_TRUE(before == handshakeHeld(rig, id));
        handshakeVerifyBothWays(peer);

        const HandshakeHeld after = handshakeHeld(rig, id);
        EXPECT_NE(before.session, after.session);
        EXPECT_EQ(fake.record->getAESKeyStr(), after.key);
        EXPECT_EQ(after.key, after.cacheKey);
        EXPECT_FALSE(goodbyeReverifying(rig, id));
        events.push_back(std::string("PEER_NETWORK_DISCONNECT ") + id);
        events.push_back(std::string("PEER_NETWORK_CONNECT ") + id);
        EXPECT_EQ(events, goodbyeNetworkEvents(rig));
        handshakeMessagesFlow(rig, peer, "after it proved itself again");
        rig.running.tick(11);
        EXPECT_EQ(events, goodbyeNetworkEvents(rig));
        EXPECT_EQ(0u, peer.untaken());
    }
}

// Goodbyes that look like the peer's, once a second for half a minute: the peer is asked to
// prove itself at most once every ten seconds (each time it does, the connection is its new
// one), which its own gate allows, and the connection holds throughout.
TEST(Goodbye, GoodbyesOnceASecondHaveThePeerProveItselfOnceEveryTenSecondsAtMost)
{
    HandshakeRig rig;
    FakePeer fake(kHandshakeEast);
    PlayedPeer peer(fake, rig.road);
    goodbyeConnect(rig, peer);
    ASSERT_FALSE(HasFailure());
    CapturedLog log("Network");
    int asked = 0;
    for (int second = 0; second < 30 && !HasFailure(); ++second) {
        EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
        rig.running.tick();
        if (peer.untaken() == 0) continue;
        ++asked;
        peer.takeConnect(peer.next("connect"));
        peer.takeAnswer(peer.next("dhresponse"));
        handshakeVerifyBothWays(peer);
    }
    EXPECT_GE(asked, 2);
    EXPECT_LE(asked, 4);
    EXPECT_FALSE(logged(log, "Ending the connection to"));
    EXPECT_EQ(std::vector<std::string>{kHandshakeEast}, rig.running.connected());
    handshakeMessagesFlow(rig, peer, "after half a minute of goodbyes");
}

// An honest goodbye still ends the connection: a peer that stopped fails our handshake at once
// (nothing answers at its address), one that logged out (its web server answers, its network
// plays no handshake) once the re-verification's time has passed.
TEST(Goodbye, AnHonestGoodbyeStillEndsTheConnection)
{
    // The seconds the connection stays (the peer's moment to connect again, and for one that
    // answers, most of the re-verification's time), before two more end it.
    struct Case {
        const char* name;
        const char* peer;
        bool stopped;
        int secondsKept;
    };
    const Case cases[] = {
        {"a greater id that stopped", kHandshakeSouth, true, 1},
        {"a smaller id that stopped", kHandshakeEast, true, 1},
        {"a greater id that logged out", kHandshakeSouth, false, 11},
        {"a smaller id that logged out", kHandshakeEast, false, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeRig rig;
        std::unique_ptr<FakePeer> fake(new FakePeer(c.peer));
        std::unique_ptr<PlayedPeer> peer(new PlayedPeer(*fake, rig.road));
        goodbyeConnect(rig, *peer);
        ASSERT_FALSE(HasFailure());
        std::vector<std::string> events = goodbyeNetworkEvents(rig);
        const std::string token = fake->token;

        EXPECT_EQ(kOurToken, peer->post("disconnect", goodbyeBody()));
        rig.running.settle();
        if (c.stopped) {
            peer.reset();
            fake.reset();
        }
        CapturedLog log("Network");
        for (int second = 0; second < c.secondsKept; ++second) rig.running.tick();
        EXPECT_EQ(events, goodbyeNetworkEvents(rig));
        EXPECT_EQ(std::vector<std::string>{c.peer}, rig.running.connected());
        rig.running.tick(2);
        EXPECT_TRUE(logged(log, std::string("Ending the connection to ") + c.peer +
                                    ", which did not prove itself again"));
        EXPECT_TRUE(rig.running.connected().empty());
        events.push_back(std::string("PEER_NETWORK_DISCONNECT ") + c.peer);
        EXPECT_EQ(events, goodbyeNetworkEvents(rig));
        EXPECT_FALSE(rig.running.service.verifiedPeers().matches(
            c.peer, token, Poco::Net::IPAddress("127.0.0.1"), false));
        if (!c.stopped) {
            EXPECT_EQ(std::string(c.peer) < kOurPeer ? "connect" : "doconnect",
                      fake->requests().back().cookie("messagetype"));
        }
    }
}

// A peer that says goodbye and connects again at once (it starts its connection afresh) is not
// asked to prove itself twice: its own handshake replaces the connection and this computer
// starts none.
TEST(Goodbye, APeerThatConnectsAgainAfterItsGoodbyeIsNotAskedTwice)
{
    HandshakeRig rig;
    FakePeer fake(kHandshakeSouth);
    PlayedPeer peer(fake, rig.road);
    goodbyeConnect(rig, peer);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
    goodbyeConnect(rig, peer);
    handshakeMessagesFlow(rig, peer, "on its new connection");
    EXPECT_FALSE(goodbyeReverifying(rig, kHandshakeSouth));
    const std::vector<std::string> events = goodbyeNetworkEvents(rig);
    rig.running.tick(3);
    rig.running.tick(11);
    EXPECT_EQ(events, goodbyeNetworkEvents(rig));
    EXPECT_EQ(std::vector<std::string>{kHandshakeSouth}, rig.running.connected());
    EXPECT_EQ(0u, peer.untaken());
}

// The web server's threads ask whether a post may come from a peer with a verified connection:
// the network thread keeps the answer as its connections come and go.
TEST(Goodbye, TheWebServerAsksAfterTheVerifiedConnectionsTheNetworkThreadHolds)
{
    std::mutex mutex;
    Core::P2PReceiver installed;
    Core::CoreNetworkService::setReceiverInstaller([&](const Core::P2PReceiver& receiver) {
        std::lock_guard<std::mutex> lock(mutex);
        installed = receiver;
    });
    {
        HandshakeRig rig;
        FakePeer fake(kHandshakeSouth);
        PlayedPeer peer(fake, rig.road);
        Core::P2PReceiver receiver;
        {
            std::lock_guard<std::mutex> lock(mutex);
            receiver = installed;
        }
        ASSERT_TRUE(static_cast<bool>(receiver.verified));
        const Poco::Net::IPAddress own("127.0.0.1"), other("127.0.0.2");
        EXPECT_FALSE(receiver.verified(kHandshakeSouth, fake.token, own, false));
        goodbyeConnect(rig, peer);
        ASSERT_FALSE(HasFailure());
        struct Case {
            const char* name;
            const char* peer;
            std::string token;
            Poco::Net::IPAddress address;
            bool relayed;
            bool verified;
        };
        const Case cases[] = {
            {"its own post", kHandshakeSouth, fake.token, own, false, true},
            {"another start time", kHandshakeSouth, "2026-01-01 00:00:00", own, false, false},
            {"another address", kHandshakeSouth, fake.token, other, false, false},
            {"through the relay tunnel", kHandshakeSouth, fake.token, own, true, false},
            {"another peer", kHandshakeEast, fake.token, own, false, false},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.verified, receiver.verified(c.peer, c.token, c.address, c.relayed))
                << c.name;
        rig.running.service.runOnNetworkThread(
            [&] { rig.running.service.disconnect(kHandshakeSouth, false); });
        EXPECT_FALSE(receiver.verified(kHandshakeSouth, fake.token, own, false));
    }
    Core::CoreNetworkService::setReceiverInstaller(Core::CoreNetworkService::ReceiverInstaller());
}

// During a first handshake, whoever began it, the record holds the peer's start time: goodbyes
// in the peer's name with another start time are dropped, the handshake completes and messages
// flow; the peer's own goodbye still ends the handshake.
TEST(Goodbye, AGoodbyeDuringAFirstHandshakeEndsItOnlyWithThePeersStartTime)
{
    struct Case {
        const char* name;
        const char* peer;
        HandshakeStart start;
    };
    const Case cases[] = {
        {"we connect", kHandshakeEast, HandshakeStart::WeConnect},
        {"we ask for its connect", kHandshakeSouth, HandshakeStart::WeDoConnect},
        {"it connects", kHandshakeSouth, HandshakeStart::PeerConnects},
        {"it asks for our connect", kHandshakeEast, HandshakeStart::PeerDoConnects},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool honest : {false, true}) {
            SCOPED_TRACE(honest ? "honest" : "forged");
            HandshakeRig rig;
            FakePeer fake(c.peer);
            PlayedPeer peer(fake, rig.road);
            rig.flushEvents();
            const std::size_t connects = rig.connectEvents(fake.id).size();
            handshakeExchangeKeys(rig, peer, c.start);
            std::unique_ptr<Core::ConnectionInfo> record;
            ASSERT_TRUE(rig.record(c.peer, record));
            if (honest) {
                EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
                rig.running.settle();
                EXPECT_FALSE(rig.record(c.peer, record));
                continue;
            }
            CapturedLog log("Network");
            for (const char* address : {"127.0.0.1", "127.0.0.2"})
                rig.running.service.onPrivateMessage(
                    goodbyeFrom(c.peer, address, "2026-01-01 00:00:00", false));
            rig.running.settle();
            EXPECT_EQ(2u, countLogged(log, std::string("Dropping a disconnect that the handshake "
                                                       "with ") +
                                               c.peer + " was not made with"));
            handshakeVerifyBothWays(peer);
            rig.flushEvents();
            EXPECT_EQ(connects + 1, rig.connectEvents(fake.id).size());
            handshakeMessagesFlow(rig, peer, "after goodbyes forged during the handshake");
        }
    }
}
