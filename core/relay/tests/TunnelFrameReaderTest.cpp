// Cutting a tunnel's byte stream into frames.
#include "TunnelControl.h"
#include "TunnelFrameReader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Orvane {
namespace Test {
namespace {

using Core::tunnel_message;
using Core::tunnel_message_ptr;

// A fixed channel that is not null, so a data frame can be told from a heartbeat, whose channel is
// null.
const Poco::UUID kChannel("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");

// Takes the bytes as they stand, header first, then the counted body. The header has to be encoded
// beforehand.
std::string bytesOf(const tunnel_message& frame)
{
    return std::string(reinterpret_cast<const char*>(frame.data()), frame.length());
}

// Builds a whole frame for any operation number, including ones the protocol does not know. The
// body must not exceed 20000 bytes: it is copied before set_body_length, which limits the length
// but not the copy.
std::string dataFrame(Poco::Int32 operation, const std::string& body)
{
    tunnel_message frame;
    std::memcpy(frame.body(), body.data(), body.size());
    frame.set_body_length(body.size());
    frame.set_channel(kChannel);
    frame.set_operation(operation);
    // Comes last because it writes the length, channel and operation set above into the header
    // bytes.
    frame.encode_header();
    return bytesOf(frame);
}

std::string bodyOf(const tunnel_message& frame)
{
    return std::string(reinterpret_cast<const char*>(frame.body()), frame.body_length());
}

/// The frames a reader hands on when given `stream` in pieces of `piece` bytes.
std::vector<tunnel_message_ptr> readInPieces(const std::string& stream, std::size_t piece,
                                             bool& readable)
{
    // One reader takes all the pieces, since it has to carry a half-read header or body from one
    // feed to the next.
    Core::TunnelFrameReader reader;
    std::vector<tunnel_message_ptr> frames;
    const auto keep = [&](const tunnel_message_ptr& frame) { frames.push_back(frame); };
    readable = true;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::string part = stream.substr(at, piece);
        // feed stands left of && so that it is still called after an earlier failure. A reader
        // that has given up thus gets the rest of the stream too, and a frame it handed on then
        // would show up in the result; readable itself stays false.
        readable =
            reader.feed(reinterpret_cast<const unsigned char*>(part.data()), part.size(), keep) &&
            readable;
    }
    // Only a readable stream has to end on a frame boundary; a rejected one may stop anywhere.
    EXPECT_TRUE(!readable || reader.atFrameStart());
    return frames;
}

TEST(TunnelFrameReaderTest, AFrameOfAnUnknownOperationIsReadWholeAndTheNextOneNormally)
{
    // Five frames, of which operations 3 and -7 are unknown. The second unknown one has the
    // largest body allowed, so the frame after it is found only if all 20000 bytes are skipped.
    const std::string stream = dataFrame(3, "skipped body") +
                               bytesOf(*Core::TunnelControl::heartbeat()) +
                               dataFrame(tunnel_message::kChannelData, "GET / HTTP/1.1\r\n") +
                               dataFrame(-7, std::string(20000, 'x')) +
                               bytesOf(*Core::TunnelControl::frame(
                                   Core::TunnelControl::verify("0123456789"), Poco::UUID::null()));
    // The sizes put the cuts in different places: the whole stream in one feed, a cut after every
    // byte, a first piece one byte short of the 28-byte header, and pieces that split the
    // 20000-byte body several times.
    for (std::size_t piece : {stream.size(), std::size_t(1), std::size_t(27), std::size_t(4096)}) {
        SCOPED_TRACE(piece);
        bool readable = false;
        const std::vector<tunnel_message_ptr> frames = readInPieces(stream, piece, readable);
        EXPECT_TRUE(readable);
        ASSERT_EQ(3u, frames.size());
        EXPECT_EQ(tunnel_message::kHeartbeat, frames[0]->operation());
        EXPECT_EQ(0u, frames[0]->body_length());
        EXPECT_TRUE(frames[0]->channel().isNull());
        EXPECT_EQ(tunnel_message::kChannelData, frames[1]->operation());
        EXPECT_EQ(kChannel, frames[1]->channel());
        EXPECT_EQ("GET / HTTP/1.1\r\n", bodyOf(*frames[1]));
        EXPECT_EQ(tunnel_message::kControl, frames[2]->operation());
        const Data::Message verify = Core::TunnelControl::read(*frames[2]);
        EXPECT_EQ("VERIFY", verify.getOperation());
    }
}

TEST(TunnelFrameReaderTest, AHeaderAnnouncingMoreThan20000BytesEndsTheStream)
{
    std::string tooLong = dataFrame(tunnel_message::kChannelData, "abc");
    // The length is little-endian: 21 4E is 0x4E21, or 20001, one more than allowed. Only the
    // length bytes are replaced; the frame still has its three body bytes.
    tooLong.replace(0, 8, fromHex("214E000000000000"));
    const std::string stream = bytesOf(*Core::TunnelControl::heartbeat()) + tooLong +
                               bytesOf(*Core::TunnelControl::heartbeat());
    // In one piece, the same feed has to hand on the first heartbeat and report the failure. Byte
    // by byte, the rest arrives in later feeds, and the last heartbeat must still not come out.
    for (std::size_t piece : {stream.size(), std::size_t(1)}) {
        SCOPED_TRACE(piece);
        bool readable = true;
        const std::vector<tunnel_message_ptr> frames = readInPieces(stream, piece, readable);
        EXPECT_FALSE(readable);
        ASSERT_EQ(1u, frames.size());  // the heartbeat before it only
    }
}

TEST(TunnelFrameReaderTest, AStreamCutInsideAFrameIsNotAtAFrameStart)
{
    const std::string frame = dataFrame(tunnel_message::kChannelData, "body");
    Core::TunnelFrameReader reader;
    std::vector<tunnel_message_ptr> frames;
    const auto keep = [&](const tunnel_message_ptr& frame) { frames.push_back(frame); };
    EXPECT_TRUE(reader.atFrameStart());
    // 30 bytes are the 28-byte header and "bo". A frame cut short is no error for feed, which
    // returns true; whoever sees the stream end has to ask atFrameStart to learn that a frame was
    // incomplete.
    ASSERT_TRUE(reader.feed(reinterpret_cast<const unsigned char*>(frame.data()), 30, keep));
    EXPECT_FALSE(reader.atFrameStart());
    EXPECT_TRUE(frames.empty());
    ASSERT_TRUE(reader.feed(reinterpret_cast<const unsigned char*>(frame.data()) + 30,
                            frame.size() - 30, keep));
    EXPECT_TRUE(reader.atFrameStart());
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ("body", bodyOf(*frames[0]));
}

// A handler that keeps no frame lets the reader read every frame into one buffer: a stream of
// small frames costs one frame's memory, not one per frame.
TEST(TunnelFrameReaderTest, AFrameTheHandlerDoesNotKeepTakesTheNextOne)
{
    const std::string stream = bytesOf(*Core::TunnelControl::heartbeat()) +
                               dataFrame(tunnel_message::kChannelData, "first") +
                               dataFrame(tunnel_message::kChannelData, "second");
    Core::TunnelFrameReader reader;
    // The addresses are only compared, never followed, as a buffer may already hold a later frame.
    std::vector<const tunnel_message*> seen;
    std::vector<std::string> bodies;
    tunnel_message_ptr kept;
    ASSERT_TRUE(reader.feed(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(),
                            [&](const tunnel_message_ptr& frame) {
        seen.push_back(frame.get());
        // The body is copied inside the handler because the next frame may be read into the same
        // buffer.
        bodies.push_back(bodyOf(*frame));
        if (bodies.back() == "first") kept = frame;
    }));
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(seen[0], seen[1]);  // the heartbeat was not kept
    // kept still holds the frame at seen[1], so its memory cannot have been given out again and a
    // different address proves a new buffer.
    EXPECT_NE(seen[1], seen[2]);  // the first data frame was
    EXPECT_EQ((std::vector<std::string>{"", "first", "second"}), bodies);
    EXPECT_EQ("first", bodyOf(*kept));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
