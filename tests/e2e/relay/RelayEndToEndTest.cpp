// The running program reached from outside through the stand-in relay: its tunnel verified,
// requests through the relay's proxy port answered as remote ones.

#include "support/OrvaneServer.h"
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

/// Waits (a minute at most) until `done` holds.
template <typename Condition>
bool relayEventually(Condition done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

const char* const kRelayRemoteRefusal = "Function not available when connected remotely";

class RelayEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder.reset(new TempDir);
        // The relay's key pair as scripts/run makes it: RSA, exponent 17; the program holds the
        // public half's DER in hexadecimal.
        const std::string key = folder->file("relay-key.pem");
        const ToolResult made =
            runTool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                "-pkeyopt", "rsa_keygen_pubexp:17", "-out", key});
        ASSERT_EQ(0, made.exitCode) << made.err;
        const ToolResult pub = runTool("openssl", {"pkey", "-in", key, "-pubout", "-outform", "DER",
                                                   "-out", folder->file("relay.der")});
        ASSERT_EQ(0, pub.exitCode) << pub.err;
        services.reset(new ServicesProcess(0, key));

        OrvaneServer::Options options;
        options.sharedServices = services.get();
        options.relay = true;
        options.settings["RelayPort"] = services->relayPort();
        options.settings["RelayPublicKey"] = toHex(readFile(folder->file("relay.der")));
        options.programsOnPath["xdg-open"] = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                             folder->file("opened.txt") + "'\n";
        server.reset(new OrvaneServer(options));
        server->createAndLogIn("alice");
        // The relay is asked for once the program is online; the tunnel is verified when the
        // relay has checked the profile's token and the program the relay's signature.
        ASSERT_TRUE(relayEventually([] {
            for (const std::string& line : services->relayLog())
                if (line.compare(0, 9, "VERIFIED ") == 0) {
                    relayHost = line.substr(9);
                    return true;
                }
            return false;
        })) << server->log();
        ASSERT_TRUE(relayEventually([] {
            return xmlText(server->curl("/core/getrelaystatus").body, "//active") == "1";
        })) << server->curl("/core/getrelaystatus").body;
    }
    static void TearDownTestSuite()
    {
        server.reset();
        if (services) {
            EXPECT_EQ(0, services->stop());
        }
        services.reset();
        folder.reset();
    }
    void SetUp() override
    {
        if (!server || relayHost.empty()) GTEST_SKIP() << "the tunnel was not verified";
        services->scriptRelay("");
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

    static std::unique_ptr<TempDir> folder;
    static std::unique_ptr<ServicesProcess> services;
    static std::unique_ptr<OrvaneServer> server;
    static std::string relayHost;
};

std::unique_ptr<TempDir> RelayEndToEnd::folder;
std::unique_ptr<ServicesProcess> RelayEndToEnd::services;
std::unique_ptr<OrvaneServer> RelayEndToEnd::server;
std::string RelayEndToEnd::relayHost;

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
    // Requests whose outside connection ends right after them: the relay sends
    // REMOVECONNECTION at once and the tunnel closes its local connection, possibly before
    // the web server has read the request; it is still a relayed one.
    const std::string head = "POST /core/launchexplorer HTTP/1.1\r\nHost: " + relayHost +
                             "\r\nCookie: " + server->cookieHeader() +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    std::vector<std::string> abrupt;
    for (const char* script : {"", "unmarked\n"}) {
        services->scriptRelay(script);
        for (int i = 0; i < 10; ++i) {
            abrupt.push_back("http://127.0.0.1/abrupt-" + std::to_string(abrupt.size()));
            const std::string body = "location=" + relayEncoded(abrupt.back());
            const std::string request = head + "Content-Length: " + std::to_string(body.size()) +
                                        "\r\n\r\n" + body;
            Poco::Net::StreamSocket socket(Poco::Net::SocketAddress(
                "127.0.0.1", static_cast<Poco::UInt16>(services->proxyPort())));
            socket.sendBytes(request.data(), static_cast<int>(request.size()));
            socket.close();
        }
    }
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
    EXPECT_EQ(std::string::npos, all.find("/abrupt-")) << all;
}

}  // namespace
