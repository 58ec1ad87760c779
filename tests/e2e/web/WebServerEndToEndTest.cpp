// The web server of the running program, reached with curl.

#include "support/OrvaneServer.h"
#include "support/RawHttp.h"
#include "support/XmlLint.h"

#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>

using namespace Orvane::Test;

namespace {

class WebServerEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server.reset(new OrvaneServer()); }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> WebServerEndToEnd::server;

typedef std::chrono::steady_clock Clock;

/// Raw connections to a running program, for heads curl would not send.
struct RawClient {
    int port;

    Poco::Net::StreamSocket connect() const
    {
        return Poco::Net::StreamSocket(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    }
    static void sendAll(Poco::Net::StreamSocket& socket, const std::string& bytes)
    {
        Orvane::Test::sendAll(socket, bytes);
    }
    /// What the server sends until it closes the connection (or 10 s of silence).
    static std::string readAll(Poco::Net::StreamSocket& socket)
    {
        return Orvane::Test::readAll(socket, 10000);
    }
    /// The status of the answer to `head` sent on a new connection; 0 when none came.
    int status(const std::string& head) const
    {
        Poco::Net::StreamSocket socket = connect();
        sendAll(socket, head);
        return Orvane::Test::statusOf(readAll(socket));
    }
};

OrvaneServer::Options hardenedOptions()
{
    OrvaneServer::Options options;
    options.settings["RequestHeadTimeoutMs"] = 1000;
    options.settings["MaxRequestBodyBytes"] = 100000;
    return options;
}

}  // namespace

TEST(WebServerHardening, MalformedHeadsEndTheirConnectionOnlyAndTheProgramExitsCleanly)
{
    OrvaneServer own(hardenedOptions());
    own.createAndLogIn();
    const RawClient raw{own.port()};
    const std::string cookies = "Cookie: " + own.cookieHeader() + "\r\n";
    const struct {
        std::string head;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"POST /core/loginprofile HTTP/1.1\r\nContent-Length: 18446744073709551617\r\n\r\n", 400},
        {"GET /ui/core/index.html HTTP/1.1\r\n" + cookies + "Content-Length: 1x\r\n\r\n", 400},
        {"POST /core/getauthenticationinfo HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n"
         "\r\n",
         413},
        {"POST /dyn/x/page.php HTTP/1.1\r\nContent-Length: 100001\r\n\r\n", 413},
        {"POST /core/getauthenticationinfo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 4\r\n\r\n",
         400},
        // A chunk size that is not one: the body does not read, and the command is refused
        // as one whose body was cut short.
        {"POST /core/getauthenticationinfo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
         400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: compress\r\n\r\n", 501},
        {"MOVE /Drive/tmp/a HTTP/1.1\r\nDestination: http://[x\r\n\r\n", 400},
        {"COPY /Drive/tmp/a HTTP/1.1\r\nDestination: /Drive/tmp/b\r\nOverwrite: 1\r\n\r\n", 400},
        {"PROPFIND /Drive/tmp HTTP/1.1\r\nDepth: -1\r\n\r\n", 400},
        {"PROPFIND /Drive/tmp HTTP/1.1\r\nAuthorization: Basic a:b\r\n\r\n", 400},
        {"GET /getaudio/a.mp3?filepath=/tmp/a.mp3&bitrate=abc HTTP/1.1\r\n" + cookies + "\r\n",
         400},
        {"GET /getaudio/a.mp3?filepath=/tmp/a.mp3&bitrate=99999999999 HTTP/1.1\r\n" + cookies +
             "\r\n",
         400},
        // Malformed fields that HTTP lets a server ignore.
        {"GET /robots.txt HTTP/1.1\r\nRange: bytes=x-y\r\nIf-Modified-Since: 32 Nov\r\n"
         "Cookie: =;;\r\n\r\n",
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(c.status, raw.status(c.head));
        // The program still answers after each.
        EXPECT_EQ(200, own.curl("/robots.txt").status);
    }
    const int status = own.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = own.log();
    EXPECT_EQ(std::string::npos, log.find("SHUTTING DOWN")) << log;
    EXPECT_EQ(std::string::npos, log.find("Connection ended by")) << log;
}

TEST(WebServerHardening, IdleAndTricklingClientsDoNotStarveANormalRequest)
{
    OrvaneServer own(hardenedOptions());
    const RawClient raw{own.port()};
    // Twice as many clients as the server has workers: half request lines that stop, and
    // clients that trickle a byte every 200 ms and never end their head.
    std::vector<Poco::Net::StreamSocket> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(raw.connect());
        RawClient::sendAll(idle.back(), "GET /robots.t");
    }
    std::atomic<bool> stop(false);
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 10; ++i) {
        tricklers.emplace_back([&raw, &stop]() {
            try {
                Poco::Net::StreamSocket socket = raw.connect();
                RawClient::sendAll(socket, "GET /robots.txt HTTP/1.1\r\n");
                while (!stop) {
                    RawClient::sendAll(socket, "X");
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            } catch (const Poco::Exception&) {
                // The server closed the connection under the client.
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Clock::time_point start = Clock::now();
    const HttpReply reply = own.curl("/robots.txt");
    const Clock::duration took = Clock::now() - start;
    stop = true;
    for (std::thread& t : tricklers) t.join();
    EXPECT_EQ(200, reply.status) << reply.error;
    // One head time (1 s) frees the workers; well before curl's own minute.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(200, own.curl("/robots.txt").status);
    const int status = own.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(WebServerHardening, FortyTricklingClientsOfAnotherAddressLeaveTheOwnerServedInTime)
{
    // The program's own head time (10 s) and bound of one address.
    OrvaneServer own;
    const Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(own.port()));
    // Half a head, a byte now and then, opened again whenever the server closes it.
    std::unique_ptr<TricklingClients> tricklers(new TricklingClients(
        40, "127.0.0.2", address, "GET /robots.txt HTTP/1.1\r\n", std::chrono::milliseconds(100)));
    int answered = 0;
    Clock::duration slowest{};
    for (int i = 0; i < 36; ++i) {
        const Clock::time_point start = Clock::now();
        const HttpReply reply = own.curl("/robots.txt");
        slowest = std::max(slowest, Clock::now() - start);
        if (reply.status == 200) ++answered;
    }
    tricklers.reset();
    EXPECT_EQ(36, answered);
    EXPECT_LT(slowest, std::chrono::seconds(2));
    const int status = own.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

namespace {

/// A request whose 3-byte body follows its head 50 ms later, from `from`: its answer.
std::string postInTwoParts(const std::string& from, int port, const std::string& target)
{
    Poco::Net::StreamSocket socket =
        connectFrom(from, Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    sendAll(socket, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                        "Content-Length: 3\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sendAll(socket, "x=1");
    return readAll(socket, 20000);
}

/// Ten times over, the owner here and a client of `from` whose body comes after its head are
/// each answered at once: not once a held connection has let a worker go (10 s).
void expectOwnerAndPromptClientServedAtOnce(const OrvaneServer& own, const std::string& from)
{
    for (int i = 0; i < 10; ++i) {
        Clock::time_point start = Clock::now();
        EXPECT_EQ(200, own.curl("/robots.txt").status);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
        start = Clock::now();
        const std::string remote = postInTwoParts(from, own.port(), "/core/getauthenticationinfo");
        EXPECT_EQ(200, statusOf(remote)) << remote.substr(0, 300);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    }
}

}  // namespace

TEST(WebServerHardening, PeersConnectionsKeptWhileTheirNextHeadTricklesLeaveTheOwnerServedAtOnce)
{
    OrvaneServer own;
    const Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(own.port()));
    // Peers' posts, whose connections the program keeps for the next; each then trickles its
    // next post's head a byte every 50 ms, never whole.
    const std::string post = "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(own.port()) +
                             "\r\nCookie: frompeer=a@b; messagetype=message; token=t\r\n"
                             "Content-Length: 5\r\n\r\nhello";
    const std::string next = post.substr(0, post.find("\r\n\r\n"));
    const std::vector<std::string> peers[] = {
        {"127.0.0.2", "127.0.0.3"},
        {"127.0.0.2", "127.0.0.3", "127.0.0.4"},
    };
    for (const auto& from : peers) {
        SCOPED_TRACE(from.size());
        // Ten from each address: more than the web server's workers (15) from three.
        const KeptClients kept(from, 10, address, post, next, std::chrono::milliseconds(50));
        const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
        while (kept.kept() < static_cast<int>(10 * from.size()) && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(kept.kept(), static_cast<int>(10 * from.size()));
        // A client of another address beside the owner.
        expectOwnerAndPromptClientServedAtOnce(own, "127.0.0.9");
    }
    const int status = own.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(WebServerHardening, WhileManyAddressesHoldEveryPlaceOfTheGateTheOwnerAndAPromptClientAreServed)
{
    OrvaneServer own;
    const Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(own.port()));
    // Commands whose bodies (30,000 bytes) trickle at 1.2 KB/s, just above the least rate,
    // ten from each of 27 addresses: more than the gate holds (256), so that those that waited
    // longest give way to the new ones, which come back in turn.
    const std::string post = "POST /core/getauthenticationinfo HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(own.port()) +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 30000\r\n\r\n";
    std::vector<std::string> from;
    for (int i = 2; i <= 28; ++i) from.push_back("127.0.0." + std::to_string(i));
    const TricklingCrowd crowd(from, 10, address, post, std::chrono::milliseconds(100), 120);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
    while (crowd.connections() <= 300 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(crowd.connections(), 300);
    // The prompt client waits in the gate a moment for its body: not the one that gives way.
    expectOwnerAndPromptClientServedAtOnce(own, "127.0.0.40");
    const int status = own.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(WebServerHardening, LongRequestLinesAreServedOrAnswered414AtOnceWithTheWholePage)
{
    OrvaneServer own(hardenedOptions());
    const RawClient raw{own.port()};
    const struct {
        std::size_t line;  // bytes of the request line
        int status;
    } cases[] = {{8 * 1024, 200}, {16 * 1024, 200}, {20 * 1024, 414}, {100 * 1000, 414}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string start = "GET /robots.txt?", end = " HTTP/1.1";
        const std::string line = start + std::string(c.line - start.size() - end.size(), 'a') + end;
        Poco::Net::StreamSocket socket = raw.connect();
        const Clock::time_point begun = Clock::now();
        RawClient::sendAll(socket, line + "\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string answer = RawClient::readAll(socket);
        EXPECT_EQ(c.status, statusOf(answer)) << answer.substr(0, 300);
        // At once, not after the head time (1 s here).
        EXPECT_LT(Clock::now() - begun, std::chrono::milliseconds(900));
        EXPECT_TRUE(bodyMatchesContentLength(answer)) << answer.substr(0, 300);
    }
}

TEST(WebServerHardening, ACommandWhoseBodyEndsShortIsAnswered400AtOnceAndNotTaken)
{
    OrvaneServer own(hardenedOptions());
    own.createAndLogIn();
    const RawClient raw{own.port()};
    Poco::Net::StreamSocket socket = raw.connect();
    const Clock::time_point begun = Clock::now();
    const std::string body = "guestusername=short&guestpassword=secret-pass2";
    RawClient::sendAll(socket, "POST /core/addguestuser HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Cookie: " +
                                   own.cookieHeader() +
                                   "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                   "Content-Length: " +
                                   std::to_string(body.size() + 20) + "\r\n\r\n" + body);
    socket.shutdownSend();
    const std::string answer = RawClient::readAll(socket);
    EXPECT_EQ(400, statusOf(answer)) << answer;
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(2));
    // Nothing of it was taken.
    const HttpReply guests = own.curl("/core/getguestuserlist");
    EXPECT_EQ(std::string::npos, guests.body.find("short")) << guests.body;
}

TEST_F(WebServerEndToEnd, RoutesAnswerAsAUserSeesThem)
{
    struct Case {
        const char* target;
        int status;
        const char* location;
    } cases[] = {
        {"/", 302, "/ui/core/index.html"},
        {"/mobile", 302, "/ui/mobile/index.html"},
        {"/guest", 302, "/ui/guest/index.html"},
        {"/no/such/thing", 404, ""},
    };
    for (const Case& c : cases) {
        const HttpReply reply = server->curl(c.target);
        EXPECT_EQ(c.status, reply.status) << c.target << reply.error;
        if (*c.location) {
            EXPECT_NE(std::string::npos, reply.header("Location").find(c.location)) << c.target;
        }
    }
}

TEST_F(WebServerEndToEnd, TheNotFoundPageIsWellFormed)
{
    const HttpReply reply = server->curl("/no/such/thing");
    ASSERT_EQ(404, reply.status);
    EXPECT_TRUE(xmlWellFormed(reply.body)) << reply.body;
}

TEST_F(WebServerEndToEnd, ShippedIconsAreServed)
{
    EXPECT_EQ(200, server->curl("/favicon.ico").status);
    EXPECT_EQ(200, server->curl("/robots.txt").status);
}

namespace {

/// `headers` without the "Date" line, which differs from one answer to the next.
std::string withoutDate(const std::string& headers)
{
    std::string out;
    std::istringstream lines(headers);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 5, "Date:") != 0) out += line + "\n";
    return out;
}

/// The cookie file with each cookie's value (random for the login cookies) left out.
std::string jarWithoutValues(const OrvaneServer& server)
{
    std::string out;
    std::istringstream lines(readFile(server.cookieJar()));
    for (std::string line; std::getline(lines, line);) {
        const std::string::size_type tab = line.rfind('\t');
        const bool cookie = tab != std::string::npos && tab + 1 < line.size();
        out += (cookie ? line.substr(0, tab) + "\t<value>" : line) + "\n";
    }
    return out;
}

// The harness sends plain requests from the test process (support/HttpRequest.h): the program
// must answer them as it answers curl, and the cookie jar must come out as curl leaves it.
TEST(InProcessRequests, TheProgramAnswersThemAsItAnswersCurl)
{
    OrvaneServer own;
    own.createAndLogIn();

    struct Case {
        const char* target;
        std::vector<std::string> args;
    } cases[] = {
        {"/core/getauthenticationinfo", {}},
        {"/core/getauthenticationinfo", {"--data-urlencode", "a=b c", "-d", "x=1"}},
        {"/core/getprofilelist", {"-X", "POST", "-H", "X-Requested-With: XMLHttpRequest"}},
        {"/core/getauthenticationinfo", {"--interface", "127.0.0.2"}},
        {"/no/such/thing", {}},
        {"/robots.txt", {"-H", "If-Modified-Since: Wed, 21 Oct 2015 07:28:00 GMT"}},
        // Redirects are not followed.
        {"/", {}},
    };
    for (const Case& c : cases) {
        PlainRequest request;
        ASSERT_TRUE(request.read(c.args, own.url(c.target), true)) << c.target;
        const HttpReply fast = own.curl(c.target, c.args);
        const HttpReply slow = own.curlProcess(c.target, c.args);
        EXPECT_EQ(slow.status, fast.status) << c.target;
        EXPECT_EQ(withoutDate(slow.headers), withoutDate(fast.headers)) << c.target;
        EXPECT_EQ(slow.body, fast.body) << c.target;
        EXPECT_EQ("", fast.error) << c.target;
    }
    // Both were logged in, each with the jar the other one wrote.
    EXPECT_NE(std::string::npos, own.curlProcess("/core/getauthenticationinfo")
                                     .body.find("<authenticated>1</authenticated>"));

    // A log-in through curl leaves the jar as the one sent from here does.
    const std::vector<std::string> logIn = {"--data-urlencode", "profile=alice", "--data-urlencode",
                                            "password=secret-pass1"};
    own.clearCookies();
    ASSERT_EQ(200, own.curl("/core/loginprofile", logIn).status);
    const std::string jarAfterLogIn = jarWithoutValues(own);
    ASSERT_NE(std::string::npos, jarAfterLogIn.find("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\t"));
    own.clearCookies();
    ASSERT_EQ(200, own.curlProcess("/core/loginprofile", logIn).status);
    EXPECT_EQ(jarAfterLogIn, jarWithoutValues(own));

    // A log-out clears the cookies the same way from either.
    EXPECT_EQ(200, own.post("/core/logoutprofile", {}).status);
    const std::string jarAfterLogOut = readFile(own.cookieJar());
    ASSERT_EQ(200, own.curl("/core/loginprofile", logIn).status);
    EXPECT_EQ(200, own.curlProcess("/core/logoutprofile", {"-X", "POST"}).status);
    EXPECT_EQ(jarAfterLogOut, readFile(own.cookieJar()));
}

}  // namespace
