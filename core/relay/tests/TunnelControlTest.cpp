// The control messages of a tunnel session, as frames.
#include "TunnelControl.h"

#include "orvane/message/Exceptions.h"
#include "orvane/message/PeerID.h"
#include "orvane/util/UUIDUtil.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Orvane {
namespace Test {
namespace {

using Core::TunnelControl;
using Core::tunnel_message;
using Core::tunnel_message_ptr;

/// A frame as it arrives: its header decoded from the bytes, its message rebuilt.
Data::Message received(const tunnel_message_ptr& sent, tunnel_message& frame)
{
    // The copy moves raw bytes only: the 28 header bytes plus the body bytes the sender counted.
    // The receiving frame's body length, channel and operation come from decode_header, so that
    // has to run before read takes the body. A frame reused for a second message gets its fields
    // replaced the same way.
    std::memcpy(frame.data(), sent->data(), sent->length());
    EXPECT_TRUE(frame.decode_header());
    return TunnelControl::read(frame);
}

std::string text(Data::Message& message, const char* field)
{
    // The fields of a control message sit in the one row named by kRow, so the field name is all a
    // test has to give. Boolean fields are read with getBool in the tests instead.
    return message[TunnelControl::kRow][field].getString();
}

TEST(TunnelControlTest, InitNamesThePeerAndTheHostUnderWhichTheRelayPublishesIt)
{
    struct Case {
        std::string peer, host;
    };
    const std::vector<Case> cases = {
        {"alice@example.org", "alice.example.org"},
        {"alice~laptop@example.org", "alice.example.org"},
        {"bob~home@orvane.test:24470", "bob.orvane.test:24470"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        tunnel_message frame;
        Data::Message init = received(
            TunnelControl::frame(TunnelControl::init(Data::PeerID(c.peer)), Poco::UUID::null()),
            frame);
        EXPECT_EQ(tunnel_message::kControl, frame.operation());
        EXPECT_TRUE(frame.channel().isNull());
        EXPECT_EQ("TUNNELCONTROL", init.getFromService());
        EXPECT_EQ("TUNNELCLIENT", init.getToService());
        EXPECT_EQ("INIT", init.getOperation());
        EXPECT_EQ(c.peer, text(init, "PEERID"));
        EXPECT_EQ(c.host, text(init, "HOST"));
        // PEERID keeps the device part that HOST drops. The count pins the row to these two
        // fields, so an added field fails here.
        EXPECT_EQ(2, init[TunnelControl::kRow].getNumFields());
    }
}

TEST(TunnelControlTest, DoVerifyAnswersTheSaltWithTheSha1OfTokenAndSaltAndCarriesTheSignString)
{
    const std::string token = "0f6b1c0e-auth-token", salt = "salt of the relay";
    const std::string signString = Util::generateUUID().toString();
    tunnel_message frame;
    Data::Message doVerify = received(
        TunnelControl::frame(TunnelControl::doVerify(token, salt, signString), Poco::UUID::null()),
        frame);
    EXPECT_EQ("DOVERIFY", doVerify.getOperation());

    // The expected digest comes from an outside tool, so the test does not compare the code with
    // itself. The order counts: token first, then salt, with nothing between them.
    const ToolResult sha1 = runTool("sha1sum", {}, token + salt);
    ASSERT_EQ(0, sha1.exitCode) << sha1.err;
    // sha1sum prints the digest first and a file name after it, so the first 40 characters are the
    // digest. Its digits are lower case, which the AUTH field has to match.
    EXPECT_EQ(sha1.out.substr(0, 40), text(doVerify, "AUTH"));
    EXPECT_EQ(signString, text(doVerify, "SIGNSTRING"));
    // A UUID as text has 32 hex digits and 4 hyphens.
    EXPECT_EQ(36u, signString.size());
}

TEST(TunnelControlTest, TheDevicesRemoveConnectionCarriesItsChannelInTheHeaderAndAsText)
{
    // The channel is given in upper case on purpose: the ID expected below is lower case, so it
    // has to be the UUID's own text form and not the string passed in here.
    const Poco::UUID channel("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    tunnel_message frame;
    Data::Message remove =
        received(TunnelControl::frame(TunnelControl::removeConnection(channel), channel), frame);
    EXPECT_EQ(channel, frame.channel());
    EXPECT_EQ("REMOVECONNECTION", remove.getOperation());
    EXPECT_EQ("6ba7b810-9dad-11d1-80b4-00c04fd430c8", text(remove, "ID"));
}

TEST(TunnelControlTest, TheRelaysMessagesReadBackWithTheirFields)
{
    // One frame serves all the messages of this test. Each call of received overwrites its bytes
    // and decodes them again, so frame.channel() below belongs to the message received last.
    tunnel_message frame;
    Data::Message verify = received(
        TunnelControl::frame(TunnelControl::verify("0123456789"), Poco::UUID::null()), frame);
    EXPECT_EQ("VERIFY", verify.getOperation());
    EXPECT_EQ("0123456789", text(verify, "SALT"));

    Data::Message verified = received(
        TunnelControl::frame(TunnelControl::verified("A1B2", true, std::string("2027-01-01")),
                             Poco::UUID::null()),
        frame);
    EXPECT_EQ("VERIFIED", verified.getOperation());
    EXPECT_EQ("A1B2", text(verified, "SIGNATURE"));
    EXPECT_TRUE(verified[TunnelControl::kRow]["USESSL"].getBool());
    EXPECT_EQ("2027-01-01", text(verified, "EXPIRY"));
    // Without the optional expiry the field is left out altogether; it is not sent empty.
    Data::Message noExpiry = received(
        TunnelControl::frame(TunnelControl::verified("A1B2", false), Poco::UUID::null()), frame);
    EXPECT_FALSE(noExpiry[TunnelControl::kRow].hasField("EXPIRY"));
    EXPECT_FALSE(noExpiry[TunnelControl::kRow]["USESSL"].getBool());

    Data::Message failed = received(
        TunnelControl::frame(TunnelControl::failed("Subscription ended", false, std::string("x")),
                             Poco::UUID::null()),
        frame);
    EXPECT_EQ("FAILED", failed.getOperation());
    EXPECT_EQ("Subscription ended", text(failed, "MESSAGE"));
    EXPECT_FALSE(failed[TunnelControl::kRow]["RETRY"].getBool());
    EXPECT_EQ("x", text(failed, "EXPIRY"));

    // These two messages are tied to their connection by the channel in the frame header, so the
    // checks read the frame as well as the message.
    const Poco::UUID channel = Util::generateUUID();
    Data::Message start =
        received(TunnelControl::frame(TunnelControl::startConnection(), channel), frame);
    EXPECT_EQ("STARTCONNECTION", start.getOperation());
    EXPECT_EQ(channel, frame.channel());
    Data::Message removed =
        received(TunnelControl::frame(TunnelControl::relayRemoveConnection(), channel), frame);
    EXPECT_EQ("REMOVECONNECTION", removed.getOperation());
    EXPECT_EQ(channel, frame.channel());
}

TEST(TunnelControlTest, AControlMessageMustFitOneFrame)
{
    Data::Message message = TunnelControl::make("VERIFIED");
    // The 19900 characters stay under the limit by themselves; what the message adds around them
    // takes it over 20000. The assertion below stops the test if that overhead ever becomes too
    // small.
    message[TunnelControl::kRow]["EXPIRY"] = std::string(19900, 'e');
    const Poco::UInt64 length = message.messageLength();
    ASSERT_GT(length, 20000u);
    // set_body_length cuts a length down to 20000 without failing, so an oversized message has to
    // be refused before that, or the peer would get a truncated body.
    EXPECT_THROW(TunnelControl::frame(message, Poco::UUID::null()),
                 Data::MessageSerializationFailed);

    // Trimmed to exactly 20000 bytes it fits.
    message[TunnelControl::kRow]["EXPIRY"] =
        std::string(19900 - static_cast<std::size_t>(length - 20000), 'e');
    // The trimming takes off exactly the excess: a length of 20150 would leave 19900 - 150 = 19750
    // characters. This holds as long as one character less makes the message one byte shorter,
    // which is checked here.
    ASSERT_EQ(20000u, message.messageLength());
    const tunnel_message_ptr frame = TunnelControl::frame(message, Poco::UUID::null());
    EXPECT_EQ(20000u, frame->body_length());
    EXPECT_EQ(message[TunnelControl::kRow]["EXPIRY"].getString(),
              TunnelControl::read(*frame)[TunnelControl::kRow]["EXPIRY"].getString());
}

TEST(TunnelControlTest, ABodyThatIsNoMessageDoesNotRebuild)
{
    tunnel_message frame;
    const std::string junk = "not a flattened message at all";
    std::memcpy(frame.body(), junk.data(), junk.size());
    // No header is encoded or decoded in this test: read works from the body bytes and the body
    // length set on the frame.
    frame.set_body_length(junk.size());
    EXPECT_THROW(TunnelControl::read(frame), Data::MessageSerializationFailed);
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
