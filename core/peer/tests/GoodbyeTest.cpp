// A received "disconnect" naming a peer that holds a verified connection, with the other
// computer played step by step on 127.0.0.1: a forged one leaves the connection in place, one
// that looks like the peer's only has us ask the peer whether it still holds the connection,
// and an honest one (the peer logged out or stopped) still ends the connection. And what the
// web server's threads learn of the verified connections.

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
    // A peer with the smaller id asks us for our "connect", one with the greater sends its own.
    handshakeExchangeKeys(rig, peer,
                          peer.fake().id < kOurPeer ? HandshakeStart::PeerDoConnects
                                                    : HandshakeStart::PeerConnects);
    handshakeVerifyBothWays(peer);
    rig.flushEvents();
    ASSERT_EQ(before + 1, rig.connectEvents(peer.fake().id).size());
}

bool goodbyeProbing(HandshakeRig& rig, const std::string& peer)
{
    bool probing = false;
    rig.running.service.runOnNetworkThread([&] { probing = rig.running.service.isProbing(peer); });
    return probing;
}

// The answer of a computer that holds nothing the post belongs to (it logged out, or ended the
// connection).
FakePeer::Reply goodbyeNotHeld()
{
    FakePeer::Reply reply;
    reply.body = Util::HTTP::getXMLResult("p2p", false, Core::HeldLinks::kRefusal);
    return reply;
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
// from there may still have forged: we ask the peer, at the connection's address, whether it
// still holds the connection (an empty "message"); it does, so the connection stays the one it
// was, with its key, and carries messages; no handshake starts. One more goodbye meanwhile asks
// once more.
TEST(Goodbye, AGoodbyeThatLooksLikeThePeersOnlyHasUsAskWhetherItStillHoldsTheConnection)
{
    for (const char* id : {kHandshakeEast, kHandshakeSouth}) {
        SCOPED_TRACE(id);
        HandshakeRig rig;
        FakePeer fake(id);
        PlayedPeer peer(fake, rig.road);
        goodbyeConnect(rig, peer);
        ASSERT_FALSE(HasFailure());
        const HandshakeHeld before = handshakeHeld(rig, id);
        const std::vector<std::string> events = goodbyeNetworkEvents(rig);

        CapturedLog log("Network");
        EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
        const FakePeer::Request question = peer.next("message");
        EXPECT_EQ(kOurPeer, question.cookie("frompeer"));
        EXPECT_EQ("/p2p", question.uri);
        EXPECT_TRUE(question.body.empty());
        EXPECT_TRUE(waitLogged(log, std::string(id) + " still holds our connection"));
        EXPECT_FALSE(goodbyeProbing(rig, id));
        EXPECT_TRUE(before == handshakeHeld(rig, id));
        handshakeMessagesFlow(rig, peer, "after the peer said it holds the connection");

        EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
        rig.running.settle();
        EXPECT_TRUE(goodbyeProbing(rig, id));
        rig.running.tick(5);
        EXPECT_TRUE(peer.next("message").body.empty());
        EXPECT_TRUE(waitLogged(log, std::string(id) + " still holds our connection", 2));
        rig.running.tick(11);
        EXPECT_TRUE(before == handshakeHeld(rig, id));
        EXPECT_EQ(events, goodbyeNetworkEvents(rig));
        EXPECT_EQ(0u, peer.untaken());
    }
}

// Goodbyes that look like the peer's, once a second for half a minute: the peer is asked at
// most once every five seconds, holds the connection each time, and the connection holds
// throughout, its key unchanged.
TEST(Goodbye, GoodbyesOnceASecondHaveThePeerAskedOnceEveryFiveSecondsAtMost)
{
    HandshakeRig rig;
    FakePeer fake(kHandshakeEast);
    PlayedPeer peer(fake, rig.road);
    goodbyeConnect(rig, peer);
    ASSERT_FALSE(HasFailure());
    const HandshakeHeld before = handshakeHeld(rig, kHandshakeEast);
    CapturedLog log("Network");
    int asked = 0;
    for (int second = 0; second < 30 && !HasFailure(); ++second) {
        EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
        rig.running.tick();
        rig.running.settlePosts(kHandshakeEast);
        while (peer.untaken() != 0) {
            EXPECT_TRUE(peer.next("message").body.empty());
            ++asked;
        }
    }
    EXPECT_GE(asked, 5);
    EXPECT_LE(asked, 7);
    EXPECT_FALSE(logged(log, "holds our connection no more"));
    EXPECT_TRUE(before == handshakeHeld(rig, kHandshakeEast));
    handshakeMessagesFlow(rig, peer, "after half a minute of goodbyes");
}

// A peer too busy to answer the question (its web server answers 503, as a full connection gate
// does) is asked again five seconds later, as often as it takes: its connection stays meanwhile,
// and once the peer answers that it holds it, nothing has changed.
TEST(Goodbye, APeerTooBusyToAnswerIsAskedAgainAndKeepsItsConnection)
{
    HandshakeRig rig;
    FakePeer fake(kHandshakeSouth);
    PlayedPeer peer(fake, rig.road);
    goodbyeConnect(rig, peer);
    ASSERT_FALSE(HasFailure());
    const HandshakeHeld before = handshakeHeld(rig, kHandshakeSouth);
    const std::vector<std::string> events = goodbyeNetworkEvents(rig);
    FakePeer::Reply busy;
    busy.status = 503;
    busy.body = "Service Unavailable";
    fake.plan({busy, busy, busy});

    CapturedLog log("Network");
    EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
    for (int asked = 0; asked < 3; ++asked) {
        EXPECT_TRUE(peer.next("message").body.empty());
        rig.running.settlePosts(kHandshakeSouth);
        EXPECT_EQ(std::vector<std::string>{kHandshakeSouth}, rig.running.connected());
        rig.running.tick(5);
    }
    EXPECT_TRUE(peer.next("message").body.empty());
    EXPECT_TRUE(waitLogged(log, std::string(kHandshakeSouth) + " still holds our connection"));
    EXPECT_FALSE(logged(log, "holds our connection no more"));
    EXPECT_TRUE(before == handshakeHeld(rig, kHandshakeSouth));
    EXPECT_EQ(events, goodbyeNetworkEvents(rig));
    handshakeMessagesFlow(rig, peer, "after the busy peer answered");
    EXPECT_EQ(0u, peer.untaken());
}

// An honest goodbye still ends the connection: a peer that logged out (its web server answers
// that it holds nothing) at once, one that stopped (nothing answers at its address) once it has
// not been reached for a minute.
TEST(Goodbye, AnHonestGoodbyeStillEndsTheConnection)
{
    struct Case {
        const char* name;
        const char* peer;
        bool stopped;
    };
    const Case cases[] = {
        {"a greater id that logged out", kHandshakeSouth, false},
        {"a smaller id that logged out", kHandshakeEast, false},
        {"a greater id that stopped", kHandshakeSouth, true},
        {"a smaller id that stopped", kHandshakeEast, true},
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
        CapturedLog log("Network");
        if (c.stopped) {
            // Its goodbye, then nothing answers at its address.
            peer.reset();
            fake.reset();
            rig.running.service.onPrivateMessage(goodbyeFrom(c.peer, "127.0.0.1", token, false));
            rig.running.settlePosts(c.peer);
            for (int second = 0; second < 55; second += 5) {
                EXPECT_EQ(std::vector<std::string>{c.peer}, rig.running.connected());
                rig.running.tick(5);
                rig.running.settlePosts(c.peer);
            }
            rig.running.tick(10);
            rig.running.settlePosts(c.peer);
            EXPECT_TRUE(
                waitLogged(log, std::string(c.peer) + " could not be reached for a minute"));
        } else {
            fake->plan({goodbyeNotHeld()});
            EXPECT_EQ(kOurToken, peer->post("disconnect", goodbyeBody()));
            EXPECT_TRUE(peer->next("message").body.empty());
            EXPECT_TRUE(waitLogged(log, std::string(c.peer) + " holds our connection no more"));
        }
        rig.running.settle();
        EXPECT_TRUE(rig.running.connected().empty());
        events.push_back(std::string("PEER_NETWORK_DISCONNECT ") + c.peer);
        EXPECT_EQ(events, goodbyeNetworkEvents(rig));
        EXPECT_FALSE(rig.running.service.verifiedPeers().matches(
            c.peer, token, Poco::Net::IPAddress("127.0.0.1"), false));
    }
}

// A peer that says goodbye and connects again at once (it starts its connection afresh): asked,
// it holds the old connection no more, which ends, and its new handshake makes the new one.
TEST(Goodbye, APeerThatConnectsAgainAfterItsGoodbyeGetsItsNewConnection)
{
    HandshakeRig rig;
    FakePeer fake(kHandshakeSouth);
    PlayedPeer peer(fake, rig.road);
    goodbyeConnect(rig, peer);
    ASSERT_FALSE(HasFailure());
    const HandshakeHeld before = handshakeHeld(rig, kHandshakeSouth);
    std::vector<std::string> events = goodbyeNetworkEvents(rig);
    fake.plan({goodbyeNotHeld()});
    EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
    EXPECT_TRUE(peer.next("message").body.empty());
    rig.running.settlePosts(kHandshakeSouth);
    goodbyeConnect(rig, peer);
    handshakeMessagesFlow(rig, peer, "on its new connection");
    EXPECT_NE(before.key, handshakeHeld(rig, kHandshakeSouth).key);
    events.push_back(std::string("PEER_NETWORK_DISCONNECT ") + kHandshakeSouth);
    events.push_back(std::string("PEER_NETWORK_CONNECT ") + kHandshakeSouth);
    EXPECT_EQ(events, goodbyeNetworkEvents(rig));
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

// During a first handshake, whoever began it, a goodbye in the peer's name ends nothing, whatever
// start time it carries and wherever it comes from: the handshake completes and messages flow.
// A peer that really left the handshake refuses its next step, which ends it.
TEST(Goodbye, AGoodbyeDuringAFirstHandshakeEndsNothingThatThePeerStillHolds)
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
        for (const bool left : {false, true}) {
            SCOPED_TRACE(left ? "the peer left it" : "goodbyes from anyone");
            // Our challenge waits for the verification data the test hands over.
            HandshakeRig rig(false);
            FakePeer fake(c.peer);
            PlayedPeer peer(fake, rig.road);
            rig.flushEvents();
            const std::size_t connects = rig.connectEvents(fake.id).size();
            handshakeExchangeKeys(rig, peer, c.start);
            std::unique_ptr<Core::ConnectionInfo> record;
            ASSERT_TRUE(rig.record(c.peer, record));
            CapturedLog log("Network");
            const auto verificationData = [&] {
                Data::MessagePtr info =
                    Util::MessageUtil::createNewMessage("CoreNetworkService", "VERIFYPEERINFO");
                info->getVariantTable().addRow("Network");
                Data::VariantRow& row = (*info)["Network"];
                row["Passphrase"] = rig.running.service.getPassPhrase();
                row["VerifyPeerInfoID"] = std::string(c.peer);
                row["VerifyPeerInfoSeed"] = std::string("directory-seed");
                row["VerifyPeerInfoAnswer"] = Util::getSHA1Hash(Util::getSHA1Hash(kPeerAuthToken) +
                                                                std::string("directory-seed"));
                rig.running.service.onPrivateMessage(info);
            };
            if (left) {
                fake.plan({goodbyeNotHeld()});
                EXPECT_EQ(kOurToken, peer.post("disconnect", goodbyeBody()));
                // Our challenge, the next step, is refused.
                verificationData();
                peer.next("verify");
                EXPECT_TRUE(waitLogged(log, "Sending Verify failed"));
                rig.running.settle();
                EXPECT_FALSE(rig.record(c.peer, record));
                continue;
            }
            for (const char* address : {"127.0.0.1", "127.0.0.2"})
                for (const std::string& token : {fake.token, std::string("2026-01-01 00:00:00")})
                    rig.running.service.onPrivateMessage(
                        goodbyeFrom(c.peer, address, token, false));
            rig.running.settle();
            EXPECT_EQ(4u, countLogged(log, std::string("Dropping a disconnect during the "
                                                       "handshake with ") +
                                               c.peer));
            verificationData();
            handshakeVerifyBothWays(peer);
            rig.flushEvents();
            EXPECT_EQ(connects + 1, rig.connectEvents(fake.id).size());
            handshakeMessagesFlow(rig, peer, "after goodbyes during the handshake");
        }
    }
}
