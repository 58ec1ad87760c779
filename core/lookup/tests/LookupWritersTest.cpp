// The datagrams the lookup writers make, byte for byte.
#include "CoreLookupProtocol.h"
#include "DirectoryLookupProtocol.h"
#include "LookupOpcode.h"
#include "LookupTestSupport.h"

#include "support/CapturedLog.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace Orvane {
namespace Test {
namespace {

using Core::CoreLookupProtocol;
using Core::DirectoryLookupProtocol;
using Data::PeerID;
using Data::RawDataPtr;

const PeerID kSeven("ab@c.de");  // a text form of 7 characters
const PeerID kOther("carol~work@example.org:24470");

/// The datagram a writer made, as the oracle script prints it: upper-case hexadecimal.
std::string hexOf(const RawDataPtr& datagram) { return toHex(bytesOf(datagram)); }

// Runs the Python script with the given arguments and returns the first line it prints, without
// the line break. If the output has no line break, find gives npos and substr returns all of it.
std::string oracle(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {Orvane::Test::buildPath("ORVANE_TEST_DATA") +
                                    "/lookup_oracle.py"};
    all.insert(all.end(), args.begin(), args.end());
    const ToolResult result = runTool("python3", all);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed script is
    // recorded here with its error output and the caller's comparison still runs.
    EXPECT_EQ(0, result.exitCode) << result.err;
    return result.out.substr(0, result.out.find('\n'));
}

// Counts only lines that have exactly this text and error priority. The tests pair it with the
// total number of lines to show that nothing else was logged.
int errorsSaying(const CapturedLog& log, const std::string& text)
{
    int count = 0;
    for (const CapturedLog::Line& line : log.lines())
        if (line.text == text && line.priority == Poco::Message::PRIO_ERROR) ++count;
    return count;
}

TEST(LookupWritersTest, ALookupOfASevenCharacterPeerIsItsTextAfterTheFrameThenZeros)
{
    const std::string bytes = bytesOf(CoreLookupProtocol::createLookupMsg(kSeven));
    // The frame is the four-byte eye catcher and the opcode 03. The text's length follows as a
    // little-endian 32-bit number that counts the closing zero: 7 + 1 = 8. That makes 5 + 4 + 8 =
    // 17 bytes. The zero is added as a character because one inside a literal would end the string
    // early.
    const std::string expected = fromHex("ED FE ED FE 03 08 00 00 00") + "ab@c.de" + '\0';
    ASSERT_EQ(256u, bytes.size());
    EXPECT_EQ(expected, bytes.substr(0, 17));
    EXPECT_EQ(std::string(256 - 17, '\0'), bytes.substr(17));
}

// The update's layout and signature against a script that builds the datagram from the
// published layout with Python's struct and hashlib.
TEST(LookupWritersTest, AnUpdateIsLaidOutAndSignedAsTheIndependentBuilderMakesIt)
{
    // The time is part of the signed bytes, so it has to be fixed before the update is made. The
    // script gets the same second as its last argument; with the real clock the two datagrams
    // would differ.
    Util::ManualClock clock(Poco::Timestamp::fromEpochTime(1577836800));
    const RawDataPtr update = CoreLookupProtocol::createUpdateMsg(
        kSeven, address("192.168.1.10", 10001), 1, address("203.0.113.7", 24465), 0, 10001, 1,
        "s3cret-token");
    ASSERT_TRUE(update);
    EXPECT_EQ(oracle({"update", "ab@c.de", "192.168.1.10", "10001", "1", "203.0.113.7", "24465",
                      "0", "10001", "1", "s3cret-token", "1577836800"}),
              hexOf(update));

    // The update's fixed offsets: the PeerID in bytes 5 to 16, the signature text in 46 to 82 (its
    // digest covers 0 to 45), zeros from 83 on.
    const std::string bytes = bytesOf(update);
    ASSERT_EQ(256u, bytes.size());
    // The checks from here on pin single offsets, so a failure points to a field. Bytes 24 to 45
    // are covered only by the comparison with the script above.
    EXPECT_EQ(fromHex("08 00 00 00") + "ab@c.de" + '\0', bytes.substr(5, 12));
    EXPECT_EQ(fromHex("00 C0 A8 01 0A 27 11"), bytes.substr(17, 7));
    // 0x21 is 33: a signature of 32 characters and its closing zero. With the 4 length bytes the
    // field takes 37 bytes, 46 to 82.
    EXPECT_EQ(fromHex("21 00 00 00"), bytes.substr(46, 4));
    EXPECT_EQ('\0', bytes[82]);
    EXPECT_EQ(std::string(256 - 83, '\0'), bytes.substr(83));
}

TEST(LookupWritersTest, AnEndUpdateIsSignedAsTheIndependentBuilderSignsIt)
{
    Util::ManualClock clock(Poco::Timestamp::fromEpochTime(1700000000));
    // The peer goes to the script through toString, so both sides start from the text form the
    // PeerID itself gives.
    EXPECT_EQ(oracle({"endupdate", kOther.toString(), "another token", "1700000000"}),
              hexOf(CoreLookupProtocol::createEndUpdateMsg(kOther, "another token")));
}

TEST(LookupWritersTest, SocketAddressesAreTheFamilyTheAddressAndTheBigEndianPort)
{
    struct Case {
        Poco::Net::SocketAddress address;
        std::string hex;
    };
    const std::vector<Case> cases = {
        {address("192.168.1.10", 10001), "00 C0 A8 01 0A 27 11"},
        {Poco::Net::SocketAddress(), "00 00 00 00 00 00 00"},  // unset
        {address("::1", 24465), "01 00000000000000000000000000000001 5F 91"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toString());
        const std::string bytes =
            bytesOf(CoreLookupProtocol::createFwdPing(kSeven, kSeven, c.address));
        // The offset 29 used below is 5 frame bytes plus two PeerIDs of 4 + 7 + 1 = 12 bytes each.
        const std::string expected = fromHex(c.hex);
        // The address is the last field, after the frame and two 12-byte PeerIDs.
        EXPECT_EQ(expected, bytes.substr(29, expected.size()));
        EXPECT_EQ(std::string(256 - 29 - expected.size(), '\0'),
                  bytes.substr(29 + expected.size()));
    }
}

TEST(LookupWritersTest, EveryDatagramIs256BytesAfterTheEyeCatcherAndItsOpcode)
{
    const Poco::Net::SocketAddress any = address("10.0.0.1", 1);
    // Pairs each opcode with a function instead of a finished datagram, so that every writer runs
    // inside the trace of its own opcode and a failure names it. LKUP_FWDPINGRESP stands here
    // twice because the long and the short answer share that opcode.
    const std::vector<std::pair<Core::LookupOpcode, std::function<RawDataPtr()>>> writers =
        {
            {Core::LKUP_UPDATE_BASIC,
             [&] { return CoreLookupProtocol::createUpdateBasicMsg(kSeven, any, "t"); }},
            {Core::LKUP_UPDATERESP,
             [&] { return DirectoryLookupProtocol::createUpdateResp(1, any); }},
            {Core::LKUP_LOOKUP, [&] { return CoreLookupProtocol::createLookupMsg(kSeven); }},
            {Core::LKUP_LOOKUPRESP,
             [&] { return DirectoryLookupProtocol::createLookupResp(1, kSeven, any); }},
            {Core::LKUP_FWDPING,
             [&] { return CoreLookupProtocol::createFwdPing(kSeven, kOther, any); }},
            {Core::LKUP_FWDPINGRESP,
             [&] {
        return DirectoryLookupProtocol::createFwdPingResp(1, kSeven, any, any, 0, any, 0, 80);
             }},
            {Core::LKUP_FWDPINGRESP,
             [&] { return DirectoryLookupProtocol::createFwdPingRespShort(1, kSeven, any, any); }},
            {Core::LKUP_DOPING,
             [&] {
        return DirectoryLookupProtocol::createDoPing(kSeven, kOther, any, any);
             }},
                                                                                  {Core::LKUP_PING,
                                                                                   [&] {
        return CoreLookupProtocol::createPing(kSeven, kOther);
                                                                                   }},
        {Core::LKUP_SETAUTHTOKEN, [&] { return DirectoryLookupProtocol::createSetAuthToken("x"); }},
        {Core::LKUP_RESERVED, [&] { return CoreLookupProtocol::createReservedMsg(kSeven); }},
        {Core::LKUP_ENDUPDATE, [&] { return CoreLookupProtocol::createEndUpdateMsg(kSeven, "t"); }},
        {Core::LKUP_LOOKUPMANY, [&] { return CoreLookupProtocol::createLookupManyMsg({kSeven}); }},
        {Core::LKUP_LOOKUPMANYRESP,
         [&] {
        return DirectoryLookupProtocol::createLookupManyResp({{kSeven, 1}});
         }},
        {Core::LKUP_PEERVERIFY,
         [&] { return CoreLookupProtocol::createPeerVerify(kSeven, kOther); }},
        {Core::LKUP_PEERVERIFYRESP,
         [&] {
        return DirectoryLookupProtocol::createPeerVerifyResp(kSeven, kOther, 1, "s", "a");
         }},
        {Core::LKUP_UPDATE,
         [&] { return CoreLookupProtocol::createUpdateMsg(kSeven, any, 0, any, 0, 80, 1, "t"); }},
        };
    for (const auto& writer : writers) {
        SCOPED_TRACE(static_cast<int>(writer.first));
        const std::string bytes = bytesOf(writer.second());
        ASSERT_EQ(256u, bytes.size());
        EXPECT_EQ(fromHex("ED FE ED FE") + static_cast<char>(writer.first), bytes.substr(0, 5));
    }
}

// An encoded PeerID takes at least 8 bytes: 31 of the shortest fill 254 of the 256 bytes.
TEST(LookupWritersTest, ThirtyOnePeersFitAMultiPeerLookupAndThirtyTwoDoNot)
{
    // The log has to be captured before the first writer runs, since the counts below cover
    // everything written to it from here on.
    CapturedLog log("Network");
    const std::vector<PeerID> fit(31, PeerID("a@b"));
    const RawDataPtr many = CoreLookupProtocol::createLookupManyMsg(fit);
    ASSERT_TRUE(many);
    const std::string bytes = bytesOf(many);
    // Byte 5, the first after the frame, is the number of peers.
    EXPECT_EQ(31, bytes[5]);
    // Each "a@b" takes 4 + 3 + 1 = 8 bytes and the list starts at byte 6, so the 31st peer is at 6
    // + 30 * 8 = 246 and ends at 253.
    EXPECT_EQ(fromHex("04 00 00 00") + "a@b" + '\0', bytes.substr(6 + 30 * 8, 8));
    EXPECT_EQ(std::string(2, '\0'), bytes.substr(254));
    EXPECT_EQ(0, errorsSaying(log, "Bad Write into Data"));

    // 32 peers would need 6 + 32 * 8 = 262 bytes. The writer returns an empty pointer and not a
    // shortened list.
    EXPECT_FALSE(CoreLookupProtocol::createLookupManyMsg(std::vector<PeerID>(32, PeerID("a@b"))));
    EXPECT_EQ(1, errorsSaying(log, "Bad Write into Data"));

    // An empty list has nothing to send and says nothing.
    EXPECT_FALSE(CoreLookupProtocol::createLookupManyMsg({}));
    // The one line is still that of the 32 peers, so neither the full list nor the empty one
    // logged anything.
    EXPECT_EQ(1u, log.lines().size());
}

TEST(LookupWritersTest, AFieldWithoutRoomFailsTheWholeDatagramWithOneLine)
{
    CapturedLog log("Network");
    // At 262 characters this PeerID is longer than a whole datagram.
    const PeerID longPeer(std::string(250, 'u') + "@example.org");
    EXPECT_FALSE(CoreLookupProtocol::createLookupMsg(longPeer));
    // Each of these PeerIDs would fit alone: 122 characters take 127 bytes. The first ends at 5 +
    // 127 = 132, and the second would end at 259, past the 256.
    EXPECT_FALSE(CoreLookupProtocol::createPing(PeerID(std::string(120, 'u') + "@x"),
                                                PeerID(std::string(120, 'v') + "@x")));
    // The exact limit: 5 + 4 + 246 + 1 = 256 bytes fit, and one more character makes 257.
    EXPECT_FALSE(DirectoryLookupProtocol::createSetAuthToken(std::string(247, 't')));
    EXPECT_TRUE(DirectoryLookupProtocol::createSetAuthToken(std::string(246, 't')));
    // The directory server's writer of the multi-peer answer refuses an empty list.
    EXPECT_FALSE(DirectoryLookupProtocol::createLookupManyResp({}));
    // One line each for the look-up, the ping, the long token and the empty answer list. The
    // client's createLookupManyMsg, by contrast, refuses an empty list silently.
    EXPECT_EQ(4, errorsSaying(log, "Bad Write into Data"));
    EXPECT_EQ(4u, log.lines().size());
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
