// A peer that answers slowly holds back only its own messages: three computers share a group,
// and north's outgoing requests pass a proxy that holds every message north posts to west as a
// slow server would (its status line, then one byte of a header every two seconds, for as long
// as north waits). While west's messages are held, north's notes to south still arrive within
// a second each.

#include "support/ChildProcess.h"
#include "support/OrvaneServer.h"
#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/TwoComputers.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/StringTokenizer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Test;

namespace {

const char* const kSlowGroup = "9a0f4a52-3c6e-4f0b-8d1e-5b2c7e91d3a4";
const char* const kSlowPassword = "slow-peer-pass1";

// The proxy before north's outgoing requests, while the object lives.
class TrickleProxy {
public:
    explicit TrickleProxy(const std::string& portFile)
        : m_child("python3", {buildPath("SLOWPEER_PROXY"), portFile, "2"}, &m_in, &m_out)
    {
        Poco::PipeInputStream out(m_out);
        std::getline(out, m_port);
    }
    ~TrickleProxy() { m_in.close(Poco::Pipe::CLOSE_WRITE); }
    TrickleProxy(const TrickleProxy&) = delete;
    TrickleProxy& operator=(const TrickleProxy&) = delete;

    int port() const { return std::atoi(m_port.c_str()); }

private:
    Poco::Pipe m_in, m_out;
    ChildProcess m_child;
    std::string m_port;
};

// One of the three computers, with the fixture plug-in that stores the group at log-in.
OrvaneServer::Options computer(ServicesProcess& services, const TempDir& group)
{
    OrvaneServer::Options options;
    options.sharedServices = &services;
    options.settings["DeferNetworkOnlineMs"] = 3000;
    options.settings["LogLevel"] = "trace";
    options.settings["NetworkInterface"] = 1000;
    const std::string fixture = buildPath("ORVANE_PEERGROUP_FIXTURE");
    options.programFiles[fixture + "/peergroup.so"] = "plugins/peergroup/peergroup.so";
    options.programFiles[fixture + "/manifest.xml"] = "plugins/peergroup/manifest.xml";
    options.programFiles[group.file("group.txt")] = "plugins/peergroup/group.txt";
    return options;
}

// The one-way times (microseconds) of the notes that reached `to` since the last call.
std::vector<double> arrivedNotes(const OrvaneServer& to)
{
    std::vector<double> latencies;
    const std::string notes = to.curl("/app/peergroup/notes").body;
    if (xmlText(notes, "/notes/count") == "0") return latencies;
    Poco::StringTokenizer values(xmlText(notes, "/notes/latencies"), ",",
                                 Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& value : values) latencies.push_back(std::atof(value.c_str()));
    return latencies;
}

std::size_t heldPosts(const std::string& portFile)
{
    const std::string log = Poco::File(portFile + ".log").exists() ? readFile(portFile + ".log")
                                                                   : "";
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

}  // namespace

TEST(SlowPeerEndToEnd, ATricklingPeerHoldsBackOnlyItsOwnMessages)
{
    ServicesProcess services;
    TempDir dir;
    const std::string domain = services.hostAndPort();
    writeFile(dir.file("group.txt"), std::string(kSlowGroup) + "\nO north@" + domain +
                                         "\nM south@" + domain + "\nM west@" + domain + "\n");
    const std::string portFile = dir.file("held-port");
    TrickleProxy proxy(portFile);
    ASSERT_GT(proxy.port(), 0);

    OrvaneServer south(computer(services, dir));
    OrvaneServer west(computer(services, dir));
    OrvaneServer::Options northOptions = computer(services, dir);
    northOptions.settings["HTTPProxyHost"] = "127.0.0.1";
    northOptions.settings["HTTPProxyPort"] = proxy.port();
    OrvaneServer north(northOptions);
    writeFile(portFile, std::to_string(west.port()));
    south.createAndLogIn("south", kSlowPassword, "south@example.com");
    west.createAndLogIn("west", kSlowPassword, "west@example.com");
    north.createAndLogIn("north", kSlowPassword, "north@example.com");

    const auto connected = [&](const std::string& peer) {
        return xmlText(north.curl("/app/CoreNetworkService/activecachedata").body,
                       "/activecache/cacheitem[peerid='" + peer + "@" + domain + "']/state") ==
               "CONNECTED";
    };
    ASSERT_TRUE(TwoComputers::waitUntil([&] { return connected("south"); }, 120, 250))
        << north.log();
    // West's messages are held from the first: north's note to it is, at the latest.
    ASSERT_EQ("1", TwoComputers::result(north.curl("/app/peergroup/sendnote?bytes=100")));
    ASSERT_TRUE(TwoComputers::waitUntil([&] { return heldPosts(portFile) > 0; }, 120, 250))
        << north.log();
    ASSERT_TRUE(TwoComputers::waitUntil([&] { return !arrivedNotes(south).empty(); }, 60, 100));

    // Each round's note goes to south and to west alike; a held post holds north's network
    // thread no more: every note reaches south within a second of being handed on.
    const std::size_t heldBefore = heldPosts(portFile);
    std::vector<double> latencies;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 16; ++round) {
        const auto due = start + std::chrono::milliseconds(1500 * (round + 1));
        ASSERT_EQ("1", TwoComputers::result(north.curl("/app/peergroup/sendnote?bytes=100")));
        std::vector<double> arrived;
        TwoComputers::waitUntil(
            [&] {
            arrived = arrivedNotes(south);
            return !arrived.empty();
            },
            30, 20);
        ASSERT_EQ(1u, arrived.size()) << "round " << round << "\n" << north.log();
        latencies.push_back(arrived.front());
        std::this_thread::sleep_until(due);
    }
    for (std::size_t i = 0; i < latencies.size(); ++i)
        EXPECT_LT(latencies[i], 1e6) << "round " << i;
    // West's posts were held the whole time: each ends at its attempts' deadlines (3, 5 and
    // 10 seconds) and north posts again once it has connected to west anew.
    EXPECT_GT(heldPosts(portFile), heldBefore);
    std::cout << "note times (ms):";
    for (double latency : latencies) std::cout << " " << latency / 1000;
    std::cout << "\nheld posts to west: " << heldPosts(portFile) << std::endl;
}
