// Two computers through the directory and the relay: north's tunnel is verified before south
// logs in; south reaches north by its relay name through the relay's proxy and north's tunnel,
// north answers south by name straight at south's registered address (the proxy has no tunnel
// for south), both verify each other through the directory and the hello is answered. Every
// "/p2p" post north's web server received came through its tunnel. The directory answers on
// its usual port (24465), which the test holds against other test runs.

#include "support/OrvaneServer.h"
#include "support/PortLock.h"
#include "support/TwoComputers.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::Test;

namespace {

/// The directory's usual port, which a domain named without port leads to.
const int kDirectoryPort = 24465;

/// The lines of `text` that hold `part`.
int relayTwoCount(const std::string& text, const std::string& part)
{
    std::istringstream lines(text);
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) ++n;
    return n;
}

/// The "/p2p" posts in a program's `log` whose request was not logged as relayed, just before,
/// by the thread that served it. (A post whose first line is logged and its second not yet
/// counts as neither.)
int unrelayedPosts(const std::string& log)
{
    std::map<std::string, std::string> lastLineOf;  // by the thread's number ("[16]")
    std::istringstream lines(log);
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string::size_type open = line.find(" [");
        const std::string thread =
            open == std::string::npos ? "" : line.substr(open, line.find(']', open) - open);
        std::string& last = lastLineOf[thread];
        if (line.find("] [POST] [/p2p") != std::string::npos &&
            last.find("Relayed request [POST] [/p2p") == std::string::npos)
            ++n;
        last = line;
    }
    return n;
}

std::string relayTwoJoined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

std::string relayTwoCacheState(const OrvaneServer& computer, const std::string& peer)
{
    const HttpReply reply = computer.curl("/app/CoreNetworkService/activecachedata");
    return xmlText(reply.body, "/activecache/cacheitem[peerid='" + peer + "']/state");
}

}  // namespace

TEST(RelayTwoComputers, SouthReachesNorthThroughItsTunnelAndNorthAnswersStraight)
{
    const PortLock directoryPort(kDirectoryPort);
    TempDir keys;
    const std::string key = keys.file("relay-key.pem");
    ASSERT_EQ(
        0, runTool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                               "-pkeyopt", "rsa_keygen_pubexp:17", "-out", key})
               .exitCode);
    ASSERT_EQ(0, runTool("openssl", {"pkey", "-in", key, "-pubout", "-outform", "DER", "-out",
                                     keys.file("relay.der")})
                     .exitCode);
    TwoComputers::Options options;
    options.relayKey = key;
    options.relayPublicKey = toHex(readFile(keys.file("relay.der")));
    options.directoryPort = kDirectoryPort;
    // A name-form URL holds one port only: the domain without one, the HTTPS port a setting.
    options.domain = "127.0.0.1";
    // Behind two different public addresses: neither is in the other's network.
    options.directoryScript = "address north 127.0.0.2:40001\naddress south 127.0.0.3:40002\n";
    std::unique_ptr<TwoComputers> made;
    try {
        made.reset(new TwoComputers(options));
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    TwoComputers& computers = *made;
    OrvaneServer& north = computers.north();
    OrvaneServer& south = computers.south();
    const std::string northPeer = computers.northPeer();
    const std::string southPeer = computers.southPeer();
    const std::string northHost = computers.northRelayHost();
    EXPECT_EQ("north.127.0.0.1", northHost);
    ServicesProcess& services = computers.services();
    // South's relay may have started at log-in before the harness switched it off; stopping it
    // took south off line for a moment, and a post of north's then found no route. Only what
    // the relay saw once both were set up counts.
    const std::size_t relayLinesBefore = services.relayLog().size();
    std::string directory;
    const auto directoryHolds = [&](const std::string& text) {
        directory += relayTwoJoined(services.newDirectoryRequests());
        return directory.find(text) != std::string::npos;
    };

    // Both caches show the other connected: the hellos were answered.
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() { return relayTwoCacheState(north, southPeer) == "CONNECTED"; }, 90))
        << "north:\n"
        << north.log() << "\nrelay:\n"
        << relayTwoJoined(services.relayLog());
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() { return relayTwoCacheState(south, northPeer) == "CONNECTED"; }, 60))
        << "south:\n"
        << south.log();
    const HttpReply hello = north.curl("/app/peergroup/sayhello");
    EXPECT_EQ("1", xmlText(hello.body, "/commands/command/result")) << hello.body;
    EXPECT_TRUE(TwoComputers::waitUntil([&]() {
        return directoryHolds("PEERVERIFY " + southPeer + " for " + northPeer) &&
               directoryHolds("PEERVERIFY " + northPeer + " for " + southPeer);
    })) << directory;

    const std::string relay = relayTwoJoined(services.relayLog());
    // South's posts went by north's relay name into its tunnel, whether south's own look-up
    // started the connection or north's came first and asked south to connect ("doconnect"):
    // which one wins depends on how quickly the two logged in ...
    const std::string southLog = south.log();
    EXPECT_TRUE(southLog.find("set to Connecting State. URL is http://" + northHost) !=
                    std::string::npos ||
                southLog.find(northPeer + " URL http://" + northHost) != std::string::npos)
        << southLog;
    EXPECT_GT(relayTwoCount(relay, "STARTCONNECTION "), 0) << relay;
    // ... and north's by south's name straight to south's own web server.
    EXPECT_NE(std::string::npos,
              relay.find("DIRECT south.127.0.0.1 127.0.0.1:" + std::to_string(south.port())))
        << relay;
    const std::vector<std::string> relayLines = services.relayLog();
    const std::string relaySince = relayTwoJoined(std::vector<std::string>(
        relayLines.begin() +
            static_cast<std::ptrdiff_t>(std::min(relayLinesBefore, relayLines.size())),
        relayLines.end()));
    EXPECT_EQ(std::string::npos, relaySince.find("NOROUTE")) << relay;
    // Every post north's web server received came from a port its tunnel registered.
    const std::string northLog = north.log();
    const int posts = relayTwoCount(northLog, "] [POST] [/p2p");
    EXPECT_GT(posts, 0) << northLog;
    EXPECT_EQ(0, unrelayedPosts(northLog)) << northLog;
}
