// The stand-in directory's answers, decided without a socket.

#include "common/Secrets.h"
#include "directory/DirectoryPacket.h"
#include "directory/DirectoryState.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Orvane::Services;
using Poco::Net::SocketAddress;

namespace {

// Both differ from the private address inside the updates, so a test can tell an address taken
// from the datagram's source from one read out of its contents.
const SocketAddress kNorthFrom("127.0.0.1:40001");
const SocketAddress kSouthFrom("127.0.0.1:40002");

// Builds an update as a device would send it. Private address, relay address and port are the same
// for each peer; only the name, the token and the relay flag vary.
std::vector<unsigned char> signedUpdate(const std::string& peer, const std::string& token,
                                        std::uint8_t relay = 0)
{
    PacketWriter out(kDirUpdate);
    out.text(peer)
        .address(SocketAddress("192.168.1.10:10002"))
        .i64(packetTimeNow())
        .u8(relay)
        .address(SocketAddress("10.9.8.7:443"))
        .u8(1)
        .u32(10001)
        .u8(1)
        .signature(token);
    return out.bytes();
}

std::vector<unsigned char> signedEndUpdate(const std::string& peer, const std::string& token)
{
    PacketWriter out(kDirEndUpdate);
    out.text(peer).i64(packetTimeNow()).signature(token);
    return out.bytes();
}

// Feeds datagrams straight into DirectoryState and examines the replies it returns, with no socket
// or process involved. Tests change `script` between calls to inject faults, and read `line` for
// what the last datagram was logged as.
class DirectoryStateTest : public ::testing::Test {
protected:
    std::vector<DirectoryReply> send(const std::vector<unsigned char>& datagram,
                                     const SocketAddress& from = kNorthFrom)
    {
        return state.handle(datagram.data(), datagram.size(), from, script, line);
    }

    /// The one reply's reader, past its header, which must carry `opcode`; valid until the
    /// next call.
    PacketReader replyOf(std::vector<DirectoryReply> replies, std::uint8_t opcode)
    {
        EXPECT_EQ(1u, replies.size());
        // EXPECT_EQ does not leave the function, and ASSERT_EQ cannot be used in one that returns
        // a value, so the empty case needs its own exit. The reader over no bytes then makes the
        // caller's reads fail instead of touching kept[0].
        if (replies.empty()) return PacketReader(nullptr, 0);
        // The reader points into the reply's bytes, which would die with the parameter, so they
        // are moved to a member first.
        kept = std::move(replies);
        PacketReader in(kept[0].bytes.data(), kept[0].bytes.size());
        std::uint8_t read = 0;
        EXPECT_TRUE(in.header(read));
        EXPECT_EQ(opcode, read);
        return in;
    }

    /// Registers north and south with their tokens.
    void registerBoth()
    {
        send(signedUpdate("north@127.0.0.1:4000", "north-token"), kNorthFrom);
        // The account is "south", yet the peer is written "South~2": the token is found only if
        // the directory ignores case and drops the "~2" before asking for it. The relay flag of 1
        // sets south apart from north.
        send(signedUpdate("South~2@127.0.0.1:4000", "south-token", 1), kSouthFrom);
    }

    std::map<std::string, std::string> tokens = {{"north", "north-token"},
                                                 {"south", "south-token"}};
    // Looks the token up at the time of the call. An empty text stands for "no such account", so
    // the directory must not take it for a token that can be matched.
    DirectoryState state{[this](const std::string& id) {
        const auto found = tokens.find(id);
        return found == tokens.end() ? std::string() : found->second;
    }};
    DirectoryScript script;
    std::string line;
    std::vector<DirectoryReply> kept;  // the reply replyOf reads
};

}  // namespace

TEST(DirectoryPacketTest, FieldEncodings)
{
    PacketWriter out(kDirLookup);
    out.address(SocketAddress("192.168.1.10:10001")).address(SocketAddress()).text("abc");
    // After the 5 header bytes, an address is 7 bytes: family 0, four for the host, then the port
    // with its high byte first (10001 is 0x27 0x11). An empty address is 7 zeros. A text has a
    // 4-byte length, low byte first, that counts the closing NUL, so "abc" has length 4. Together
    // that makes 5 + 7 + 7 + 8 = 27 bytes.
    const std::vector<unsigned char> expected = {0xED, 0xFE, 0xED, 0xFE, 3, 0x00, 0xC0, 0xA8, 0x01,
                                                 0x0A, 0x27, 0x11, 0,    0, 0,    0,    0,    0,
                                                 0,    4,    0,    0,    0, 'a',  'b',  'c',  0};
    // Must be an ASSERT: the comparisons below step 27 bytes into the datagram and would run past
    // a shorter one.
    ASSERT_EQ(kDirDatagramSize, out.bytes().size());
    EXPECT_EQ(expected, std::vector<unsigned char>(out.bytes().begin(),
                                                   out.bytes().begin() + expected.size()));
    EXPECT_EQ(std::vector<unsigned char>(kDirDatagramSize - expected.size(), 0),
              std::vector<unsigned char>(out.bytes().begin() + expected.size(), out.bytes().end()));

    PacketWriter full(kDirLookupMany);
    full.text(std::string(245, 'x'));  // 250 bytes of 251 left
    EXPECT_TRUE(full.ok());
    // Only one byte is left and a u32 needs four, so the writer has to report failure through
    // ok().
    full.u32(1);
    EXPECT_FALSE(full.ok());
}

TEST(DirectoryPacketTest, ReaderRefusesWhatRunsPastTheBytes)
{
    // Each case breaks one rule. The wrong eye catcher is followed by a valid empty text, and the
    // address is its full 7 bytes long, so only the first byte or the family can cause the
    // refusal. The huge length, 0xFFFFFFFF, catches a bounds check that overflows when it adds the
    // length to the position.
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"short header", {0xED, 0xFE, 0xED}},
        {"wrong eye catcher", {0xEE, 0xFE, 0xED, 0xFE, 3, 1, 0, 0, 0, 0}},
        {"text past the end", {0xED, 0xFE, 0xED, 0xFE, 3, 9, 0, 0, 0, 'a', 0}},
        {"text without NUL", {0xED, 0xFE, 0xED, 0xFE, 3, 2, 0, 0, 0, 'a', 'b'}},
        {"huge length", {0xED, 0xFE, 0xED, 0xFE, 3, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}},
        {"address family 2", {0xED, 0xFE, 0xED, 0xFE, 2, 2, 1, 2, 3, 4, 0, 80}},
    };
    for (const auto& c : cases) {
        PacketReader in(c.bytes.data(), c.bytes.size());
        std::uint8_t opcode = 0;
        std::string text;
        SocketAddress address;
        // The opcode byte selects what is read after the header: 3 for a text, anything else for
        // an address. Only the last case uses 2.
        const bool read = in.header(opcode) && (opcode == 3 ? in.text(text) : in.address(address));
        EXPECT_FALSE(read) << c.name;
    }
}

TEST_F(DirectoryStateTest, UpdateIsAnsweredWithTheSendersAddressOnlyWithTheAccountsToken)
{
    // The peer is sent as "North" while the account is "north". Case does not matter for finding
    // the token, but the log line keeps the spelling that was sent.
    PacketReader accepted =
        replyOf(send(signedUpdate("North@127.0.0.1:4000", "north-token")), kDirUpdateResp);
    std::uint8_t status = 0;
    SocketAddress address;
    EXPECT_TRUE(accepted.u8(status) && accepted.address(address));
    EXPECT_EQ(1, status);
    EXPECT_EQ(kNorthFrom, address);
    EXPECT_EQ("UPDATE North@127.0.0.1:4000 from 127.0.0.1:40001", line);

    // The second one is signed with an empty token, exactly what the lookup returns for an unknown
    // id. Its signature would therefore match if the directory did not refuse accounts without a
    // token.
    for (const auto& refused : {signedUpdate("north@127.0.0.1:4000", "other-token"),
                                signedUpdate("nobody@127.0.0.1:4000", "")}) {
        PacketReader in = replyOf(send(refused), kDirUpdateResp);
        EXPECT_TRUE(in.u8(status));
        EXPECT_EQ(0, status);
        EXPECT_EQ(0u, line.find("REFUSED UPDATE")) << line;
    }

    // The scripted address replaces the sender's in the reply, and "NORTH" shows that the rule
    // also ignores case.
    script = DirectoryScript::parse("address NORTH 10.0.0.5:7000\n");
    PacketReader scripted =
        replyOf(send(signedUpdate("north@127.0.0.1:4000", "north-token")), kDirUpdateResp);
    EXPECT_TRUE(scripted.u8(status) && scripted.address(address));
    EXPECT_EQ(SocketAddress("10.0.0.5:7000"), address);
}

TEST_F(DirectoryStateTest, ForwardPingAnswersFromTheTargetsLastUpdate)
{
    PacketWriter ask(kDirFwdPing);
    ask.text("south~2@127.0.0.1:4000").text("north@127.0.0.1:4000").address(kNorthFrom);
    // Starts at a value the directory does not send here, so the check for 0 below cannot pass on
    // a status that was never read.
    std::uint8_t status = 9;
    std::string peer;
    {
        PacketReader in = replyOf(send(ask.bytes()), kDirFwdPingResp);
        EXPECT_TRUE(in.u8(status) && in.text(peer));
        EXPECT_EQ(0, status);  // not registered yet
        EXPECT_EQ("south~2@127.0.0.1:4000", peer);
    }

    registerBoth();
    SocketAddress publicAddress, privateAddress, relayAddress;
    std::uint8_t relay = 0, https = 0;
    std::uint32_t port = 0;
    // Now that south has sent an update, the reply carries all its fields. The public address is
    // the source of south's datagram; the private address, relay data, HTTPS flag and port are
    // what south wrote itself.
    PacketReader in = replyOf(send(ask.bytes()), kDirFwdPingResp);
    EXPECT_TRUE(in.u8(status) && in.text(peer) && in.address(publicAddress) &&
                in.address(privateAddress) && in.u8(relay) && in.address(relayAddress) &&
                in.u8(https) && in.u32(port));
    EXPECT_EQ(1, status);
    EXPECT_EQ(kSouthFrom, publicAddress);
    EXPECT_EQ(SocketAddress("192.168.1.10:10002"), privateAddress);
    EXPECT_EQ(1, relay);
    EXPECT_EQ(SocketAddress("10.9.8.7:443"), relayAddress);
    EXPECT_EQ(1, https);
    EXPECT_EQ(10001u, port);
    // The reply goes back to the one who asked, not to the target of the ping.
    EXPECT_EQ(kNorthFrom, send(ask.bytes())[0].to);

    // The short form ends after the private address.
    script = DirectoryScript::parse("short FWDPING\n");
    const std::vector<DirectoryReply> shortForm = send(ask.bytes());
    // Ends the reader right after the private address: 5 header bytes, 4 of text length, 23 for
    // the 22-character peer name and its NUL, two addresses of 7 and one status byte, 47 in all.
    // The remaining bytes up to the fixed datagram size must be zero.
    PacketReader cut(shortForm[0].bytes.data(), 5 + 4 + 23 + 7 + 7 + 1);
    std::uint8_t opcode = 0;
    EXPECT_TRUE(cut.header(opcode) && cut.u8(status) && cut.text(peer) &&
                cut.address(publicAddress) && cut.address(privateAddress));
    EXPECT_EQ(std::vector<unsigned char>(kDirDatagramSize - cut.position(), 0),
              std::vector<unsigned char>(shortForm[0].bytes.begin() + cut.position(),
                                         shortForm[0].bytes.end()));
}

TEST_F(DirectoryStateTest, PeerVerifyGivesAFreshSeedAndTheAnswerOfThePeersToken)
{
    PacketWriter ask(kDirPeerVerify);
    ask.text("south@127.0.0.1:4000").text("north@127.0.0.1:4000");
    std::string seeds[2];
    // Asks the same question twice to show that the seed is made anew for each reply. South has
    // sent no update in this test, so the answer depends on its account's token alone.
    for (std::string& seed : seeds) {
        PacketReader in = replyOf(send(ask.bytes()), kDirPeerVerifyResp);
        std::string peer, requester, answer;
        std::uint8_t status = 0;
        EXPECT_TRUE(in.text(peer) && in.text(requester) && in.u8(status) && in.text(seed) &&
                    in.text(answer));
        EXPECT_EQ("south@127.0.0.1:4000", peer);
        EXPECT_EQ("north@127.0.0.1:4000", requester);
        EXPECT_EQ(1, status);
        EXPECT_EQ(32u, seed.size());
        // The token's hex digest is joined with the seed and hashed again, so the reply proves
        // knowledge of the token without containing it.
        EXPECT_EQ(sha1Hex(sha1Hex("south-token") + seed), answer);
    }
    EXPECT_NE(seeds[0], seeds[1]);

    // The script changes only the requester named in the reply, which lets a client's check of
    // that field be tried.
    script = DirectoryScript::parse("requester mallory@127.0.0.1:4000\n");
    PacketReader other = replyOf(send(ask.bytes()), kDirPeerVerifyResp);
    std::string peer, requester;
    EXPECT_TRUE(other.text(peer) && other.text(requester));
    EXPECT_EQ("mallory@127.0.0.1:4000", requester);

    PacketWriter unknown(kDirPeerVerify);
    unknown.text("nobody@127.0.0.1:4000").text("north@127.0.0.1:4000");
    PacketReader refused = replyOf(send(unknown.bytes()), kDirPeerVerifyResp);
    // Starts at 1 so that the 0 expected below must have come from the reply.
    std::uint8_t status = 1;
    EXPECT_TRUE(refused.text(peer) && refused.text(requester) && refused.u8(status));
    EXPECT_EQ(0, status);
}

TEST_F(DirectoryStateTest, LookupManyFollowsUpdatesAndSignedEndUpdates)
{
    registerBoth();
    PacketWriter ask(kDirLookupMany);
    ask.u8(2).text("north@127.0.0.1:4000").text("south~2@127.0.0.1:4000");
    // Sends the lookup and flattens the reply to "peer:status " pairs in the order asked. Because
    // it sends a datagram of its own, it also overwrites `line`.
    const auto statuses = [&] {
        PacketReader in = replyOf(send(ask.bytes()), kDirLookupManyResp);
        std::uint8_t count = 0;
        std::string result;
        EXPECT_TRUE(in.u8(count));
        for (std::uint8_t i = 0; i < count; ++i) {
            std::string peer;
            std::uint8_t status = 0;
            EXPECT_TRUE(in.text(peer) && in.u8(status));
            result += peer + ":" + std::to_string(status) + " ";
        }
        return result;
    };
    EXPECT_EQ("north@127.0.0.1:4000:1 south~2@127.0.0.1:4000:1 ", statuses());

    // An end update gets no reply whether accepted or refused, so the result shows only in the log
    // line and the next lookup. The line has to be checked before statuses() replaces it.
    EXPECT_TRUE(send(signedEndUpdate("north@127.0.0.1:4000", "wrong")).empty());
    EXPECT_EQ("REFUSED ENDUPDATE north@127.0.0.1:4000 from 127.0.0.1:40001", line);
    EXPECT_EQ("north@127.0.0.1:4000:1 south~2@127.0.0.1:4000:1 ", statuses());
    // With the right token north drops to status 0, while south keeps its registration.
    EXPECT_TRUE(send(signedEndUpdate("north@127.0.0.1:4000", "north-token")).empty());
    EXPECT_EQ("north@127.0.0.1:4000:0 south~2@127.0.0.1:4000:1 ", statuses());
}

TEST_F(DirectoryStateTest, ScriptedFaults)
{
    // Without the registrations a forward ping would give status 0 anyway, and the status0 case
    // would prove nothing.
    registerBoth();
    PacketWriter fwdPing(kDirFwdPing);
    fwdPing.text("south~2@127.0.0.1:4000").text("north@127.0.0.1:4000").address(kNorthFrom);
    PacketWriter lookupMany(kDirLookupMany);
    lookupMany.u8(1).text("south~2@127.0.0.1:4000");
    // The first case is the unscripted baseline. The last one sends a LOOKUPMANY under an
    // otherport rule for FWDPING, to show that a rule applies to its own request type only; its
    // status is left unchecked because byte 5 of that reply is the peer count.
    const struct {
        const char* script;
        std::vector<unsigned char> datagram;
        std::size_t replies;
        bool otherPort;
        int status;  // of the first status field; -1: not checked
    } cases[] = {
        {"", fwdPing.bytes(), 1, false, 1},
        {"silence FWDPING\n", fwdPing.bytes(), 0, false, -1},
        {"silence UPDATE\n", signedUpdate("north@127.0.0.1:4000", "north-token"), 0, false, -1},
        {"status0 FWDPING\n", fwdPing.bytes(), 1, false, 0},
        {"status0 UPDATE\n", signedUpdate("north@127.0.0.1:4000", "north-token"), 1, false, 0},
        {"otherport FWDPING\n", fwdPing.bytes(), 1, true, 1},
        {"otherport FWDPING\nstatus0 LOOKUPMANY", lookupMany.bytes(), 1, false, -1},
    };
    for (const auto& c : cases) {
        script = DirectoryScript::parse(c.script);
        const std::vector<DirectoryReply> replies = send(c.datagram);
        // Stops the test on a wrong count, since replies[0] is used below. Silenced requests
        // rightly have no reply and skip the remaining checks.
        ASSERT_EQ(c.replies, replies.size()) << c.script;
        if (replies.empty()) continue;
        EXPECT_EQ(c.otherPort, replies[0].fromOtherPort) << c.script;
        // A reply marked for the other port changes where it is sent from; its destination is
        // still the asker.
        EXPECT_EQ(kNorthFrom, replies[0].to) << c.script;
        if (c.status >= 0) {
            EXPECT_EQ(c.status, replies[0].bytes[5]) << c.script;
        }
    }
}

TEST_F(DirectoryStateTest, UnreadableAndUnansweredDatagramsAreOnlyLogged)
{
    // The log line shows how far reading got. Without a valid header there is no request name. The
    // update announces a text of 40 bytes and ends, and the lookup promises two peers but holds a
    // single empty one, so both are named as unread. Opcodes the directory does not serve, among
    // them its own reply type, are logged by number.
    const struct {
        std::vector<unsigned char> bytes;
        const char* line;
    } cases[] = {
        {{1, 2, 3}, "UNREAD from 127.0.0.1:40001"},
        {{0xED, 0xFE, 0xED, 0xFE, kDirUpdate, 40, 0, 0, 0}, "UNREAD UPDATE from 127.0.0.1:40001"},
        {{0xED, 0xFE, 0xED, 0xFE, kDirLookupMany, 2, 1, 0, 0, 0, 0},
         "UNREAD LOOKUPMANY from 127.0.0.1:40001"},
        {{0xED, 0xFE, 0xED, 0xFE, kDirSetAuthToken}, "OPCODE 9 from 127.0.0.1:40001"},
        {{0xED, 0xFE, 0xED, 0xFE, kDirUpdateResp, 1}, "OPCODE 2 from 127.0.0.1:40001"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(send(c.bytes).empty()) << c.line;
        EXPECT_EQ(c.line, line);
    }
}
