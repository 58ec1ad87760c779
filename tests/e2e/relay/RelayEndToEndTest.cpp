// The running program reached from outside through the stand-in relay: its tunnel verified,
// requests through the relay's proxy port answered as remote ones.

#include "RelayRig.h"

#include "support/OrvaneServer.h"
#include "support/RawHttp.h"
#include "support/ServicesProcess.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Test;

namespace {

std::string relayEncoded(const std::string& text)
{
    std::string out;
    Poco::URI::encode(text, "!#$&'()*+,/:;=?@[]%\"<> ", out);
    return out;
}

const char* const kRelayRemoteRefusal = "Function not available when connected remotely";
/// The web server's workers (its thread pool's most).
const int kWebWorkers = 15;

class RelayEndToEnd : public RelayRigTest {
protected:
    static void SetUpTestSuite()
    {
        startRig(
            [](OrvaneServer::Options& options) {
            options.programsOnPath["xdg-open"] = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                                 folder->file("opened.txt") + "'\n";
            },
            [](OrvaneServer& program) { program.createAndLogIn("alice"); });
    }
    void SetUp() override
    {
        RelayRigTest::SetUp();
        if (!IsSkipped()) services->scriptRelay("");
    }

    static std::string proxy()
    {
        return "http://127.0.0.1:" + std::to_string(services->proxyPort());
    }
    /// `target` requested through the relay's proxy by the relay name, with the owner's
    /// cookies.
    static HttpReply relayed(const std::string& target, std::vector<std::string> args = {})
    {
        args.insert(args.end(), {"-x", proxy(), "-H", "Cookie: " + server->cookieHeader()});
        return server->curl("http://" + relayHost + target, args, false);
    }
    static std::string opened()
    {
        const std::string file = folder->file("opened.txt");
        return Poco::File(file).exists() ? readFile(file) : std::string();
    }
};

TEST_F(RelayEndToEnd, ADownloadOf100MBThroughTheRelayArrivesWhole)
{
    TempDir data;
    const std::string big = data.file("big.bin");
    const ToolResult made =
        runTool("dd", {"if=/dev/urandom", "of=" + big, "bs=1048576", "count=100", "status=none"});
    ASSERT_EQ(0, made.exitCode) << made.err;
    const std::string received = data.file("received.bin");
    const ToolResult fetched = runTool(
        "curl",
        {"-sS", "--max-time", "300", "-o", received, "-w", "%{http_code}", "-x", proxy(), "-H",
         "Cookie: " + server->cookieHeader(),
         "http://" + relayHost + "/download?filepath=" + relayEncoded(big) + "&filename=big.bin"});
    ASSERT_EQ(0, fetched.exitCode) << fetched.err;
    EXPECT_EQ("200", fetched.out);
    const ToolResult same = runTool("cmp", {big, received});
    EXPECT_EQ(0, same.exitCode) << same.out << same.err;
}

TEST_F(RelayEndToEnd, TheOwnerIsAnsweredAsRemoteUnderTheRelayName)
{
    // With or without the relay's marking: the tunnel's own ports tell relayed requests apart.
    for (const char* script : {"", "unmarked\n"}) {
        SCOPED_TRACE(script);
        services->scriptRelay(script);
        const HttpReply info = relayed("/core/getauthenticationinfo");
        EXPECT_EQ(200, info.status) << info.body;
        EXPECT_EQ("1", xmlText(info.body, "//authenticated")) << info.body;
        EXPECT_EQ("1", xmlText(info.body, "//isremote")) << info.body;
        EXPECT_EQ("alice", xmlText(info.body, "//profile")) << info.body;
    }
    // The same name sent straight to the web server is another site's.
    const HttpReply straight =
        server->curl("/core/getauthenticationinfo", {"-H", "Host: " + relayHost});
    EXPECT_EQ(403, straight.status) << straight.body;
    const HttpReply local = server->curl("/core/getauthenticationinfo");
    EXPECT_EQ("0", xmlText(local.body, "//isremote")) << local.body;
}

TEST_F(RelayEndToEnd, BodiesTricklingFromTwoAddressesAndThroughTheRelayLeaveTheOwnerServed)
{
    // Peer posts whose heads are whole and whose bodies trickle 2 KiB a second, twice the least
    // rate (1 KiB), so that each would hold a worker until its body ends (eight minutes); opened
    // again whenever the program closes them: ten from each of two other addresses and thirty
    // through the relay's proxy, which reach the web server from 127.0.0.1 as the owner's browser
    // does; together far more than the web server's workers.
    const Poco::Net::SocketAddress web("127.0.0.1", static_cast<Poco::UInt16>(server->port()));
    const Poco::Net::SocketAddress proxy("127.0.0.1",
                                         static_cast<Poco::UInt16>(services->proxyPort()));
    const auto post = [](const std::string& host) {
        return "POST /p2p HTTP/1.1\r\nHost: " + host +
               "\r\nCookie: frompeer=a@b; messagetype=message\r\nContent-Length: 1000000\r\n\r\n";
    };
    const std::chrono::seconds pause(1);
    const std::size_t piece = 2048;
    const TricklingClients second(10, "127.0.0.2", web, post("x"), pause, PortBound(), piece);
    const TricklingClients third(10, "127.0.0.3", web, post("x"), pause, PortBound(), piece);
    const TricklingClients relayed(30, "127.0.0.1", proxy, post(relayHost), pause, PortBound(),
                                   piece);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The owner logs in and runs commands, here and through the relay, each answered within
    // seconds, not once a trickler's body has ended; the bound leaves a loaded machine under a
    // sanitizer room.
    typedef std::chrono::steady_clock Clock;
    const auto within = std::chrono::seconds(20);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Clock::time_point start = Clock::now();
        EXPECT_NO_THROW(server->logIn("alice", "secret-pass1"));
        EXPECT_LT(Clock::now() - start, within);
        start = Clock::now();
        const HttpReply info = server->curl("/core/getauthenticationinfo");
        EXPECT_EQ("1", xmlText(info.body, "//authenticated")) << info.body;
        EXPECT_LT(Clock::now() - start, within);
        start = Clock::now();
        const HttpReply remote = RelayEndToEnd::relayed("/core/getauthenticationinfo");
        EXPECT_EQ("1", xmlText(remote.body, "//isremote")) << remote.body;
        EXPECT_LT(Clock::now() - start, within);
    }
}

TEST_F(RelayEndToEnd,
       SmallBodiesTricklingFromManyAddressesAndThroughTheRelayLeaveOthersBodiesServed)
{
    // Commands whose heads are whole and whose bodies (30,000 bytes, within what the web
    // server's gate gathers with a head) trickle at 1.2 KB/s, just above the least rate, for
    // about 25 s each: ten from each of six other addresses and thirty through the relay's
    // proxy, which reach the web server from 127.0.0.1; opened again whenever the program closes
    // them. Read on workers, they would hold every place that such clients' bodies may have
    // there at once.
    const Poco::Net::SocketAddress web("127.0.0.1", static_cast<Poco::UInt16>(server->port()));
    const Poco::Net::SocketAddress proxy("127.0.0.1",
                                         static_cast<Poco::UInt16>(services->proxyPort()));
    const std::string own = "127.0.0.1:" + std::to_string(server->port());
    const auto post = [](const std::string& host, std::size_t length) {
        return "POST /core/getauthenticationinfo HTTP/1.1\r\nHost: " + host +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(length) + "\r\n\r\n";
    };
    std::vector<std::string> from;
    for (int i = 2; i <= 7; ++i) from.push_back("127.0.0." + std::to_string(i));
    const std::chrono::milliseconds pause(100);
    const std::size_t piece = 120;
    const TricklingCrowd addresses(from, 10, web, post(own, 30000), pause, piece);
    const TricklingCrowd relayed({"127.0.0.1"}, 30, proxy, post(relayHost, 30000), pause, piece);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Requests whose bodies come a moment after their heads, so that their bodies are still
    // arriving when their heads are read: from another address, through the relay, and the
    // owner's log-in here; each answered, within seconds.
    typedef std::chrono::steady_clock Clock;
    const auto inTwoParts = [&post](const std::string& from, const Poco::Net::SocketAddress& to,
                                    const std::string& host) {
        Poco::Net::StreamSocket socket = connectFrom(from, to);
        sendAll(socket, post(host, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sendAll(socket, "x=1");
        return readAll(socket, 20000);
    };
    const auto within = std::chrono::seconds(10);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Clock::time_point start = Clock::now();
        const std::string remote = inTwoParts("127.0.0.9", web, own);
        EXPECT_EQ(200, statusOf(remote)) << remote.substr(0, 300);
        EXPECT_LT(Clock::now() - start, within);
        start = Clock::now();
        const std::string visitor = inTwoParts("127.0.0.1", proxy, relayHost);
        EXPECT_EQ(200, statusOf(visitor)) << visitor.substr(0, 300);
        EXPECT_NE(std::string::npos, visitor.find("<isremote>1</isremote>")) << visitor;
        EXPECT_LT(Clock::now() - start, within);
        start = Clock::now();
        EXPECT_NO_THROW(server->logIn("alice", "secret-pass1"));
        EXPECT_LT(Clock::now() - start, within);
    }
    // None of the tricklers was closed: each kept the pace, in the gate.
    EXPECT_EQ(60, addresses.connections());
    EXPECT_EQ(30, relayed.connections());
}

TEST_F(RelayEndToEnd, LaunchExplorerIsRefusedThroughTheRelay)
{
    int n = 0;
    for (const char* script : {"", "unmarked\n"}) {
        SCOPED_TRACE(script);
        services->scriptRelay(script);
        const std::string location = "http://127.0.0.1/relayed-" + std::to_string(++n);
        const HttpReply reply = relayed("/core/launchexplorer",
                                        {"--data-binary", "location=" + relayEncoded(location)});
        EXPECT_EQ(200, reply.status);
        EXPECT_EQ("0", xmlText(reply.body, "//result")) << reply.body;
        EXPECT_NE(std::string::npos, reply.body.find(kRelayRemoteRefusal)) << reply.body;
    }
    // A request whose outside connection ends right after it: the relay sends
    // REMOVECONNECTION at once and the tunnel closes its local connection. Every worker of the
    // web server is held by a command from this computer whose body, larger than the web
    // server's gate gathers, is still awaited meanwhile (a half-sent head or a small body holds
    // none), so that the server reads the request only after the tunnel has let go of it; it is
    // still a relayed one, although unmarked and naming the web server itself as its Host (a
    // local request would be served).
    const auto held = [] {
        std::vector<Poco::Net::StreamSocket> workers;
        const std::string head = "POST /core/getauthenticationinfo HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(server->port()) +
                                 "\r\nContent-Type: application/x-www-form-urlencoded"
                                 "\r\nContent-Length: 1000000\r\n\r\nx=1";
        for (int i = 0; i < kWebWorkers; ++i) {
            workers.emplace_back(
                Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server->port())));
            workers.back().sendBytes(head.data(), static_cast<int>(head.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return workers;
    };
    const auto launch = [](const std::string& target, const std::string& location) {
        const std::string body = "location=" + relayEncoded(location);
        return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
               "\r\nCookie: " + server->cookieHeader() +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const auto sendAndClose = [](int port, const std::string& request) {
        Poco::Net::StreamSocket socket(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
        socket.sendBytes(request.data(), static_cast<int>(request.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        socket.close();
    };
    const auto removals = [] {
        int n = 0;
        for (const std::string& line : services->relayLog())
            if (line.compare(0, 17, "REMOVECONNECTION ") == 0) ++n;
        return n;
    };
    {
        // The same shape straight from this computer: held, then served once the workers are
        // free, although its client has gone.
        std::vector<Poco::Net::StreamSocket> workers = held();
        EXPECT_EQ(0, server->curl("/core/getauthenticationinfo", {"--max-time", "1"}).status)
            << "a worker was free";
        sendAndClose(server->port(), launch("/core/launchexplorer", "http://127.0.0.1/held-local"));
    }
    ASSERT_TRUE(relayEventually([] { return opened().find("/held-local") != std::string::npos; }))
        << server->log();
    services->scriptRelay("unmarked\n");
    {
        std::vector<Poco::Net::StreamSocket> workers = held();
        const int before = removals();
        sendAndClose(services->proxyPort(), launch("http://" + relayHost + "/core/launchexplorer",
                                                   "http://127.0.0.1/held-relayed"));
        // The tunnel's own REMOVECONNECTION: it has closed its local connection.
        ASSERT_TRUE(relayEventually([&] { return removals() > before; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    services->scriptRelay("");
    // A relayed request with an answer behind them (the tunnel takes its channels in order),
    // then a launch from this computer (the web server takes connections in order).
    EXPECT_EQ(200, relayed("/core/getauthenticationinfo").status);
    const std::string done = "http://127.0.0.1/local";
    const HttpReply local =
        server->curl("/core/launchexplorer", {"--data-binary", "location=" + relayEncoded(done)});
    EXPECT_EQ("1", xmlText(local.body, "//result")) << local.body;
    ASSERT_TRUE(relayEventually([&done] { return opened().find(done) != std::string::npos; }));
    // The program opens its own page at log-in; nothing relayed started a browser.
    const std::string all = opened();
    EXPECT_EQ(std::string::npos, all.find("/relayed-")) << all;
    EXPECT_EQ(std::string::npos, all.find("/held-relayed")) << all;
}

}  // namespace
