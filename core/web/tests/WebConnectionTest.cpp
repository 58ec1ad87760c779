// The web server's connections on loopback with raw sockets: malformed request heads are
// answered and end only their connection, large bodies are refused before they are awaited, an
// answer given before its body was read reaches a client still sending it, leave to send a body
// comes with its first read, and slow clients cannot hold every worker.
#include "support/Eventually.h"
#include "support/RawHttp.h"
#include "support/TestSupport.h"
#include "RelayPorts.h"
#include "CoreHTTPServer.h"
#include "FakeWebEnvironment.h"
#include "support/HeldResolver.h"
#include "orvane/net/HostLookup.h"
#include "LongHead.h"
#include "RequestHead.h"
#include "WebTestSupport.h"

#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/runner/ErrorHandler.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/ErrorHandler.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace Orvane {
namespace Test {
namespace {

using Core::CoreHTTPServer;
typedef std::chrono::steady_clock Clock;

const int kHeadTimeoutMs = 1500;
/// The suite's least body rate (bytes a second) and the window it is averaged over.
const int kBodyRate = 10;
const int kBodyWindowMs = 1000;

/// One server for the suite with a short head time, a short idle time, a body limit of 1000
/// bytes and a body pace of kBodyRate over kBodyWindowMs; the process's error handler
/// installed as the program installs it.
class WebConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setSettings(kHeadTimeoutMs, 2000, 1000, kBodyRate, kBodyWindowMs);
        FakeWebEnvironment env;
        env.port = 0;
        Core::WebEnvironment::install(std::make_shared<FakeWebEnvironment>(env));
        former = Poco::ErrorHandler::set(&handler);
        startSuiteWebServer(server);
    }
    static void TearDownTestSuite()
    {
        stopSuiteWebServer(server);
        Poco::ErrorHandler::set(former);
        Core::WebEnvironment::install(nullptr);
        CoreHTTPServer::resetForTests();
        setSettings(0, 0, 0, 0, 0);
    }
    void TearDown() override { EXPECT_FALSE(Orvane::RequestApplicationShutdown()); }

    static void setSettings(int headMs, int idleMs, int bodyLimit, int bodyRate, int windowMs)
    {
        auto config = Orvane::Settings()->getConfigEx();
        config->setValue("RequestHeadTimeoutMs", headMs);
        config->setValue("RequestIdleTimeoutMs", idleMs);
        config->setValue("MaxRequestBodyBytes", bodyLimit);
        config->setValue("RequestBodyMinRate", bodyRate);
        config->setValue("RequestBodyRateWindowMs", windowMs);
    }

    static Poco::Net::StreamSocket connect()
    {
        return Poco::Net::StreamSocket(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server->boundPort())));
    }

    static void sendAll(Poco::Net::StreamSocket& socket, const std::string& bytes)
    {
        Orvane::Test::sendAll(socket, bytes);
    }

    static std::string readAll(Poco::Net::StreamSocket& socket, int waitMs = 5000)
    {
        return Orvane::Test::readAll(socket, waitMs);
    }

    static int status(const std::string& answer) { return Orvane::Test::statusOf(answer); }

    static std::string exchange(const std::string& bytes)
    {
        Poco::Net::StreamSocket socket = connect();
        sendAll(socket, bytes);
        return readAll(socket);
    }

    /// Ten times over, the owner here and a client of `from` whose body comes after its head
    /// are each answered at once.
    static void expectOwnerAndPromptClientServedAtOnce(const std::string& from);

    static Misc::ErrorHandler handler;
    static Poco::ErrorHandler* former;
    static CoreHTTPServer* server;
};

Misc::ErrorHandler WebConnectionTest::handler;
Poco::ErrorHandler* WebConnectionTest::former = nullptr;
CoreHTTPServer* WebConnectionTest::server = nullptr;

TEST_F(WebConnectionTest, MalformedHeadsAreAnsweredAndTheServerGoesOn)
{
    const struct {
        const char* head;
        int status;
    } cases[] = {
        {"GET /nothing HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"GET /nothing HTTP/1.1\r\nContent-Length: 18446744073709551617\r\n\r\n", 400},
        {"POST /nothing HTTP/1.1\r\nCookie: a=b\r\nContent-Length: -5\r\n\r\n", 400},
        {"POST /nothing HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"POST /nothing HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"MOVE /Drive/a HTTP/1.1\r\nDestination: http://[::1\r\n\r\n", 400},
        {"COPY /Drive/a HTTP/1.1\r\nDestination: /b\r\nOverwrite: maybe\r\n\r\n", 400},
        {"PROPFIND /Drive/a HTTP/1.1\r\nDepth: 7\r\n\r\n", 400},
        {"GET /Drive/a HTTP/1.1\r\nAuthorization: Basic %%%%\r\n\r\n", 400},
        {"GARBAGE\r\n\r\n", 400},
        // A chunk size that is not one ends the body where it stands.
        {"POST /nothing HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 404},
        // Malformed fields that HTTP lets a server ignore.
        {"GET /nothing HTTP/1.1\r\nRange: bytes=oops\r\nIf-Modified-Since: soon\r\n\r\n", 404},
        {"GET /nothing HTTP/1.1\r\nCookie: ;=;;x\r\n\r\n", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(c.status, status(exchange(c.head)));
        EXPECT_EQ(404, status(exchange("GET /nothing HTTP/1.1\r\n\r\n")));
    }
}

TEST_F(WebConnectionTest, APeersPostsShareTheirConnectionAndOtherRequestsCloseIt)
{
    const std::string post = "POST /p2pfts HTTP/1.1\r\nHost: x\r\nCookie: frompeer=a@b; "
                             "messagetype=message; token=t\r\nContent-Length: 5\r\n\r\nhello";
    Poco::Net::StreamSocket socket = connect();
    socket.setReceiveTimeout(Poco::Timespan(5, 0));
    // Each answer is read by its length alone: the connection stays open after it.
    const auto answer = [&socket] {
        std::string out;
        char buffer[4096];
        while (!bodyMatchesContentLength(out)) {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    };
    const InstalledP2PReceiver receiver;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        sendAll(socket, post);
        const std::string reply = answer();
        EXPECT_EQ(200, status(reply));
        EXPECT_NE(std::string::npos, reply.find("<result>1</result>"));
        EXPECT_NE(std::string::npos, reply.find("Connection: Keep-Alive"));
    }
    // Any other request is the connection's last.
    sendAll(socket, "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(404, status(answer()));
    char byte;
    EXPECT_EQ(0, socket.receiveBytes(&byte, 1));
}

TEST_F(WebConnectionTest, ABodyAboveTheLimitIsRefusedBeforeItIsAwaited)
{
    for (const char* length : {"1001", "9223372036854775807"}) {
        SCOPED_TRACE(length);
        Poco::Net::StreamSocket socket = connect();
        const Clock::time_point start = Clock::now();
        sendAll(socket, std::string("POST /core/getauthenticationinfo HTTP/1.1\r\n"
                                    "Expect: 100-continue\r\nContent-Length: ") +
                            length + "\r\n\r\n");
        const std::string answer = readAll(socket);
        EXPECT_EQ(413, status(answer)) << answer;
        // Refused before the client had leave to send its body.
        EXPECT_EQ(std::string::npos, answer.find("100 Continue")) << answer;
        // Well below the idle time (2 s) a server waiting for the body would take.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    }
}

/// Sends `head` and then `body` from `from`, and only then reads the answer, as a browser does:
/// the answer up to the server's end of it, or "reset" when the server reset the connection
/// under the client, before it had sent all (which a browser takes for a broken connection) or
/// while it read.
std::string answerAfterSending(const std::string& from, const Poco::Net::SocketAddress& to,
                               const std::string& head, const std::string& body)
{
    Poco::Net::StreamSocket socket = connectFrom(from, to);
    const int fd = socket.impl()->sockfd();
    const timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    for (const std::string* part : {&head, &body})
        for (std::size_t sent = 0; sent < part->size();) {
            const ssize_t n = ::send(fd, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return "reset";
            sent += static_cast<std::size_t>(n);
        }
    std::string answer;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(n));
    return n < 0 ? "reset" : answer;
}

TEST_F(WebConnectionTest, AnAnswerGivenBeforeItsBodyWasReadReachesAClientThatGoesOnSendingIt)
{
    const Poco::Net::SocketAddress address("127.0.0.1",
                                           static_cast<Poco::UInt16>(server->boundPort()));
    const std::string body(2 << 20, 'b');
    std::string chunks;
    for (std::size_t at = 0; at < body.size(); at += 65536)
        chunks += "10000\r\n" + body.substr(at, 65536) + "\r\n";
    chunks += "0\r\n\r\n";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
    const std::string line = "POST /nothing?" + std::string(20 * 1024, 'a') + " HTTP/1.1\r\n";
    const struct {
        const char* what;
        const char* from;
        std::string head;
        const std::string& body;
        int status;
    } cases[] = {
        {"a head refused above the body limit", "127.0.0.1",
         "POST /core/getauthenticationinfo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length, body, 413},
        {"a request line refused as too long", "127.0.0.1", line + "Host: 127.0.0.1\r\n" + length,
         body, 414},
        {"chunks of an anonymous client", "127.0.0.2",
         "POST /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n" + chunked, chunks, 413},
        {"a body its handler answers without reading", "127.0.0.1",
         "POST /upload?appname=none HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length, body, 404},
        {"chunks their handler answers without reading", "127.0.0.1",
         "POST /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n" + chunked, chunks, 404},
        {"chunks read in part, then refused as too large", "127.0.0.1",
         "POST /core/getauthenticationinfo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + chunked, chunks, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            const std::string answer = answerAfterSending(c.from, address, c.head, c.body);
            EXPECT_EQ(c.status, status(answer)) << answer.substr(0, 400);
            // Whole: as long as it says, or up to the end of its page when it says no length.
            EXPECT_TRUE(bodyMatchesContentLength(answer) ||
                        (answer.find("Content-Length:") == std::string::npos &&
                         answer.find("</html>") != std::string::npos))
                << answer.substr(0, 400);
        }
    }
}

TEST_F(WebConnectionTest, LeaveToSendABodyIsGivenWhenItsHandlerReadsItAndNotBeforeAnAnswer)
{
    // Answered without reading the body: no leave, and nothing of the body is awaited.
    {
        Poco::Net::StreamSocket socket = connect();
        sendAll(socket, "POST /upload?appname=none HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Expect: 100-continue\r\nContent-Length: 100000\r\n\r\n");
        const std::string answer = readAll(socket);
        EXPECT_EQ(404, status(answer)) << answer;
        EXPECT_EQ(std::string::npos, answer.find("100 Continue")) << answer;
    }
    // Read by its handler (a peer's post): leave first, once (from the worker for chunks, from
    // the gate for a body it gathers), then the answer once the body has come.
    const std::string leave = "HTTP/1.1 100 Continue\r\n\r\n";
    const InstalledP2PReceiver receiver;
    for (const std::string& framing :
         {std::string("Transfer-Encoding: chunked"), std::string("Content-Length: 5")}) {
        SCOPED_TRACE(framing);
        Poco::Net::StreamSocket socket = connect();
        sendAll(socket, "POST /p2pfts HTTP/1.1\r\nHost: x\r\nCookie: frompeer=a@b; "
                        "messagetype=message; token=t\r\nExpect: 100-continue\r\n" +
                            framing + "\r\n\r\n");
        socket.setReceiveTimeout(Poco::Timespan(5, 0));
        std::string first(leave.size(), '\0');
        int got = 0;
        while (got < static_cast<int>(first.size())) {
            const int n = socket.receiveBytes(&first[got], static_cast<int>(first.size()) - got);
            ASSERT_GT(n, 0);
            got += n;
        }
        EXPECT_EQ(leave, first);
        sendAll(socket, framing[0] == 'T' ? "5\r\nhello\r\n0\r\n\r\n" : "hello");
        const std::string answer = keptAnswer(socket);
        EXPECT_EQ(200, status(answer)) << answer;
        EXPECT_NE(std::string::npos, answer.find("<result>1</result>")) << answer;
    }
}

TEST_F(WebConnectionTest, SlowClientsLoseTheirConnectionAndOthersAreServed)
{
    // More clients than workers: some send half a request line and stop, some trickle
    // a byte every 50 ms and never finish their head.
    std::vector<Poco::Net::StreamSocket> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(connect());
        sendAll(idle.back(), "GET /noth");
    }
    std::atomic<bool> stop(false);
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 5; ++i) {
        tricklers.emplace_back([&stop]() {
            try {
                Poco::Net::StreamSocket socket = connect();
                sendAll(socket, "GET /nothing HTTP/1.1\r\n");
                while (!stop) {
                    sendAll(socket, "X");
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            } catch (const Poco::Exception&) {
                // The server closed the connection under the client.
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Clock::time_point start = Clock::now();
    const std::string answer = exchange("GET /nothing HTTP/1.1\r\n\r\n");
    const Clock::duration took = Clock::now() - start;
    stop = true;
    for (std::thread& t : tricklers) t.join();
    EXPECT_EQ(404, status(answer));
    EXPECT_LT(took, std::chrono::milliseconds(6 * kHeadTimeoutMs));
    // The half request is answered as too slow, and then closed.
    EXPECT_EQ(408, status(readAll(idle.front())));
}

TEST_F(WebConnectionTest, RequestLinesUpToTheLimitAreServedAndLongerOnesAnswered414AtOnce)
{
    const struct {
        std::size_t line;  // bytes of the request line, without its line end
        int status;
    } cases[] = {
        {8 * 1024, 404},
        {Core::kMaxRequestLine, 404},
        {Core::kMaxRequestLine + 1, 414},
        {20 * 1024, 414},
        {100 * 1000, 414},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string start = "GET /nothing?", end = " HTTP/1.1";
        const std::string line = start + std::string(c.line - start.size() - end.size(), 'a') + end;
        const Clock::time_point begun = Clock::now();
        const std::string answer = exchange(line + "\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(c.status, status(answer)) << answer.substr(0, 200);
        // Well before the head time would end a head still awaited.
        EXPECT_LT(Clock::now() - begun, std::chrono::milliseconds(kHeadTimeoutMs * 3 / 4));
        if (c.status == 414) {
            EXPECT_TRUE(bodyMatchesContentLength(answer)) << answer;
        }
    }
}

TEST_F(WebConnectionTest, HeadsUpToTheGatheredHeadSizeAreServedAndLongerOnesAnswered431AtOnce)
{
    const std::string line = "GET /nothing HTTP/1.1\r\n";
    const std::size_t size = Core::kGatheredHeadBytes;
    const struct {
        const char* what;
        std::string bytes;  // sent, and the connection held open for the answer
        int status;
    } cases[] = {
        {"a whole head of the gathered head size", headOfSize(line, size, true), 404},
        {"a byte longer", headOfSize(line, size + 1, true), 431},
        {"one not whole at that size", headOfSize(line, size, false), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point start = Clock::now();
        const std::string answer = exchange(c.bytes);
        EXPECT_EQ(c.status, status(answer)) << answer.substr(0, 200);
        // Well before the head time would end a head still awaited.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kHeadTimeoutMs * 2 / 3));
    }
    // Clients that send that much of a head quickly and then trickle it, ten from each of two
    // addresses (more than the workers, 15), each again once refused: the owner is served.
    const Poco::Net::SocketAddress address("127.0.0.1",
                                           static_cast<Poco::UInt16>(server->boundPort()));
    const TricklingClients second(10, "127.0.0.2", address, headOfSize(line, size, false),
                                  std::chrono::milliseconds(50));
    const TricklingClients third(10, "127.0.0.3", address, headOfSize(line, size, false),
                                 std::chrono::milliseconds(50));
    for (int i = 0; i < 10; ++i) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(404, status(exchange("GET /nothing HTTP/1.1\r\n\r\n")));
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kHeadTimeoutMs * 2 / 3));
    }
}

TEST_F(WebConnectionTest, ClientsOfOneAddressThatNeverEndTheirHeadsHoldNoWorkerAndAtMostTheBound)
{
    const Poco::Net::SocketAddress address("127.0.0.1",
                                           static_cast<Poco::UInt16>(server->boundPort()));
    // Far more than the workers (15) and the bound of one address (10): each reopened when
    // the server closes it, for as long as the owner's requests go on.
    const TricklingClients tricklers(40, "127.0.0.2", address, "GET /nothing HTTP/1.1\r\n",
                                     std::chrono::milliseconds(20));
    for (int i = 0; i < 30; ++i) {
        const Clock::time_point start = Clock::now();
        const std::string answer = exchange("GET /nothing HTTP/1.1\r\n\r\n");
        EXPECT_EQ(404, status(answer));
        // Answered at once, not after a head time has freed a worker.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kHeadTimeoutMs * 2 / 3));
    }
}

TEST_F(WebConnectionTest, ClientsThatGoOnSendingAfterTheirRefusalsHoldNoWorkerAndTheOwnerIsServed)
{
    // Heads refused before their bodies, each sending on a byte every 150 ms after its answer
    // (drained by the gate, never quiet, for longer than the test takes): ten from each of six
    // addresses, and twenty visitors of the relay tunnel; together more than the workers (15).
    const Poco::Net::SocketAddress address("127.0.0.1",
                                           static_cast<Poco::UInt16>(server->boundPort()));
    const std::string tooLarge =
        "POST /core/getauthenticationinfo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
    const std::string tooLong = "GET /nothing?" + std::string(20 * 1024, 'a') + " HTTP/1.1\r\n";
    {
        const TricklingCrowd large({"127.0.0.2", "127.0.0.3", "127.0.0.4"}, 10, address, tooLarge,
                                   std::chrono::milliseconds(150));
        const TricklingCrowd longLines({"127.0.0.5", "127.0.0.6", "127.0.0.7"}, 10, address,
                                       tooLong, std::chrono::milliseconds(150));
        const TricklingCrowd relayed({"127.0.0.1"}, 20, address, tooLarge,
                                     std::chrono::milliseconds(150), 1, Core::RelayPorts::add);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The owner, and a client of another address whose body comes after its head, are
        // each answered at once.
        expectOwnerAndPromptClientServedAtOnce("127.0.0.40");
        // None of the crowd was closed: each was answered and is being drained.
        EXPECT_EQ(30, large.connections());
        EXPECT_EQ(30, longLines.connections());
        EXPECT_EQ(20, relayed.connections());
    }
    Core::RelayPorts::clear();
}

TEST_F(WebConnectionTest, BodiesTricklingFromTwoAddressesAndTheRelayLeaveTheOwnerServed)
{
    // Peer posts whose heads are whole and whose bodies trickle four bytes every 200 ms, twice
    // the least rate, so that each would hold a worker until its body ends (45 s); reopened
    // whenever the server closes them: ten from each of two addresses and thirty from visitors
    // of the relay tunnel, who come from 127.0.0.1 like the owner; together more than the
    // workers (15).
    const Poco::Net::SocketAddress address("127.0.0.1",
                                           static_cast<Poco::UInt16>(server->boundPort()));
    const std::string post = "POST /p2p HTTP/1.1\r\nHost: x\r\nCookie: frompeer=a@b; "
                             "messagetype=message\r\nContent-Length: 900\r\n\r\n";
    const std::chrono::milliseconds pause(200);
    const std::size_t piece = 4;
    static_assert(4 * 1000 / 200 == 2 * kBodyRate, "the tricklers keep twice the least rate");
    {
        const TricklingClients second(10, "127.0.0.2", address, post, pause, PortBound(), piece);
        const TricklingClients third(10, "127.0.0.3", address, post, pause, PortBound(), piece);
        const TricklingClients relayed(30, "127.0.0.1", address, post, pause, Core::RelayPorts::add,
                                       piece);
        // The owner's requests, with and without a body, from this computer.
        const std::string command = "POST /nothing HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
        for (int i = 0; i < 20; ++i) {
            const Clock::time_point start = Clock::now();
            EXPECT_EQ(404, status(exchange(i % 2 ? command : "GET /nothing HTTP/1.1\r\n\r\n")));
            // Answered at once, not once a trickler's body has ended (45 s); the bound leaves
            // a loaded machine under a sanitizer room.
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
        }
    }
    Core::RelayPorts::clear();
}

TEST_F(WebConnectionTest, ABodyThatFallsBehindItsPaceIsCutAndOneThatKeepsItIsServed)
{
    const struct {
        std::chrono::milliseconds pause;  // between the body's bytes (ten of them)
        int status;
    } cases[] = {
        // 20 bytes a second, above the least rate: the body arrives whole.
        {std::chrono::milliseconds(50), 200},
        // 2 bytes a second, below it: a body this small waits in the gate, which answers 408
        // once the window's time in hand is spent, long before its last byte would come (5 s).
        {std::chrono::milliseconds(500), 408},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pause.count());
        Poco::Net::StreamSocket socket = connect();
        const Clock::time_point start = Clock::now();
        sendAll(socket, "POST /p2p HTTP/1.1\r\nHost: x\r\nCookie: frompeer=a@b; "
                        "messagetype=message\r\nContent-Length: 10\r\n\r\n");
        std::thread trickle([&socket, &c] {
            try {
                for (int i = 0; i < 10; ++i) {
                    std::this_thread::sleep_for(c.pause);
                    sendAll(socket, "X");
                }
            } catch (const Poco::Exception&) {
                // Cut under the client.
            }
        });
        const std::string answer = readAll(socket, 10000);
        const Clock::duration took = Clock::now() - start;
        trickle.join();
        EXPECT_EQ(c.status, status(answer)) << answer;
        if (c.status == 408) {
            EXPECT_GE(took, std::chrono::milliseconds(kBodyWindowMs));
            EXPECT_LT(took, std::chrono::milliseconds(4500));
        }
    }
}

TEST_F(WebConnectionTest, ARelayedPortIsForgottenWhenTheServerEndsItsConnection)
{
    // The tunnel registers its local port before its first byte; the server takes it out
    // when it ends that connection, before it closes it (so before the client can see the
    // end), and leaves the other tunnel ports alone. The client's socket is bound here and
    // holds its port throughout: a port merely found free may be taken by another process
    // before a client binds it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
    const int relayed = ntohs(address.sin_port);
    const int other = relayed == 65535 ? relayed - 1 : relayed + 1;
    Core::RelayPorts::add(relayed);
    Core::RelayPorts::add(other);
    address.sin_port = htons(static_cast<std::uint16_t>(server->boundPort()));
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(static_cast<ssize_t>(request.size()),
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    // The answer up to the server's close.
    const timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_NE(0, status(answer)) << answer;
    EXPECT_FALSE(Core::RelayPorts::contains(relayed));
    EXPECT_TRUE(Core::RelayPorts::contains(other));
    Core::RelayPorts::clear();
}

/// A peer's post, answered 200 with its connection kept for the next.
const std::string kPeerPost = "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: frompeer=a@b; "
                              "messagetype=message; token=t\r\nContent-Length: 5\r\n\r\nhello";
/// The head of a peer's post whose body (900 bytes, within what the gate gathers) a trickler
/// sends two bytes every 150 ms, just above the least rate.
const std::string kTricklingPost = "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: frompeer=a@b; "
                                   "messagetype=message\r\nContent-Length: 900\r\n\r\n";

/// A request whose 5-byte body follows its head 20 ms later, from `from` (`bound` learns its
/// port); its answer, and how long it took.
std::pair<std::string, Clock::duration> postInTwoParts(const std::string& from,
                                                       const Poco::Net::SocketAddress& to,
                                                       const PortBound& bound = PortBound())
{
    const Clock::time_point start = Clock::now();
    Poco::Net::StreamSocket socket = connectFrom(from, to, bound);
    sendAll(socket, "POST /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sendAll(socket, "hello");
    const std::string answer = readAll(socket, 10000);
    return std::make_pair(answer, Clock::now() - start);
}

void WebConnectionTest::expectOwnerAndPromptClientServedAtOnce(const std::string& from)
{
    const Poco::Net::SocketAddress address("127.0.0.1",
                                           static_cast<Poco::UInt16>(server->boundPort()));
    for (int i = 0; i < 10; ++i) {
        Clock::time_point start = Clock::now();
        EXPECT_EQ(404, status(exchange("GET /nothing HTTP/1.1\r\n\r\n")));
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kHeadTimeoutMs * 2 / 3));
        const auto remote = postInTwoParts(from, address);
        EXPECT_EQ(404, status(remote.first)) << remote.first;
        EXPECT_LT(remote.second, std::chrono::milliseconds(kHeadTimeoutMs * 2 / 3));
    }
}

TEST_F(WebConnectionTest, PeersConnectionsKeptWhileTheirNextHeadTricklesLeaveTheOwnerServedAtOnce)
{
    const Poco::Net::SocketAddress address("127.0.0.1",
                                           static_cast<Poco::UInt16>(server->boundPort()));
    const std::vector<std::string> peers[] = {
        {"127.0.0.2", "127.0.0.3"},
        {"127.0.0.2", "127.0.0.3", "127.0.0.4"},
    };
    for (const auto& from : peers) {
        SCOPED_TRACE(from.size());
        // Ten from each address, more than the workers (15) from three; each trickles its next
        // post's head, never whole in the head time.
        const KeptClients kept(from, 10, address, kPeerPost,
                               kPeerPost.substr(0, kPeerPost.find("\r\n\r\n")),
                               std::chrono::milliseconds(50));
        ASSERT_TRUE(eventually([&] { return kept.kept() >= static_cast<int>(10 * from.size()); }));
        // A client of another address beside the owner.
        expectOwnerAndPromptClientServedAtOnce("127.0.0.9");
    }
}

TEST_F(WebConnectionTest, APeersNextPostThatCameWithItsLastIsServedWhenWholeElseItsConnectionEnds)
{
    // Two whole posts in one write: both answered, on the one connection.
    Poco::Net::StreamSocket both = connect();
    sendAll(both, kPeerPost + kPeerPost);
    EXPECT_EQ(200, status(keptAnswer(both)));
    EXPECT_EQ(200, status(keptAnswer(both)));
    // A post and the first bytes of the next: the post is answered and the connection ends.
    Poco::Net::StreamSocket cut = connect();
    sendAll(cut, kPeerPost + "POST /p2p HT");
    EXPECT_EQ(200, status(keptAnswer(cut)));
    EXPECT_EQ("", readAll(cut));
}

TEST_F(WebConnectionTest, SmallBodiesTricklingFromManyAddressesAndTheRelayLeaveOthersBodiesServed)
{
    // Peer posts whose heads are whole and whose bodies (900 bytes, within the gathered size)
    // trickle two bytes every 150 ms, just above the least rate, for a minute and more: ten
    // from each of eight addresses and forty from visitors of the relay tunnel. Read on
    // workers, they would hold every place the bodies of those clients may have there.
    const Poco::Net::SocketAddress address("127.0.0.1",
                                           static_cast<Poco::UInt16>(server->boundPort()));
    static_assert(2 * 1000 / 150 > kBodyRate, "the tricklers keep the least rate");
    std::vector<std::string> from;
    for (int i = 2; i <= 9; ++i) from.push_back("127.0.0." + std::to_string(i));
    {
        const TricklingCrowd addresses(from, 10, address, kTricklingPost,
                                       std::chrono::milliseconds(150), 2);
        const TricklingCrowd relayed({"127.0.0.1"}, 40, address, kTricklingPost,
                                     std::chrono::milliseconds(150), 2, Core::RelayPorts::add);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Requests whose bodies come a moment after their heads: the owner's, another
        // address's and a relayed visitor's, each answered at once.
        for (int i = 0; i < 5; ++i) {
            for (const auto& client :
                 {std::make_pair(std::string("127.0.0.1"), PortBound()),
                  std::make_pair(std::string("127.0.0.20"), PortBound()),
                  std::make_pair(std::string("127.0.0.1"), PortBound(Core::RelayPorts::add))}) {
                SCOPED_TRACE(client.first + (client.second ? " relayed" : ""));
                const auto answer = postInTwoParts(client.first, address, client.second);
                EXPECT_EQ(404, status(answer.first)) << answer.first;
                EXPECT_LT(answer.second, std::chrono::milliseconds(kHeadTimeoutMs * 2 / 3));
            }
        }
        // None of the tricklers was closed.
        EXPECT_EQ(80, addresses.connections());
        EXPECT_EQ(40, relayed.connections());
    }
    Core::RelayPorts::clear();
}

TEST_F(WebConnectionTest, WhileManyAddressesHoldEveryPlaceOfTheGateAPromptClientIsServed)
{
    // Small bodies trickling just above the least rate, ten from each of 27 addresses: more
    // than the gate holds (256), so that those waiting longest give way to the new ones.
    const Poco::Net::SocketAddress address("127.0.0.1",
                                           static_cast<Poco::UInt16>(server->boundPort()));
    std::vector<std::string> from;
    for (int i = 2; i <= 28; ++i) from.push_back("127.0.0." + std::to_string(i));
    const TricklingCrowd crowd(from, 10, address, kTricklingPost, std::chrono::milliseconds(150),
                               2);
    ASSERT_TRUE(eventually([&] { return crowd.connections() > 300; }));
    // The prompt client waits in the gate a moment for its body: not the one that gives way.
    expectOwnerAndPromptClientServedAtOnce("127.0.0.40");
}

TEST_F(WebConnectionTest,
       ABurstOfConnectionsBeyondTheGateWaitsForTheServerAndTheOwnerIsServedAtOnce)
{
    // Thirty addresses open ten connections each at once and send nothing: more than the gate
    // holds (256), faster than the server takes them. The system makes every one of them and
    // keeps it for the server; none, and not the owner's after them, has to wait to try again
    // (a second).
    int systemBound = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> systemBound;
    if (systemBound < 301) GTEST_SKIP() << "the system keeps at most " << systemBound;
    const Poco::Net::SocketAddress address("127.0.0.1",
                                           static_cast<Poco::UInt16>(server->boundPort()));
    std::vector<pollfd> burst;
    const Clock::time_point start = Clock::now();
    for (int a = 2; a < 32; ++a)
        for (int i = 0; i < 10; ++i) {
            const int fd = startConnecting("127.0.0." + std::to_string(a), address);
            ASSERT_GE(fd, 0);
            burst.push_back(pollfd{fd, POLLOUT, 0});
        }
    // Each is made (writable, or already ended by the gate) well within the second.
    std::size_t made = 0;
    do {
        ASSERT_LE(0, ::poll(burst.data(), burst.size(), 10));
        for (pollfd& entry : burst)
            if (entry.fd >= 0 && entry.revents != 0) {
                entry.fd = ~entry.fd;  // passed over from now on
                ++made;
            }
    } while (made < burst.size() && Clock::now() - start < std::chrono::milliseconds(700));
    EXPECT_EQ(burst.size(), made);
    // The owner's, while the server still takes the burst.
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(404, status(exchange("GET /nothing HTTP/1.1\r\n\r\n")));
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(kHeadTimeoutMs * 2 / 3));
    for (const pollfd& entry : burst) ::close(entry.fd < 0 ? ~entry.fd : entry.fd);
}

TEST_F(WebConnectionTest, RequestsNamingHostsThatNeverResolveHoldNoWorkerAndTheOwnerIsServed)
{
    // The name server of every host the strangers name never answers, and a request would wait
    // a minute for its look-up.
    auto resolver = std::make_shared<HeldResolver>();
    Util::HostLookupRules rules;
    rules.wait = std::chrono::seconds(60);
    const std::shared_ptr<Util::HostLookup> former = Util::HostLookup::current();
    Util::HostLookup::install(std::make_shared<Util::HostLookup>(resolver, rules));
    const Poco::Net::SocketAddress address("127.0.0.1",
                                           static_cast<Poco::UInt16>(server->boundPort()));
    // Peer posts naming a new host each, over and over: ten at once from each of three
    // addresses, more than the workers (15).
    std::atomic<bool> stop(false);
    std::atomic<int> answered(0);
    std::vector<std::thread> strangers;
    for (int i = 0; i < 30; ++i)
        strangers.emplace_back([&stop, &answered, &address, i] {
            const std::string from = "127.0.0." + std::to_string(2 + i % 3);
            for (int n = 0; !stop; ++n) {
                try {
                    Poco::Net::StreamSocket socket = connectFrom(from, address);
                    sendAll(socket, "POST /p2p HTTP/1.1\r\nHost: s" + std::to_string(i) + "-" +
                                        std::to_string(n) +
                                        ".example\r\nCookie: frompeer=a@b; "
                                        "messagetype=message\r\nContent-Length: 5\r\n\r\nhello");
                    if (status(keptAnswer(socket)) == 200) ++answered;
                } catch (const Poco::Exception&) {
                    // Closed under the client: again.
                }
            }
        });
    // Every place of the look-ups is taken, and the strangers' other posts are answered.
    EXPECT_TRUE(resolver->waitRunning(static_cast<int>(rules.lookups)));
    EXPECT_TRUE(eventually([&] { return answered >= 100; }));
    for (int i = 0; i < 10; ++i) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(404, status(exchange("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kHeadTimeoutMs * 2 / 3));
    }
    stop = true;
    resolver->release();
    for (std::thread& stranger : strangers) stranger.join();
    Util::HostLookup::install(former);
}

TEST(LocalHostAddress, IsExactlyTheAddressWhoseTextIs127_0_0_1)
{
    // Other loopback addresses and 127.0.0.1 written as IPv6 are not it.
    const struct {
        const char* address;
        bool local;
    } cases[] = {{"127.0.0.1", true},     {"127.0.0.2", false}, {"10.0.0.1", false},
                 {"0.0.0.0", false},      {"::1", false},       {"::ffff:127.0.0.1", false},
                 {"::ffff:7f00:1", false}};
    for (const auto& c : cases) {
        const Poco::Net::IPAddress address(c.address);
        EXPECT_EQ(c.local, Core::isLocalHostAddress(address)) << c.address;
        EXPECT_EQ(c.local, address.toString() == "127.0.0.1") << c.address;
    }
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
