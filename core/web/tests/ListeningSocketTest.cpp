// The web server's listening socket and its one-call waits, on loopback and socket pairs.
#include "ListeningSocket.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <chrono>

#include <sys/socket.h>
#include <unistd.h>

namespace Orvane {
namespace Test {
namespace {

using Poco::Net::Socket;

/// Both ends of a connected local stream pair, closed with the object.
struct Pair {
    Pair() { EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds)); }
    ~Pair()
    {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    int fds[2] = {-1, -1};
};

const Poco::Timespan kShort(0, 20000);
const Poco::Timespan kLong(10, 0);

TEST(PollDescriptorTest, ReadyForWhatTheModeAsksOrAnEndAndOtherwiseTimesOut)
{
    enum class Before { Nothing, Written, PeerClosed };
    const struct {
        const char* what;
        Before before;
        int mode;
        bool ready;
    } cases[] = {
        {"nothing to read", Before::Nothing, Socket::SELECT_READ, false},
        {"bytes to read", Before::Written, Socket::SELECT_READ, true},
        {"room to write", Before::Nothing, Socket::SELECT_WRITE, true},
        {"the peer gone", Before::PeerClosed, Socket::SELECT_READ, true},
        {"no error", Before::Nothing, Socket::SELECT_ERROR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair;
        if (c.before == Before::Written) {
            ASSERT_EQ(1, ::write(pair.fds[1], "x", 1));
        }
        if (c.before == Before::PeerClosed) {
            ::close(pair.fds[1]);
            pair.fds[1] = -1;
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.ready, Core::pollDescriptor(pair.fds[0], c.ready ? kLong : kShort, c.mode));
        const auto took = std::chrono::steady_clock::now() - start;
        // Ready at once, or after the whole (short) time.
        if (c.ready) {
            EXPECT_LT(took, std::chrono::seconds(1));
        } else {
            EXPECT_GE(took, std::chrono::milliseconds(19));
        }
    }
}

TEST(ListeningSocketTest, WaitsForAndAcceptsConnectionsThatWaitForRequests)
{
    Core::ListeningSocket listener;
    listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, false);
    listener.listen(4);
    EXPECT_FALSE(listener.poll(kShort, Socket::SELECT_READ));

    Poco::Net::StreamSocket client(listener.address());
    ASSERT_TRUE(listener.poll(kLong, Socket::SELECT_READ));
    Poco::Net::SocketAddress from;
    Poco::Net::StreamSocket accepted = listener.acceptConnection(from);
    EXPECT_EQ(client.address(), from);
    EXPECT_EQ(client.address(), accepted.peerAddress());

    // The accepted connection waits the same way: nothing yet, then the request's bytes.
    EXPECT_FALSE(accepted.poll(kShort, Socket::SELECT_READ));
    client.sendBytes("GET / HTTP/1.1\r\n", 16);
    ASSERT_TRUE(accepted.poll(kLong, Socket::SELECT_READ));
    char buffer[32];
    EXPECT_EQ(16, accepted.receiveBytes(buffer, sizeof buffer));
}

TEST(ListeningSocketTest, AcceptedConnectionsKnowBothTheirAddresses)
{
    // Listening on every address: the connection's own address is the one the client reached.
    Core::ListeningSocket listener;
    listener.bind(Poco::Net::SocketAddress("0.0.0.0", 0), true, false);
    listener.listen(4);
    const Poco::Net::SocketAddress reached("127.0.0.1", listener.address().port());
    Poco::Net::StreamSocket client(reached);
    ASSERT_TRUE(listener.poll(kLong, Socket::SELECT_READ));
    Poco::Net::SocketAddress from;
    Poco::Net::StreamSocket accepted = listener.acceptConnection(from);
    EXPECT_EQ(reached, accepted.address());
    EXPECT_EQ(client.address(), accepted.peerAddress());

    // They stay the connection's once the client has gone.
    const Poco::Net::SocketAddress clientAddress = client.address();
    client.close();
    char buffer[8];
    EXPECT_EQ(0, accepted.receiveBytes(buffer, sizeof buffer));
    EXPECT_EQ(clientAddress, accepted.peerAddress());
    EXPECT_EQ(reached, accepted.address());
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
