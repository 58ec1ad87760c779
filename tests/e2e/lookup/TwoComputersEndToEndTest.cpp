// Two computers that share a group find each other through the directory and talk: north
// looks south up once the network has come on line, reaches it through a forward ping,
// connects, both verify each other through the directory, and north's hello is answered. Both
// caches then show the other CONNECTED, north's one connection carries more bytes with each
// further hello, and when south logs out it leaves the directory and north forgets it. Once
// with north serving plain HTTP and once with north serving HTTPS under its own certificate.

#include "support/OrvaneServer.h"
#include "support/TwoComputers.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Orvane::Test;

namespace {

// Every line the directory logged so far, joined, kept across calls (each call only adds the
// new ones).
class DirectoryLog {
public:
    explicit DirectoryLog(ServicesProcess& services) : m_services(services) {}
    bool holds(const std::string& text)
    {
        for (const std::string& line : m_services.newDirectoryRequests()) m_text += line + "\n";
        return m_text.find(text) != std::string::npos;
    }
    const std::string& text() const { return m_text; }

private:
    ServicesProcess& m_services;
    std::string m_text;
};

// The state of `peer` in the computer's "activecachedata" document; "" when it has no entry,
// "unreadable" when no document came.
std::string cacheState(const OrvaneServer& computer, const std::string& peer)
{
    const HttpReply reply = computer.curl("/app/CoreNetworkService/activecachedata");
    if (!xmlWellFormed(reply.body)) return "unreadable";
    return xmlText(reply.body, "/activecache/cacheitem[peerid='" + peer + "']/state");
}

// The number of connection items and the sum of the first one's two totals in the
// computer's "connectiondata" document.
struct ConnectionFigures {
    int items = -1;
    long long bytes = -1;
};
ConnectionFigures connectionFigures(const OrvaneServer& computer)
{
    const HttpReply reply = computer.curl("/app/CoreNetworkService/connectiondata");
    std::vector<std::string> texts;
    ConnectionFigures figures;
    if (!xmlTexts(reply.body,
                  {"count(/connectiondata/connectionitem)",
                   "/connectiondata/connectionitem[1]/incomingdatatotal",
                   "/connectiondata/connectionitem[1]/outgoingdatatotal"},
                  texts))
        return figures;
    figures.items = std::atoi(texts[0].c_str());
    figures.bytes = std::atoll(texts[1].c_str()) + std::atoll(texts[2].c_str());
    return figures;
}

class TwoComputersEndToEnd : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(TwoComputersEndToEnd, NorthFindsSouthTheyTalkAndNorthForgetsSouthWhenItLogsOut)
{
    TwoComputers::Options options;
    options.northHttps = GetParam();
    TwoComputers computers(options);
    OrvaneServer& north = computers.north();
    OrvaneServer& south = computers.south();
    const std::string northPeer = computers.northPeer();
    const std::string southPeer = computers.southPeer();
    DirectoryLog directory(computers.services());

    // North's hello is answered: south is connected as far as north's peers know.
    ASSERT_TRUE(TwoComputers::waitLog(north, "PeerManager: raisePeerConnectEvent for " + southPeer))
        << north.log();
    // The way there: the look-up, the forward ping, the connection to the other's own address,
    // and a verification of each by the other through the directory. Both say hello when they
    // come online: whichever asks first makes the one connection.
    EXPECT_TRUE(directory.holds("LOOKUPMANY " + southPeer) ||
                directory.holds("LOOKUPMANY " + northPeer))
        << directory.text();
    const bool northAsked = directory.holds("FWDPING " + southPeer + " for " + northPeer);
    const bool southAsked = directory.holds("FWDPING " + northPeer + " for " + southPeer);
    EXPECT_TRUE(northAsked || southAsked) << directory.text();
    if (northAsked) {
        EXPECT_NE(std::string::npos,
                  north.log().find("Adding Peer to Cache. Peer " + southPeer +
                                   " set to Connecting State. URL is http://127.0.0.1:" +
                                   std::to_string(south.port())))
            << north.log();
    } else {
        EXPECT_NE(std::string::npos,
                  south.log().find("Adding Peer to Cache. Peer " + northPeer +
                                   " set to Connecting State. URL is " +
                                   (options.northHttps ? "https" : "http") +
                                   "://127.0.0.1:" + std::to_string(north.port())))
            << south.log();
    }
    EXPECT_TRUE(TwoComputers::waitUntil([&]() {
        return directory.holds("PEERVERIFY " + southPeer + " for " + northPeer) &&
               directory.holds("PEERVERIFY " + northPeer + " for " + southPeer);
    })) << directory.text();

    EXPECT_TRUE(
        TwoComputers::waitUntil([&]() { return cacheState(north, southPeer) == "CONNECTED"; }));
    EXPECT_TRUE(
        TwoComputers::waitUntil([&]() { return cacheState(south, northPeer) == "CONNECTED"; }));

    // One connection, and each further hello adds to its totals.
    const ConnectionFigures before = connectionFigures(north);
    EXPECT_EQ(1, before.items);
    const HttpReply hello = north.curl("/app/peergroup/sayhello");
    EXPECT_EQ("1", xmlText(hello.body, "/commands/command/result")) << hello.body;
    EXPECT_TRUE(TwoComputers::waitUntil([&]() {
        const ConnectionFigures now = connectionFigures(north);
        return now.items == 1 && now.bytes > before.bytes;
    }));

    // South leaves: it ends its registration and its connection, and north forgets it.
    const HttpReply logout = south.post("/core/logoutprofile", {});
    EXPECT_EQ(200, logout.status) << logout.error;
    EXPECT_TRUE(TwoComputers::waitUntil([&]() {
        return directory.holds("ENDUPDATE " + southPeer);
    })) << directory.text();
    EXPECT_TRUE(TwoComputers::waitUntil([&]() { return cacheState(north, southPeer).empty(); }))
        << north.curl("/app/CoreNetworkService/activecachedata").body;
    EXPECT_TRUE(TwoComputers::waitUntil([&]() { return connectionFigures(north).items == 0; }));
}

INSTANTIATE_TEST_SUITE_P(NorthServes, TwoComputersEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "HTTPS" : "HTTP");
});
