// Each side's writers read back by the other side's readers, and the update signatures
// checked as the directory server checks them.
#include "CoreLookupProtocol.h"
#include "DirectoryLookupProtocol.h"
#include "LookupSignature.h"
#include "LookupTestSupport.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

using Core::CoreLookupProtocol;
using Core::DirectoryLookupProtocol;
using Core::LookupSignature;
using Data::PeerID;
using Data::RawDataPtr;

const PeerID kPeer("alice~laptop@example.org");
const PeerID kMe("bob@orvane.test:24470");
const Poco::Net::SocketAddress kPublicAddress = address("203.0.113.7", 24465);
const Poco::Net::SocketAddress kPrivate = address("192.168.1.10", 10001);
// The relay is an IPv6 address while the other two are IPv4. Address fields therefore differ in
// length within one packet, and a reader that assumed a single length would misplace the fields
// behind the relay.
const Poco::Net::SocketAddress kRelay = address("2001:db8::5", 24465);

// Each block hands a writer's datagram straight to the matching reader, with no socket between
// them. The blocks have their own variables, so no result of an earlier read can stand in for a
// later one.
TEST(LookupRoundTripTest, TheDirectoryServersAnswersReadBackThroughTheClientsReaders)
{
    {
        Poco::UInt8 status = 0;
        Poco::Net::SocketAddress seen;
        ASSERT_TRUE(CoreLookupProtocol::readUpdateResp(
            DirectoryLookupProtocol::createUpdateResp(1, kPublicAddress), status, seen));
        EXPECT_EQ(1, status);
        EXPECT_EQ(kPublicAddress, seen);
    }
    {
        Poco::UInt8 status = 0;
        PeerID peer;
        Poco::Net::SocketAddress seen;
        ASSERT_TRUE(CoreLookupProtocol::readLookupResp(
            DirectoryLookupProtocol::createLookupResp(1, kPeer, kRelay), status, peer, seen));
        EXPECT_EQ(1, status);
        EXPECT_EQ(kPeer, peer);
        EXPECT_EQ(kRelay, seen);
    }
    {
        std::vector<Core::PeerLookupStatus> peers = {{kMe, 7}};  // appended to
        ASSERT_TRUE(CoreLookupProtocol::readLookupManyResp(
            DirectoryLookupProtocol::createLookupManyResp({{kPeer, 1}, {kMe, 0}}), peers));
        // The one entry present before the call stays at index 0 and the two answers follow it, 1
        // + 2 = 3. A caller that wants only the new answers must pass an empty vector.
        ASSERT_EQ(3u, peers.size());
        EXPECT_EQ(kPeer, peers[1].peer);
        EXPECT_EQ(1, peers[1].status);
        EXPECT_EQ(kMe, peers[2].peer);
        EXPECT_EQ(0, peers[2].status);
    }
    {
        Poco::UInt8 status = 0, relayFlag = 0, httpsFlag = 0;
        PeerID peer;
        Poco::Net::SocketAddress pub, priv, relay;
        Poco::UInt32 port = 0;
        // The port 4294967295 is the largest UInt32, so it comes back whole only if both sides
        // carry the field in all 32 bits. The relay's IPv6 address stands before it, which also
        // tests that the reader finds the HTTPS flag and port behind a longer address.
        ASSERT_TRUE(CoreLookupProtocol::readFwdPingResp(
            DirectoryLookupProtocol::createFwdPingResp(1, kPeer, kPublicAddress, kPrivate, 1,
                                                       kRelay, 1, 4294967295u),
            status, peer, pub, priv, relayFlag, relay, httpsFlag, port));
        EXPECT_EQ(kPeer, peer);
        EXPECT_EQ(kPublicAddress, pub);
        EXPECT_EQ(kPrivate, priv);
        EXPECT_EQ(1, relayFlag);
        EXPECT_EQ(kRelay, relay);
        EXPECT_EQ(1, httpsFlag);
        EXPECT_EQ(4294967295u, port);
    }
    {
        Poco::UInt8 status = 0;
        PeerID peer;
        Poco::Net::SocketAddress pub, priv;
        ASSERT_TRUE(CoreLookupProtocol::readFwdPingRespShort(
            DirectoryLookupProtocol::createFwdPingRespShort(2, kPeer, kPublicAddress, kPrivate),
            status, peer, pub, priv));
        EXPECT_EQ(2, status);
        EXPECT_EQ(kPrivate, priv);
    }
    {
        PeerID first, second;
        Poco::Net::SocketAddress a, b;
        // Two peers and two addresses of the same types are easy to swap without a compile error,
        // so each pair uses different values. The second address differs in family as well.
        ASSERT_TRUE(CoreLookupProtocol::readDoPing(
            DirectoryLookupProtocol::createDoPing(kPeer, kMe, kPublicAddress, kRelay), first,
            second, a, b));
        EXPECT_EQ(kPeer, first);
        EXPECT_EQ(kMe, second);
        EXPECT_EQ(kPublicAddress, a);
        EXPECT_EQ(kRelay, b);
    }
    {
        std::string token;
        ASSERT_TRUE(CoreLookupProtocol::readSetAuthToken(
            DirectoryLookupProtocol::createSetAuthToken("new token"), token));
        EXPECT_EQ("new token", token);
    }
    {
        PeerID peer, requester;
        Poco::UInt8 status = 0;
        std::string seed, answer;
        // The seed and answer are plain texts to these two functions: neither is computed or
        // checked here, only carried in the right order.
        ASSERT_TRUE(CoreLookupProtocol::readPeerVerifyResp(
            DirectoryLookupProtocol::createPeerVerifyResp(kPeer, kMe, 1, "20240101T000000Z",
                                                          "0123abcd"),
            peer, requester, status, seed, answer));
        EXPECT_EQ(kPeer, peer);
        EXPECT_EQ(kMe, requester);
        EXPECT_EQ("20240101T000000Z", seed);
        EXPECT_EQ("0123abcd", answer);
    }
}

TEST(LookupRoundTripTest, TheClientsPacketsReadBackThroughTheDirectoryServersReaders)
{
    {
        PeerID peer;
        ASSERT_TRUE(
            DirectoryLookupProtocol::readLookup(CoreLookupProtocol::createLookupMsg(kPeer), peer));
        EXPECT_EQ(kPeer, peer);
        // The variable still holds kPeer from the look-up above, so the check for kMe passes only
        // if this reader really writes its output.
        ASSERT_TRUE(DirectoryLookupProtocol::readReserved(
            CoreLookupProtocol::createReservedMsg(kMe), peer));
        EXPECT_EQ(kMe, peer);
    }
    {
        std::vector<PeerID> peers;
        ASSERT_TRUE(DirectoryLookupProtocol::readLookupMany(
            CoreLookupProtocol::createLookupManyMsg({kPeer, kMe}), peers));
        // The order of the peers is part of the comparison. The extra parentheses keep the comma
        // inside the braces from splitting the macro's arguments.
        EXPECT_EQ((std::vector<PeerID>{kPeer, kMe}), peers);
    }
    {
        PeerID target, sender;
        Poco::Net::SocketAddress priv;
        ASSERT_TRUE(DirectoryLookupProtocol::readFwdPing(
            CoreLookupProtocol::createFwdPing(kPeer, kMe, kPrivate), target, sender, priv));
        EXPECT_EQ(kPeer, target);
        EXPECT_EQ(kMe, sender);
        EXPECT_EQ(kPrivate, priv);
    }
    {
        PeerID peer, sender;
        ASSERT_TRUE(DirectoryLookupProtocol::readPeerVerify(
            CoreLookupProtocol::createPeerVerify(kPeer, kMe), peer, sender));
        EXPECT_EQ(kPeer, peer);
        EXPECT_EQ(kMe, sender);
        // A ping is both written and read by the client's class. The two peers are swapped against
        // the block above, so values left over from readPeerVerify would fail both checks.
        ASSERT_TRUE(
            CoreLookupProtocol::readPing(CoreLookupProtocol::createPing(kMe, kPeer), peer, sender));
        EXPECT_EQ(kMe, peer);
        EXPECT_EQ(kPeer, sender);
    }
}

// The time of 2020-01-01 00:00:00 UTC in 100-nanosecond intervals since 15 October 1582.
const Poco::Int64 kTime2020 = 137971296000000000LL;

// Covers the three signed packets: update, end of update and basic update. Reading and verifying
// are separate steps: the reader returns the inner digest and the signature it found, and the
// caller must pass both to LookupSignature::matches with the token.
TEST(LookupRoundTripTest, SignedUpdatesVerifyUnderTheirTokenOnly)
{
    // The clock must be set before a packet is made, because the writers take the packet's time
    // from it. 1577836800 seconds since 1970 is 15778368000000000 intervals of 100 ns; adding the
    // 122192928000000000 between 1582 and 1970 gives kTime2020.
    Util::ManualClock clock(Poco::Timestamp::fromEpochTime(1577836800));
    const RawDataPtr update =
        CoreLookupProtocol::createUpdateMsg(kMe, kPrivate, 1, kRelay, 1, 10443, 1, "token-A");
    PeerID sender;
    Poco::Net::SocketAddress priv, relay;
    Poco::Int64 time = 0;
    Poco::UInt8 relayFlag = 0, httpsFlag = 0, flagByte = 0;
    Poco::UInt32 port = 0;
    std::string inner, signature;
    ASSERT_TRUE(DirectoryLookupProtocol::readUpdate(update, sender, priv, time, relayFlag, relay,
                                                    httpsFlag, port, flagByte, inner, signature));
    EXPECT_EQ(kMe, sender);
    EXPECT_EQ(kPrivate, priv);
    EXPECT_EQ(kTime2020, time);
    EXPECT_EQ(kRelay, relay);
    EXPECT_EQ(10443u, port);
    EXPECT_EQ(1, flagByte);
    EXPECT_TRUE(LookupSignature::matches(inner, signature, "token-A"));
    // Same digest and same signature, but another token: the token is part of what the signature
    // is made from.
    EXPECT_FALSE(LookupSignature::matches(inner, signature, "token-B"));

    // A changed byte before the signature changes the inner digest.
    update->getRawData()[44] ^= 1;
    // The packet stays readable after the change, so readUpdate still returns true. A true result
    // says only that the fields could be parsed; the mismatch shows up in matches alone.
    ASSERT_TRUE(DirectoryLookupProtocol::readUpdate(update, sender, priv, time, relayFlag, relay,
                                                    httpsFlag, port, flagByte, inner, signature));
    EXPECT_FALSE(LookupSignature::matches(inner, signature, "token-A"));

    // The output variables are reused on purpose or not with the same effect: inner and signature
    // last held a pair that did not match, so the check below needs both to be written anew.
    ASSERT_TRUE(DirectoryLookupProtocol::readEndUpdate(
        CoreLookupProtocol::createEndUpdateMsg(kMe, "token-A"), sender, time, inner, signature));
    EXPECT_EQ(kTime2020, time);
    EXPECT_TRUE(LookupSignature::matches(inner, signature, "token-A"));

    Poco::Net::SocketAddress basic;
    // The basic update carries one address instead of a private and a relay one, and is signed
    // with the token in the same way.
    ASSERT_TRUE(DirectoryLookupProtocol::readUpdateBasic(
        CoreLookupProtocol::createUpdateBasicMsg(kMe, kPublicAddress, "token-A"), sender, basic,
        time, inner, signature));
    EXPECT_EQ(kPublicAddress, basic);
    EXPECT_TRUE(LookupSignature::matches(inner, signature, "token-A"));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
