// The client's packets against the stand-in directory of orvane-services: what the client
// writes, the directory reads and checks, and what it answers, the client reads.

#include "CoreLookupProtocol.h"
#include "LookupTestSupport.h"

#include "orvane/util/Checksum.h"
#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"
#include "support/XmlLint.h"

#include <Poco/Net/DatagramSocket.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane;
using Core::CoreLookupProtocol;
using Poco::Net::SocketAddress;

namespace {

// Holds one services process and one UDP socket for each of two peers. GoogleTest builds a new
// fixture for each test, so accounts and registrations are not carried over through these members.
// The services member is declared first, so it is constructed before the sockets and destroyed
// after them.
class StandInDirectoryTest : public ::testing::Test {
protected:
    /// Registers the id with the identity part; its authentication token.
    std::string createAccount(const std::string& id)
    {
        // The id goes into the URL unescaped, so it must consist of characters that are valid
        // there; %40 is the escaped @ of the e-mail address.
        const Orvane::Test::ToolResult r = Orvane::Test::runTool(
            "curl", {"-sS", "--cacert", Orvane::Test::testPKI().caFile,
                     "https://127.0.0.1:" + std::to_string(services.port()) +
                         "/app/domain/createid?id=" + id + "&email=" + id + "%40example.org"});
        // A refused registration is recorded with the whole reply as its message, but the function
        // goes on and returns whatever message text the reply has.
        EXPECT_EQ("1", Orvane::Test::xmlText(r.out, "/commands/command/result")) << r.out;
        return Orvane::Test::xmlText(r.out, "/commands/command/message");
    }

    // The part after the @ is the host and port of the services process itself, so the peers
    // belong to the domain that this directory serves.
    Data::PeerID peer(const std::string& user) const
    {
        return Data::PeerID(user + "@" + services.hostAndPort());
    }

    /// Sends the datagram from `socket` to the directory; the reply, or an empty pointer
    /// when none came within two seconds.
    Data::RawDataPtr ask(Poco::Net::DatagramSocket& socket, const Data::RawDataPtr& datagram)
    {
        EXPECT_TRUE(datagram);
        // The check above records the failure without stopping, so this return is what keeps an
        // empty pointer from being dereferenced below.
        if (!datagram) return {};
        socket.sendTo(datagram->getRawData(), static_cast<int>(datagram->getTotalBytes()),
                      SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(services.port())));
        // receiveFrom would block without end if the directory stayed silent; polling first bounds
        // the wait.
        if (!socket.poll(Poco::Timespan(2, 0), Poco::Net::Socket::SELECT_READ)) return {};
        char buffer[2048];
        SocketAddress from;
        const int size = socket.receiveFrom(buffer, sizeof buffer, from);
        return Orvane::Test::received(std::string(buffer, static_cast<std::size_t>(size)));
    }

    Orvane::Test::ServicesProcess services;
    // Port 0 lets the system choose a free port. Each peer needs its own socket, because the
    // directory tells their public addresses apart by where a packet came from.
    Poco::Net::DatagramSocket north{SocketAddress("127.0.0.1", 0), false};
    Poco::Net::DatagramSocket south{SocketAddress("127.0.0.1", 0), false};
};

}  // namespace

// The steps build on each other: accounts give the tokens, the tokens sign the updates, and the
// ping, verification and status checks need both peers registered by those updates.
TEST_F(StandInDirectoryTest, UpdateFindAndVerifyAPeer)
{
    const std::string northToken = createAccount("north");
    const std::string southToken = createAccount("south");

    Poco::UInt8 status = 0;
    SocketAddress publicAddress;
    ASSERT_TRUE(CoreLookupProtocol::readUpdateResp(
        ask(north, CoreLookupProtocol::createUpdateMsg(peer("north"), north.address(), 0,
                                                       SocketAddress(), 0, 10001, 1, northToken)),
        status, publicAddress));
    EXPECT_EQ(1, status);
    // The update named no public address. The directory answers with the source address it saw,
    // which on the loopback interface is the socket's own.
    EXPECT_EQ(north.address(), publicAddress);
    ASSERT_TRUE(CoreLookupProtocol::readUpdateResp(
        ask(south, CoreLookupProtocol::createUpdateMsg(
                       peer("south"), SocketAddress("192.168.1.20:10002"), 1,
                       SocketAddress("10.1.1.1:443"), 1, 10443, 1, southToken)),
        status, publicAddress));
    EXPECT_EQ(1, status);

    // North finds south through a forward ping: the long form from south's update.
    Data::PeerID found;
    SocketAddress privateAddress, relayAddress;
    Poco::UInt8 relay = 0, https = 0;
    Poco::UInt32 port = 0;
    ASSERT_TRUE(CoreLookupProtocol::readFwdPingResp(
        ask(north,
            CoreLookupProtocol::createFwdPing(peer("south"), peer("north"), north.address())),
        status, found, publicAddress, privateAddress, relay, relayAddress, https, port));
    EXPECT_EQ(1, status);
    EXPECT_EQ(peer("south").toString(), found.toString());
    // This is the address south's socket sent from, not one of the two addresses in its update.
    EXPECT_EQ(south.address(), publicAddress);
    EXPECT_EQ(SocketAddress("192.168.1.20:10002"), privateAddress);
    EXPECT_EQ(1, relay);
    EXPECT_EQ(SocketAddress("10.1.1.1:443"), relayAddress);
    EXPECT_EQ(1, https);
    EXPECT_EQ(10443u, port);

    // The verification answer is made with south's token.
    Data::PeerID verified, requester;
    std::string seed, answer;
    ASSERT_TRUE(CoreLookupProtocol::readPeerVerifyResp(
        ask(north, CoreLookupProtocol::createPeerVerify(peer("south"), peer("north"))), verified,
        requester, status, seed, answer));
    EXPECT_EQ(1, status);
    EXPECT_EQ(peer("north").toString(), requester.toString());
    // The expected answer is rebuilt from the token returned at registration and the seed that
    // came in the reply: the hash of the token's hash followed by the seed.
    EXPECT_EQ(Util::getSHA1Hash(Util::getSHA1Hash(southToken) + seed), answer);

    // South leaves: the look-up then says it is offline.
    Data::RawDataPtr leave = CoreLookupProtocol::createEndUpdateMsg(peer("south"), southToken);
    // Sent directly and not through ask, since no reply is expected here and ask would wait up to
    // two seconds for one.
    south.sendTo(leave->getRawData(), static_cast<int>(leave->getTotalBytes()),
                 SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(services.port())));
    std::vector<Core::PeerLookupStatus> statuses;
    ASSERT_TRUE(CoreLookupProtocol::readLookupManyResp(
        ask(north, CoreLookupProtocol::createLookupManyMsg({peer("north"), peer("south")})),
        statuses));
    ASSERT_EQ(2u, statuses.size());
    // The answers come in the order of the request: north is still registered, south has left.
    EXPECT_EQ(1, statuses[0].status);
    EXPECT_EQ(0, statuses[1].status);
}
