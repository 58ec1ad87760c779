// The directory of orvane-services over UDP, on the port number of its HTTPS server.

#include "directory/DirectoryPacket.h"
#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"
#include "support/XmlLint.h"

#include <Poco/Net/DatagramSocket.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane::Services;
using Orvane::Test::ServicesProcess;
using Poco::Net::SocketAddress;

namespace {

// Runs against a real services process: accounts are created over HTTPS with curl, then signed
// datagrams go out from one UDP socket, whose address the directory sees as the device's.
class DirectoryServiceTest : public ::testing::Test {
protected:
    /// Registers the id with the identity part; its authentication token.
    std::string createAccount(const std::string& id)
    {
        const Orvane::Test::ToolResult r = Orvane::Test::runTool(
            "curl", {"-sS", "--cacert", Orvane::Test::testPKI().caFile,
                     "https://127.0.0.1:" + std::to_string(services.port()) +
                         "/app/domain/createid?id=" + id + "&email=" + id + "%40example.org"});
        EXPECT_EQ("1", Orvane::Test::xmlText(r.out, "/commands/command/result")) << r.out;
        return Orvane::Test::xmlText(r.out, "/commands/command/message");
    }

    std::vector<unsigned char> update(const std::string& peer, const std::string& token)
    {
        // Both addresses are written in the order the directory reads them: first the sender's
        // own, then an empty relay address behind a relay flag of 0. The signature is made with
        // the token, so a wrong token still gives a well-formed datagram.
        PacketWriter out(kDirUpdate);
        out.text(peer)
            .address(socket.address())
            .i64(packetTimeNow())
            .u8(0)
            .address(SocketAddress())
            .u8(0)
            .u32(10001)
            .u8(1)
            .signature(token);
        return out.bytes();
    }

    /// Sends the datagram to the directory; the reply's status byte, or -1 when none came
    /// within two seconds. `from` gets the reply's source.
    int ask(const std::vector<unsigned char>& datagram, SocketAddress& from)
    {
        socket.sendTo(datagram.data(), static_cast<int>(datagram.size()), directory());
        if (!socket.poll(Poco::Timespan(2, 0), Poco::Net::Socket::SELECT_READ)) return -1;
        unsigned char buffer[2048];
        const int size = socket.receiveFrom(buffer, sizeof buffer, from);
        // Bytes 0 to 3 are the eye catcher and byte 4 the opcode, so an update reply has its
        // status at 5. A reply too short to hold one counts as none.
        return size > 5 ? buffer[5] : -1;
    }

    SocketAddress directory() const { return SocketAddress("127.0.0.1", services.port()); }

    ServicesProcess services;
    // Port 0 lets the system choose a free port. The socket is bound at once because update writes
    // its address into the datagram and the log lines are compared with it. It stays unconnected,
    // so a reply from another port still arrives.
    Poco::Net::DatagramSocket socket{SocketAddress("127.0.0.1", 0), false};
};

}  // namespace

TEST_F(DirectoryServiceTest, ChecksUpdatesWithTheTokenTheIdentityPartIssued)
{
    const std::string token = createAccount("north");
    const std::string peer = "north@" + services.hostAndPort();
    SocketAddress from;
    EXPECT_EQ(1, ask(update(peer, token), from));
    EXPECT_EQ(directory(), from);
    // Two ways to fail: a token that differs by one character, and north's valid token used for
    // south, which has no account.
    EXPECT_EQ(0, ask(update(peer, token + "x"), from));
    EXPECT_EQ(0, ask(update("south@" + services.hostAndPort(), token), from));

    const std::string me = socket.address().toString();
    EXPECT_EQ((std::vector<std::string>{
                  "UPDATE " + peer + " from " + me, "REFUSED UPDATE " + peer + " from " + me,
                  "REFUSED UPDATE south@" + services.hostAndPort() + " from " + me}),
              services.newDirectoryRequests());
}

TEST_F(DirectoryServiceTest, ScriptedSilenceAndReplyPort)
{
    const std::string token = createAccount("north");
    const std::string peer = "north@" + services.hostAndPort();
    SocketAddress from;

    services.scriptDirectory("silence UPDATE\n");
    // This step waits out the full two seconds of ask, since silence can only be told by the
    // timeout.
    EXPECT_EQ(-1, ask(update(peer, token), from));

    // Each script replaces the one before: the update is answered again here, so the silence rule
    // is gone, and the empty script below brings back the normal port.
    services.scriptDirectory("otherport UPDATE\n");
    EXPECT_EQ(1, ask(update(peer, token), from));
    EXPECT_EQ("127.0.0.1", from.host().toString());
    EXPECT_NE(services.port(), from.port());

    services.scriptDirectory("");
    EXPECT_EQ(1, ask(update(peer, token), from));
    EXPECT_EQ(directory(), from);
    // Three updates were sent and three lines are expected, so the silenced one is logged too.
    EXPECT_EQ(3u, services.newDirectoryRequests().size());
}
