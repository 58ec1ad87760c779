// The verification data the lookup service hands on ("VERIFYPEERINFO") for a keyed
// connection, the challenges it leads to both ways, and the own public address
// ("UPDATE_PUBLICIP").

#include "HandshakeTestSupport.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const char* const kVerifiedPeer = "south~home@127.0.0.1";

// A service whose record for the played peer holds its keys, not yet verified.
struct VerificationKeyed {
    // Declaration order matters: `peer` is built from `fake` and the road of `rig`, so both must
    // stand before it, and they are destroyed after it.
    HandshakeRig rig{false};
    FakePeer fake{kVerifiedPeer};
    PlayedPeer peer{fake, rig.road};
    VerificationKeyed() { rig.running.connect(fake, false); }

    Core::CoreLookupService& lookup() { return rig.running.service.lookupService(); }
    // Compares the whole list, so it is false when the record is gone and also when a second one
    // has appeared. The case of a peer without a record relies on the latter.
    bool recordKept() { return rig.running.connected() == std::vector<std::string>{kVerifiedPeer}; }
    std::string expectedAnswer(const std::string& seed) const
    {
        // The token is digested first, the seed is appended to that digest, and the two are
        // digested together. This is the plain answer, not yet bound to a handshake.
        return Util::getSHA1Hash(Util::getSHA1Hash(kPeerAuthToken) + seed);
    }
};

}  // namespace

TEST(PeerVerification, OurAnswerIsTheDirectorysAnswerBoundToThisHandshake)
{
    VerificationKeyed k;
    // Both seeds go over one keyed connection, so being challenged once does not use it up. The
    // blanks in the second show that a seed is taken as it stands.
    for (const std::string seed : {"a1b2c3", "seed with blanks"}) {
        SCOPED_TRACE(seed);
        k.peer.challenge(seed);
        const FakePeer::Request answer = k.peer.next("verifyresp");
        // The id of the side that challenged comes first and that of the side that answers second.
        // Here the peer challenged us; where the peer answers us, in the empty seed test, the two
        // ids are swapped.
        EXPECT_EQ(opensslBoundAnswer(sha1sumAnswer(kOurAuthToken, seed), kVerifiedPeer, kOurPeer,
                                     k.fake.record->getAESKeyStr()),
                  k.peer.field(answer, "VerifyPeerInfoAnswer"));
    }
}

TEST(PeerVerification, ASecondRequestReplacesThePairAndChallengesAgain)
{
    VerificationKeyed k;
    CapturedLog log("Network");
    k.lookup().sendVerification(kVerifiedPeer, "first-seed", k.expectedAnswer("first-seed"));
    const FakePeer::Request first = k.peer.next("verify");
    // Sent before the first challenge is answered, so the first pair is still waiting when the
    // second takes its place.
    k.lookup().sendVerification(kVerifiedPeer, "second-seed", k.expectedAnswer("second-seed"));
    const FakePeer::Request second = k.peer.next("verify");
    EXPECT_EQ("first-seed", k.peer.field(first, "VerifyPeerInfoSeed"));
    EXPECT_EQ("second-seed", k.peer.field(second, "VerifyPeerInfoSeed"));
    EXPECT_TRUE(logged(log, std::string("onVerifyPeerInfo for ") + kVerifiedPeer));

    // The answer to the first seed no longer verifies.
    k.peer.answerChallenge(first);
    // The answer is right for "first-seed", but the service now holds the pair of "second-seed".
    // The mismatch is treated like any wrong answer: the record goes and one disconnect event is
    // raised.
    EXPECT_TRUE(waitLogged(log, "Verify Verification Response.. Failed"));
    k.rig.flushEvents();
    EXPECT_FALSE(k.recordKept());
    EXPECT_EQ(std::vector<std::string>{std::string("PEER_NETWORK_DISCONNECT ") + kVerifiedPeer},
              k.rig.running.raised());
}

TEST(PeerVerification, AnEmptySeedStoresThePairAndSendsNothing)
{
    VerificationKeyed k;
    CapturedLog log("Network");
    // Derived from a seed that this test never sends to the peer, so a later match can only come
    // from the stored answer.
    const std::string answer = k.expectedAnswer("handed-out-elsewhere");
    k.lookup().sendVerification(kVerifiedPeer, "", answer);
    EXPECT_TRUE(
        waitLogged(log, "Poco Exception in Orvane::Core::CoreNetworkService::onVerifyPeerInfo"));
    // That something was not sent cannot be waited for, so the service is left to settle before
    // the requests are counted.
    k.rig.running.settle();
    EXPECT_EQ(0u, k.fake.requests().size());

    // The stored answer is the one the peer is held to.
    k.peer.challenge("peer-seed");
    k.peer.next("verifyresp");
    Data::MessagePtr reply =
        Util::MessageUtil::createNewMessage("CoreNetworkService", "VERIFYPEERRESP");
    // The reply is put together by hand because the answer must be the stored one, not one
    // computed from a seed we sent. Our id comes first, as we are the side being answered.
    reply->getVariantTable().addRow("Network");
    (*reply)["Network"]["VerifyPeerInfoAnswer"] =
        opensslBoundAnswer(answer, kOurPeer, kVerifiedPeer, k.fake.record->getAESKeyStr());
    k.peer.post("verifyresp", k.fake.handshakeBody(reply));
    EXPECT_TRUE(k.rig.running.waitRaised(1));
    k.rig.flushEvents();
    EXPECT_EQ(1u, k.rig.connectEvents(kVerifiedPeer).size());
    EXPECT_FALSE(logged(log, "Verify Verification Response.. Failed"));
}

TEST(PeerVerification, RefusedRequestsAndAFailedChallengeAsTheyAreLogged)
{
    // `line` is what the log must show, `recordKept` whether the keyed record survives, and
    // `events` the complete list of raised events. A refused request leaves the record alone,
    // while a failed challenge drops it and raises one disconnect.
    struct Case {
        const char* name;
        std::function<void(VerificationKeyed&)> act;
        std::string line;
        bool recordKept;
        std::vector<std::string> events;
    };
    const Case cases[] =
        {
            {"a wrong pass phrase",
             [](VerificationKeyed& k) {
        // Built field by field so that the pass phrase can be wrong, then handed straight to the
        // service.
        Data::MessagePtr request =
            Util::MessageUtil::createNewMessage("CoreNetworkService", "VERIFYPEERINFO");
        request->getVariantTable().addRow("Network");
        (*request)["Network"]["Passphrase"] = std::string("guessed");
        (*request)["Network"]["VerifyPeerInfoID"] = std::string(kVerifiedPeer);
        (*request)["Network"]["VerifyPeerInfoSeed"] = std::string("s");
        k.rig.running.service.onPrivateMessage(request);
             },
             "Bad Auth for CoreNetwork::onVerifyPeerInfo Now",
             true,
             {}},
            {"a peer without a record",
             [](VerificationKeyed& k) {
        k.lookup().sendVerification("west~home@127.0.0.1", "s", "a");
             },
             "Unable to find connection for west~home@127.0.0.1 verification data",
             true,
             {}},
               {"the challenge post fails",
                [](VerificationKeyed& k) {
        // The failing status has to be planned before the request that makes the service post its
        // challenge.
        k.fake.plan({{500, "", 0}});
        k.lookup().sendVerification(kVerifiedPeer, "s", "a");
                },
                "Sending Verify failed",
                false,
                {std::string("PEER_NETWORK_DISCONNECT ") + kVerifiedPeer}},
        {"a wrong answer",
         [](VerificationKeyed& k) {
        k.lookup().sendVerification(kVerifiedPeer, "s", k.expectedAnswer("s"));
        // A well-formed answer to a different seed, so the refusal comes from comparing the
        // answers and not from an unreadable reply.
        const std::string wrong = k.expectedAnswer("another seed");
        k.peer.answerChallenge(k.peer.next("verify"), &wrong);
         },
         "Verify Verification Response.. Failed",
         false,
         {std::string("PEER_NETWORK_DISCONNECT ") + kVerifiedPeer}},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own rig, since two of them drop the record. The log is opened after
        // the connection is keyed, so lines from that do not count.
        VerificationKeyed k;
        CapturedLog log("Network");
        c.act(k);
        EXPECT_TRUE(waitLogged(log, c.line)) << c.line;
        k.rig.flushEvents();
        EXPECT_EQ(c.recordKept, k.recordKept());
        EXPECT_EQ(c.events, k.rig.running.raised());
        // The peer is never told.
        for (const FakePeer::Request& request : k.fake.requests())
            EXPECT_NE("disconnect", request.cookie("messagetype"));
    }
}

TEST(PublicAddress, AnyTextReplacesItAndTheNextConnectMessageCarriesIt)
{
    HandshakeRig rig;
    FakePeer fake("east~home@127.0.0.1");
    PlayedPeer peer(fake, rig.road);
    std::string before;
    // Read on the network thread. The next line uses `before` at once, so the call must have run
    // the lambda by the time it returns.
    rig.running.service.runOnNetworkThread([&] { before = rig.running.service.publicAddress(); });
    EXPECT_EQ("", before);
    // The empty text comes last, to show that an address already set can be taken back.
    for (const std::string address : {"203.0.113.7", "not an address", ""}) {
        SCOPED_TRACE(address);
        // A new log for each round, so that a line left by an earlier address cannot satisfy the
        // check for this one, above all for the empty address.
        CapturedLog log("Network");
        // It needs no pass phrase.
        Data::MessagePtr update =
            Util::MessageUtil::createNewMessage("CoreNetworkService", "UPDATE_PUBLICIP");
        update->getVariantTable().addRow("Network");
        (*update)["Network"]["IP"] = address;
        rig.running.service.onPrivateMessage(update);
        rig.running.service.lookupService().requestConnect(fake.id, fake.url(), "127.0.0.1", 0,
                                                           fake.port());
        // Each request posts our "connect" again, which asks the peer (the smaller id) to ask
        // us.
        const FakePeer::Request connect = peer.next("connect");
        EXPECT_TRUE(logged(log, "onUpdatePublicIP for " + address));
        EXPECT_EQ(address, connectFields(connect.body).publicAddress);
    }
}
