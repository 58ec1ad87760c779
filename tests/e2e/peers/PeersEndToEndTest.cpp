// The peer road of the running program: posts to "/p2p" are answered at once with the
// program's start time whatever they hold, and the network service drops what it cannot use;
// the owner's "connectiondata" document, and its refusal without a login.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

using namespace Orvane::Test;

namespace {

const char* const kFrom = "visitor~home@127.0.0.1";

class PeersEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server.reset(new OrvaneServer(OrvaneServer::Options()));
        server->createAndLogIn("peerowner", "peer-secret1", "peerowner@example.com");
    }
    static void TearDownTestSuite() { server.reset(); }

    /// A post of `body` as a peer makes it, with the message type `type`.
    static HttpReply post(const std::string& type, const std::string& body)
    {
        TempDir dir;
        writeFile(dir.file("body"), body);
        return server->curl("/p2p",
                            {"-H",
                             "Cookie: frompeer=" + std::string(kFrom) + "; messagetype=" + type +
                                 "; token=2026-12-14 09:00:00",
                             "-H", "Content-Type: application/x-www-form-urlencoded",
                             "--data-binary", "@" + dir.file("body")},
                            false);
    }

    /// Waits until the program's log holds `text`.
    static bool waitLog(const std::string& text)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (server->log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> PeersEndToEnd::server;

}  // namespace

TEST_F(PeersEndToEnd, EveryPostIsAnsweredWithTheStartTimeAndDroppedByTheService)
{
    struct Case {
        const char* name;
        const char* type;
        std::string body;
        std::string logged;
    };
    const Case cases[] = {
        {"no bytes", "message", "", std::string("Bad Message data length [0] from : ") + kFrom},
        {"an unknown type", "nonsense", "x",
         "Unknown P2P Message...Orvane::Core::CoreNetworkService::onP2PMessage"},
        {"an offer without a connection", "dhhandshake", std::string("\x00\xff garbage", 10),
         "Missing Connection for dhHandshake"},
    };
    std::string started;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = post(c.type, c.body);
        EXPECT_EQ(200, reply.status) << reply.error;
        EXPECT_EQ("text/xml", reply.header("Content-Type"));
        std::vector<std::string> texts;
        ASSERT_TRUE(xmlTexts(
            reply.body,
            {"/commands/command/type", "/commands/command/result", "/commands/command/message"},
            texts))
            << reply.body;
        EXPECT_EQ("p2p", texts[0]);
        EXPECT_EQ("1", texts[1]);
        EXPECT_TRUE(
            std::regex_match(texts[2], std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
            << texts[2];
        if (started.empty()) started = texts[2];
        EXPECT_EQ(started, texts[2]);
        EXPECT_TRUE(waitLog(c.logged)) << c.logged;
    }
}

TEST_F(PeersEndToEnd, TheOwnerReadsTheConnectionDataAndOthersAreRefusedAtOnce)
{
    const HttpReply owner = server->curl("/app/CoreNetworkService/connectiondata");
    EXPECT_EQ(200, owner.status) << owner.error;
    std::vector<std::string> texts;
    ASSERT_TRUE(xmlTexts(owner.body,
                         {"count(/connectiondata/meta/*)", "count(/connectiondata/connectionitem)",
                          "/connectiondata/meta/throttlequeuetimerduration"},
                         texts))
        << owner.body;
    EXPECT_EQ("6", texts[0]);
    EXPECT_EQ("0", texts[1]);
    EXPECT_EQ("1", texts[2]);

    const auto start = std::chrono::steady_clock::now();
    const HttpReply stranger = server->curl("/app/CoreNetworkService/connectiondata", {}, false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(200, stranger.status);
    ASSERT_TRUE(xmlTexts(
        stranger.body,
        {"/commands/command/type", "/commands/command/result", "/commands/command/message"}, texts))
        << stranger.body;
    EXPECT_EQ("AuthenticationFailed", texts[0]);
    EXPECT_EQ("0", texts[1]);
    EXPECT_EQ("Bad Role", texts[2]);
}
