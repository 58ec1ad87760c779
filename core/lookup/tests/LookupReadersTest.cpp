// The client's readers on received datagrams: the conditional fields, short and malformed
// input.
#include "CoreLookupProtocol.h"
#include "LookupTestSupport.h"

#include "support/CapturedLog.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace Orvane {
namespace Test {
namespace {

using Core::CoreLookupProtocol;
using Data::PeerID;
using Data::RawDataPtr;

// Pieces of datagrams, written out by hand.
std::string frame(int opcode) { return fromHex("ED FE ED FE") + static_cast<char>(opcode); }
std::string text(const std::string& value)
{
    const std::size_t n = value.size() + 1;
    // The braces make a string of exactly four characters; a plain literal would end at its first
    // NUL.
    return std::string{static_cast<char>(n), '\0', '\0', '\0'} + value + '\0';
}
std::string byte(int value) { return std::string(1, static_cast<char>(value)); }
// The family byte, four address bytes, then the port with its high byte first: 27 11 is 39 * 256 +
// 17 = 10001.
const std::string kHome = fromHex("00 C0 A8 01 0A 27 11");    // 192.168.1.10:10001
const std::string kPublic = fromHex("00 CB 00 71 07 5F 91");  // 203.0.113.7:24465
// The bytes of kHome except for the family, so a failed read can only come from the 02.
const std::string kFamily2 = fromHex("02 C0 A8 01 0A 27 11");

std::string show(const Poco::Net::SocketAddress& address) { return address.toString(); }

// What each reader made of a datagram, as one line: its answer, then its out-values.
std::string updateResp(const RawDataPtr& d)
{
    Poco::UInt8 status = 99;
    Poco::Net::SocketAddress address;
    const bool ok = CoreLookupProtocol::readUpdateResp(d, status, address);
    std::ostringstream out;
    // The cast is needed because a stream prints a UInt8 as a character, not as a number.
    out << ok << " " << int(status) << " " << show(address);
    return out.str();
}

// An untouched PeerID prints as "@", and so does one read from text that does not parse. The
// leading 1 or 0 tells the two apart.
std::string lookupResp(const RawDataPtr& d)
{
    Poco::UInt8 status = 99;
    PeerID peer;
    Poco::Net::SocketAddress address;
    const bool ok = CoreLookupProtocol::readLookupResp(d, status, peer, address);
    std::ostringstream out;
    out << ok << " " << int(status) << " " << peer.toString() << " " << show(address);
    return out.str();
}

std::string fwdPingResp(const RawDataPtr& d)
{
    Poco::UInt8 status = 99, relay = 99, https = 99;
    PeerID peer;
    Poco::Net::SocketAddress pub, priv, relayAddress;
    // Starts at 0, unlike the 99 of the byte fields, so a 0 at the end of the line may mean either
    // unread or read as zero.
    Poco::UInt32 port = 0;
    const bool ok = CoreLookupProtocol::readFwdPingResp(d, status, peer, pub, priv, relay,
                                                        relayAddress, https, port);
    std::ostringstream out;
    out << ok << " " << int(status) << " " << peer.toString() << " " << show(pub) << " "
        << show(priv) << " " << int(relay) << " " << show(relayAddress) << " " << int(https) << " "
        << port;
    return out.str();
}

std::string peerVerifyResp(const RawDataPtr& d)
{
    PeerID peer, requester;
    Poco::UInt8 status = 99;
    // The readers are expected to empty both texts even when they are not sent or cannot be read;
    // one left alone would show as [old].
    std::string seed = "old", answer = "old";
    const bool ok =
        CoreLookupProtocol::readPeerVerifyResp(d, peer, requester, status, seed, answer);
    std::ostringstream out;
    out << ok << " " << peer.toString() << " " << requester.toString() << " " << int(status) << " ["
        << seed << "] [" << answer << "]";
    return out.str();
}

std::string lookupManyResp(const RawDataPtr& d)
{
    std::vector<Core::PeerLookupStatus> peers;
    const bool ok = CoreLookupProtocol::readLookupManyResp(d, peers);
    std::ostringstream out;
    out << ok;
    for (const Core::PeerLookupStatus& entry : peers)
        out << " " << entry.peer.toString() << "=" << int(entry.status);
    return out.str();
}

std::string setAuthToken(const RawDataPtr& d)
{
    // Not empty at the start, so the row with a zero count proves that an empty token is really
    // stored.
    std::string token = "old";
    const bool ok = CoreLookupProtocol::readSetAuthToken(d, token);
    std::ostringstream out;
    out << ok << " [" << token << "]";
    return out.str();
}

// Runs each reader over handmade bytes and compares its whole outcome as one line of text, then
// checks the log. A new row needs a reader from above, the bytes and the expected line.
TEST(LookupReadersTest, ReadTheFieldsTheStatusAsksForAndFailOnWhatCannotBeRead)
{
    // badRead goes with an expected line that starts with 0: a reader that answers false has
    // logged one line, and one that answers true has logged none.
    struct Case {
        const char* name;
        std::function<std::string(const RawDataPtr&)> reader;
        std::string bytes;
        std::string expected;
        bool badRead;
    };
    // Rows that end with it show that bytes after the last field do no harm. Rows without it stop
    // right at their last field, so a reader that asked for one field too many would fail there.
    const std::string zeros(200, '\0');  // the padding of a 256-byte datagram
    const std::vector<Case> cases = {
        {"update accepted", updateResp, frame(2) + byte(1) + kPublic + zeros,
         "1 1 203.0.113.7:24465", false},
        {"update refused: status alone", updateResp, frame(2) + byte(0), "1 0 0.0.0.0:0", false},
        {"update refused: status 2", updateResp, frame(2) + byte(2) + kPublic, "1 2 0.0.0.0:0",
         false},
        {"update accepted without its address", updateResp, frame(2) + byte(1) + fromHex("00 C0"),
         "0 1 0.0.0.0:0", true},
        {"shorter than the frame", updateResp, fromHex("ED FE ED"), "0 99 0.0.0.0:0", true},
        {"eye catcher and opcode are not judged", updateResp,
         fromHex("00 00 00 00 09") + byte(1) + kHome, "1 1 192.168.1.10:10001", false},

        {"peer offline: no address", lookupResp, frame(4) + byte(0) + text("ab@c.de"),
         "1 0 ab@c.de 0.0.0.0:0", false},
        {"peer online", lookupResp, frame(4) + byte(1) + text("ab@c.de") + kPublic + zeros,
         "1 1 ab@c.de 203.0.113.7:24465", false},
        {"address of family 2", lookupResp, frame(4) + byte(1) + text("ab@c.de") + kFamily2,
         "0 1 ab@c.de 0.0.0.0:0", true},
        {"text without a peer id form", lookupResp, frame(4) + byte(0) + text("no-at-sign"),
         "1 0 @ 0.0.0.0:0", false},
        {"text longer than the datagram", lookupResp,
         frame(4) + byte(0) + fromHex("FF 00 00 00") + "ab@c.de", "0 0 @ 0.0.0.0:0", true},

        {"target offline: status and peer", fwdPingResp, frame(6) + byte(0) + text("ab@c.de"),
         "1 0 ab@c.de 0.0.0.0:0 0.0.0.0:0 99 0.0.0.0:0 99 0", false},
        {"target online, long form", fwdPingResp,
         frame(6) + byte(1) + text("ab@c.de") + kPublic + kHome + byte(1) + kPublic + byte(1) +
             fromHex("11 27 00 00") + zeros,
         "1 1 ab@c.de 203.0.113.7:24465 192.168.1.10:10001 1 203.0.113.7:24465 1 10001", false},
        {"target online, short form", fwdPingResp,
         frame(6) + byte(1) + text("ab@c.de") + kPublic + kHome,
         "0 1 ab@c.de 203.0.113.7:24465 192.168.1.10:10001 99 0.0.0.0:0 99 0", true},

        {"no seed for status 0", peerVerifyResp,
         frame(15) + text("ab@c.de") + text("me@x.org") + byte(0) + text("seed") + text("ans"),
         "1 ab@c.de me@x.org 0 [] []", false},
        {"seed and answer for status 1", peerVerifyResp,
         frame(15) + text("ab@c.de") + text("me@x.org") + byte(1) + text("2024-01-01") +
             text("f00d") + zeros,
         "1 ab@c.de me@x.org 1 [2024-01-01] [f00d]", false},
        {"answer missing", peerVerifyResp,
         frame(15) + text("ab@c.de") + text("me@x.org") + byte(1) + text("2024-01-01"),
         "0 ab@c.de me@x.org 1 [2024-01-01] []", true},

        {"two entries", lookupManyResp,
         frame(13) + byte(2) + text("ab@c.de") + byte(1) + text("me@x.org") + byte(0) + zeros,
         "1 ab@c.de=1 me@x.org=0", false},
        {"no entries", lookupManyResp, frame(13) + byte(0), "1", false},
        {"last status byte missing", lookupManyResp,
         frame(13) + byte(2) + text("ab@c.de") + byte(1) + text("me@x.org"), "0 ab@c.de=1", true},

        {"token of length 0 reads as empty", setAuthToken, frame(9) + fromHex("00 00 00 00"),
         "1 []", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and before the reader runs, so that the lines counted below
        // belong to this row alone.
        CapturedLog log("Network");
        EXPECT_EQ(c.expected, c.reader(received(c.bytes)));
        const std::vector<CapturedLog::Line> lines = log.lines();
        // One line is expected however many reads fail: three bytes already break the eye catcher,
        // and the opcode and status reads after it fail silently. This must be an ASSERT, since
        // lines[0] does not exist when nothing was logged; it also ends the test, leaving later
        // rows unrun.
        ASSERT_EQ(c.badRead ? 1u : 0u, lines.size());
        if (c.badRead) {
            EXPECT_EQ("Bad Read from Data", lines[0].text);
            EXPECT_EQ(Poco::Message::PRIO_ERROR, lines[0].priority);
        }
    }
}

// The receive loop catches what leaves the reader and drops the datagram.
TEST(LookupReadersTest, ATextWithoutItsClosingNulLeavesTheReaderAsAnAssertion)
{
    // The count of 8 is fully covered by the eight characters, so this is no short read: the last
    // counted byte is "x" where the NUL belongs.
    const std::string bytes = frame(4) + byte(0) + fromHex("08 00 00 00") + "ab@c.dex";
    EXPECT_THROW(lookupResp(received(bytes)), Poco::AssertionViolationException);
}

TEST(LookupReadersTest, AReaderStartsFromTheFirstByteWhereverTheCursorStood)
{
    const RawDataPtr datagram = received(frame(2) + byte(1) + kHome);
    // Five bytes are the eye catcher and the opcode. A reader that went on from there would take
    // 01 00 C0 A8 as the eye catcher, 01 as the opcode and 0A as the status.
    unsigned char skipped[5];
    ASSERT_TRUE(datagram->readData(skipped, sizeof skipped));
    EXPECT_EQ("1 1 192.168.1.10:10001", updateResp(datagram));
    // The first pass left the cursor at the end of the 13 bytes, so the same answer again shows
    // that each reader rewinds for itself.
    EXPECT_EQ("1 1 192.168.1.10:10001", updateResp(datagram));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
