// The relay frame's 28-byte header.
#include "TunnelControl.h"
#include "tunnel_message.h"

#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace Orvane {
namespace Test {
namespace {

using Core::tunnel_message;

// Takes the header bytes from the start of the frame, whatever the body length says.
std::string headerOf(const tunnel_message& frame)
{
    return std::string(reinterpret_cast<const char*>(frame.data()), tunnel_message::header_length);
}

// Writes raw header bytes into the frame. Its decoded fields do not follow until decode_header is
// called. The hex strings passed here may contain blanks between the header's parts.
void setHeader(tunnel_message& frame, const std::string& hex)
{
    const std::string bytes = fromHex(hex);
    ASSERT_EQ(tunnel_message::header_length, bytes.size());
    std::memcpy(frame.data(), bytes.data(), bytes.size());
}

TEST(TunnelMessageTest, AHeartbeatIsTwentyEightBytesOfLengthZeroNullChannelAndOperationTwo)
{
    const Core::tunnel_message_ptr heartbeat = Core::TunnelControl::heartbeat();
    EXPECT_EQ(28u, heartbeat->length());
    // The layout is 8 bytes of length, 16 of channel and 4 of operation, 28 in all. The numbers
    // are little-endian, so operation 2 starts with its low byte.
    EXPECT_EQ(fromHex("0000000000000000 00000000000000000000000000000000 02000000"),
              headerOf(*heartbeat));
}

TEST(TunnelMessageTest, TheChannelBytesAreTheUuidTextWithoutItsHyphens)
{
    const Poco::UUID channel("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    tunnel_message frame;
    frame.set_body_length(1234);
    frame.set_channel(channel);
    frame.set_operation(tunnel_message::kChannelData);
    frame.encode_header();
    const std::string header = headerOf(frame);
    // 1234 is 0x04D2, sent low byte first as D2 04.
    EXPECT_EQ(fromHex("D204000000000000"), header.substr(0, 8));
    // The channel keeps the order of its text: the first group 6ba7b810 goes out as 6B A7 B8 10,
    // with no byte swapping inside a group.
    EXPECT_EQ(Poco::toUpper(Poco::replace(channel.toString(), "-", "")),
              toHex(header.substr(8, 16)));
    EXPECT_EQ(fromHex("00000000"), header.substr(24, 4));
    EXPECT_EQ(1262u, frame.length());

    tunnel_message read;
    // Copying the header alone is enough, since decoding does not look at the body.
    std::memcpy(read.data(), frame.data(), tunnel_message::header_length);
    ASSERT_TRUE(read.decode_header());
    EXPECT_EQ(1234u, read.body_length());
    EXPECT_EQ(channel, read.channel());
    EXPECT_EQ(tunnel_message::kChannelData, read.operation());
}

TEST(TunnelMessageTest, AHeaderIsReadableUpTo20000BodyBytesInItsLow32LengthBits)
{
    struct Case {
        const char* name;
        const char* length;  // the first 8 header bytes
        bool readable;
        Poco::UInt32 bodyLength;
    };
    // The first four length bytes count and the upper four are ignored: 0700000001000000 would be
    // 4294967303 as a 64-bit number but reads as 7. The limit still applies to the low part, so
    // 20001 there is refused whatever the upper bits are.
    const std::vector<Case> cases = {
        {"empty", "0000000000000000", true, 0},
        {"20000", "204E000000000000", true, 20000},
        {"20001", "214E000000000000", false, 0},
        {"4 GiB - 1", "FFFFFFFF00000000", false, 0},
        {"upper bits set, low 20000", "204E0000FFFFFFFF", true, 20000},
        {"upper bits set, low 7", "0700000001000000", true, 7},
        {"upper bits set, low 20001", "214E000001000000", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tunnel_message frame;
        // A stale length is planted so that a rejected header has to reset it to 0; a frame that
        // kept 99 would fail.
        frame.set_body_length(99);
        // FDFFFFFF is -3 as a little-endian signed number. Decoding accepts such an unknown
        // operation; skipping its frame is left to the frame reader.
        setHeader(frame, std::string(c.length) + "6ba7b8109dad11d180b400c04fd430c8 FDFFFFFF");
        EXPECT_EQ(c.readable, frame.decode_header());
        EXPECT_EQ(c.bodyLength, frame.body_length());
        // A rejected header leaves channel and operation unread.
        EXPECT_EQ(c.readable ? -3 : tunnel_message::kUnset, frame.operation());
        EXPECT_EQ(c.readable, !frame.channel().isNull());
    }
}

TEST(TunnelMessageTest, ABodyLengthAbove20000IsClampedTo20000)
{
    // 65536 has its low 16 bits zero and 1 << 32 its low 32 bits, so narrowing before the
    // comparison would give 0 instead of 20000. The shift needs a 64-bit std::size_t.
    const std::vector<std::size_t> lengths = {
        20001, 65536, std::numeric_limits<Poco::UInt32>::max(), std::size_t(1) << 32,
        std::numeric_limits<std::size_t>::max()};
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        tunnel_message frame;
        frame.set_body_length(length);
        EXPECT_EQ(20000u, frame.body_length());
        EXPECT_EQ(20028u, frame.length());
    }
    tunnel_message frame;
    frame.set_body_length(20000);
    EXPECT_EQ(20000u, frame.body_length());
}

TEST(TunnelMessageTest, AFrameWhoseOperationWasNeverSetIsNeverEncoded)
{
    tunnel_message frame;
    frame.set_body_length(5);
    try {
        frame.encode_header();
        FAIL() << "encoded";
    } catch (const Poco::AssertionViolationException& e) {
        // The message carries the text of the failed condition, which ties the exception to the
        // missing operation and not to some other assertion.
        EXPECT_NE(std::string::npos, e.message().find("m_operation != -1")) << e.message();
    }
    // The operation bytes were not written.
    EXPECT_EQ(std::string(4, '\0'), headerOf(frame).substr(24, 4));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
