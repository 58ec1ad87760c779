// The web server's listening socket, its one-call waits and gathered writes, on loopback and
// socket pairs.
#include "ListeningSocket.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace Orvane {
namespace Test {
namespace {

using Poco::Net::Socket;

/// Both ends of a connected local stream pair, closed with the object.
struct Pair {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure is
    // recorded and the test runs on.
    Pair() { EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds)); }
    ~Pair()
    {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // A value of -1 marks an end that is not open. A test that closes an end itself must store -1
    // here, or the destructor would close that number again, perhaps after it was given to another
    // descriptor.
    int fds[2] = {-1, -1};
};

// The arguments are seconds and microseconds, so this is 20 ms: the wait for things that must not
// happen, each of which costs its full length.
const Poco::Timespan kShort(0, 20000);
// Ten seconds is only an upper limit for waits that should succeed, so a slow machine does not
// fail them.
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
        // A ready case gets the ten-second limit, so finishing within one second proves that the
        // event ended the wait and not the time-out.
        EXPECT_EQ(c.ready, Core::pollDescriptor(pair.fds[0], c.ready ? kLong : kShort, c.mode));
        const auto took = std::chrono::steady_clock::now() - start;
        // Ready at once, or after the whole (short) time.
        if (c.ready) {
            EXPECT_LT(took, std::chrono::seconds(1));
        } else {
            // One millisecond less than the 20 ms asked for leaves room for rounding in the
            // clocks.
            EXPECT_GE(took, std::chrono::milliseconds(19));
        }
    }
}

TEST(ListeningSocketTest, WaitsForAndAcceptsConnectionsThatWaitForRequests)
{
    Core::ListeningSocket listener;
    // Port 0 lets the system pick a free port, which listener.address() then reports to the
    // client.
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
    // The request line has 14 characters, and its CR and LF make 16, the count expected back
    // below.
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
    // The address was saved first because a closed socket can no longer be asked for it.
    client.close();
    char buffer[8];
    // Zero bytes means the end of the stream, so the client's close has arrived before the
    // addresses are asked for again.
    EXPECT_EQ(0, accepted.receiveBytes(buffer, sizeof buffer));
    EXPECT_EQ(clientAddress, accepted.peerAddress());
    EXPECT_EQ(reached, accepted.address());
}

/// The receive time-out the system has for `fd`.
Poco::Timespan systemReceiveTimeout(int fd)
{
    timeval time{};
    socklen_t length = sizeof time;
    EXPECT_EQ(0, ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &time, &length));
    // Both types split time into seconds and microseconds, so 200 ms comes back as 0 and 200000
    // and compares equal without rounding.
    return Poco::Timespan(time.tv_sec, time.tv_usec);
}

/// A listener given `receiveTimeout`, a client and the connection accepted from it.
struct Accepted {
    explicit Accepted(const Poco::Timespan& receiveTimeout = Poco::Timespan())
        : listener(receiveTimeout)
    {
        listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, false);
        listener.listen(4);
        // The system completes the connection in the listen queue, so one thread can connect first
        // and accept afterwards without blocking itself.
        client = Poco::Net::StreamSocket(listener.address());
        connection = listener.acceptConnection();
    }
    Core::ListeningSocket listener;
    Poco::Net::StreamSocket client;
    Poco::Net::StreamSocket connection;
};

TEST(ListeningSocketTest, ConnectionsStartWithTheReceiveTimeOutGivenAndOthersStillReachTheSystem)
{
    const Poco::Timespan given(7, 0), other(0, 200000);
    for (const Poco::Timespan& start : {given, Poco::Timespan()}) {
        SCOPED_TRACE(start.totalMicroseconds());
        Accepted accepted(start);
        // The raw descriptor lets the test ask the system itself, not the socket object, which
        // might only remember the value.
        const int fd = accepted.connection.impl()->sockfd();
        EXPECT_EQ(start, systemReceiveTimeout(fd));
        // The order matters: when start is 7 s, the first request repeats the value in force, the
        // second changes it to 200 ms and the third goes back. A setter that skips repeated values
        // must still notice both changes.
        for (const Poco::Timespan& asked : {given, other, given}) {
            accepted.connection.setReceiveTimeout(asked);
            EXPECT_EQ(asked, systemReceiveTimeout(fd));
        }
    }
}

// A note has two parts that are used up separately: the early answer goes with the next poll,
// while the verdict waits for the first take.
TEST(ListeningSocketTest, ANotedRequestEndsTheNextWaitForReadingAtOnceAndKeepsItsVerdictOnce)
{
    for (const std::optional<bool> verdict :
         {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
        SCOPED_TRACE(verdict ? (*verdict ? "too long" : "fits") : "unknown");
        Accepted accepted;
        Core::noteRequestArrived(accepted.connection, verdict);
        // Nothing was sent: only the note answers the first wait.
        EXPECT_TRUE(accepted.connection.poll(kShort, Socket::SELECT_READ));
        EXPECT_FALSE(accepted.connection.poll(kShort, Socket::SELECT_READ));
        // The verdict outlives both polls above. In the unknown round this take and the next both
        // give nullopt, so there the early answer is the only sign of the note.
        EXPECT_EQ(verdict, Core::takeRequestLineVerdict(accepted.connection));
        EXPECT_EQ(std::nullopt, Core::takeRequestLineVerdict(accepted.connection));
    }
    // A wait for writing uses the note up without an early answer for reading.
    Accepted accepted;
    Core::noteRequestArrived(accepted.connection, false);
    // A fresh connection has room to write, so this is true with or without a note. The read poll
    // after it shows that the early answer is gone.
    EXPECT_TRUE(accepted.connection.poll(kShort, Socket::SELECT_WRITE));
    EXPECT_FALSE(accepted.connection.poll(kShort, Socket::SELECT_READ));
    // A socket of another kind is left alone.
    Core::noteRequestArrived(accepted.client, true);
    // The client is a plain Poco socket, so the note must leave neither an early answer nor a
    // verdict on it.
    EXPECT_FALSE(accepted.client.poll(kShort, Socket::SELECT_READ));
    EXPECT_EQ(std::nullopt, Core::takeRequestLineVerdict(accepted.client));
}

// SIGUSR1 would end the process by default. An empty handler is enough, since the signal only has
// to interrupt a blocked call.
void ignoreSignal(int) {}

TEST(SendWholeTest, PiecesArriveWholeAndInOrderWhenASignalCutsACallShort)
{
    Pair pair;
    const int room = 4096;
    // With a small send buffer the 4 MiB body cannot fit, so the sender must block until the test
    // reads.
    ASSERT_EQ(0, ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room));
    std::string head = "HTTP/1.1 200 OK\r\n\r\n", body(4 << 20, '\0');
    // The term i * 7 alone repeats every 256 bytes, so a lost or swapped 4096-byte block would go
    // unnoticed. Adding i / 4096 shifts each block by one: byte 0 is 0 and byte 4096 is 1.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
    struct sigaction cut {
    }, former{};
    cut.sa_handler = ignoreSignal;  // without SA_RESTART: the blocked call ends
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &cut, &former));

    std::atomic<bool> sent(false);
    std::thread sender([&] {
        // The empty piece with a null pointer in the middle must be passed over without ending the
        // send or counting as a failure.
        iovec pieces[] = {{&head[0], head.size()}, {nullptr, 0}, {&body[0], body.size()}};
        sent = Core::sendWhole(pair.fds[0], pieces, 3);
    });
    // Once the sender waits for room, the signal ends its call with part of the pieces sent.
    for (int i = 0; i < 5000; ++i) {
        pollfd room{pair.fds[0], POLLOUT, 0};
        int queued = 0;
        ::ioctl(pair.fds[1], FIONREAD, &queued);
        // No room on the sending side together with bytes queued at the other end means that the
        // sender is stuck partway. The loop gives up after 5000 tries of about 1 ms, so it cannot
        // hang.
        if (::poll(&room, 1, 0) == 0 && queued > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::pthread_kill(sender.native_handle(), SIGUSR1);

    // Reading starts only after the signal, because draining the pair earlier would free the
    // sender from its blocked call.
    std::string received;
    char buffer[65536];
    while (received.size() < head.size() + body.size()) {
        const ssize_t n = ::read(pair.fds[1], buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    // The thread must end before the former signal action is restored and its result is read.
    sender.join();
    ::sigaction(SIGUSR1, &former, nullptr);
    EXPECT_TRUE(sent);
    // Comparing inside EXPECT_TRUE keeps megabytes of body out of a failure message, which shows
    // the received size instead.
    EXPECT_TRUE(received == head + body) << received.size();
}

TEST(SendWholeTest, AFailedConnectionIsReported)
{
    Pair pair;
    ::close(pair.fds[1]);
    pair.fds[1] = -1;
    char byte = 'x';
    iovec piece{&byte, 1};
    // Writing to a pair whose other end is closed also raises SIGPIPE, which by default ends the
    // process, so the failure has to come back as false without that happening.
    EXPECT_FALSE(Core::sendWhole(pair.fds[0], &piece, 1));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
