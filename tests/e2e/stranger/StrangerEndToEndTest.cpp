// A stranger's own program against two computers that share a group, north and south (north's
// id is the smaller: it makes the key exchange's offer). The stranger has no account; it posts
// to the computers' "/p2p" roads from loopback addresses of its own, with the connect messages
// the core plug-in writes, in either computer's name or its own, with the start times their
// answers give away.
//
// While the two are connected and mail each other, the stranger asks each for a handshake in
// the other's name at its own server, and opens the steps after it: its server receives nothing,
// the link stays the one it was, and mail flows both ways. While north sends south a file, the
// stranger posts goodbyes, connects and doconnects in either's name from the addresses their
// own posts come from, naming their own addresses: the link stays whole, the transfer completes,
// mail flows; south's honest goodbye still ends the link within seconds. While south is logged
// out, connects in south's name naming south's own address, fifty a second from changing
// addresses or one a second from south's own, keep it out no longer than its log-in takes: its
// first mail arrives within seconds, and north asks south about once a second at most meanwhile.
// The cases share one pair of computers and run in the order written; each prints the times it
// asserts on.

#include "PeerConnectMessage.h"
#include "support/OrvaneServer.h"
#include "support/PeerLink.h"
#include "support/PeerPosts.h"
#include "support/PostFlood.h"
#include "support/TransferApp.h"
#include "support/TwoComputers.h"
#include "support/XmlLint.h"

#include "orvane/message/RawData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

typedef std::chrono::steady_clock Clock;

// The stranger's address, its server's, and its own id (greater than both computers').
const char* const kStrangerAddress = "127.0.0.66";
const char* const kStrangerID = "stranger@127.0.0.66";

// The bytes of a connect message naming `address`:`port` as where its sender is reached (on
// the computers' own network: the directory saw them all at 127.0.0.1), with session `haid`.
std::string strangerConnect(const std::string& address, int port, const std::string& haid)
{
    Core::PeerConnectMessage::Fields fields;
    fields.publicAddress = "127.0.0.1";
    fields.privateAddress = address;
    fields.port = port;
    fields.haid = haid;
    Data::RawDataPtr flat;
    Core::PeerConnectMessage::make(fields)->flatten(flat);
    return std::string(reinterpret_cast<const char*>(flat->getRawData()), flat->getTotalBytes());
}

std::int64_t millisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A post the stranger makes, and how its receiver must answer it: taken, or refused ("Not held").
struct StrangerPost {
    const char* name;
    OrvaneServer* to;
    std::string as;
    std::string token;
    const char* type;
    std::string body;
    bool taken;

    // Posts it from `from`: "" when it was answered as it must be, else what was answered.
    std::string misanswered(const std::string& from) const
    {
        const P2PAnswer answer = postP2P(*to, from, as, type, token, body);
        if (taken ? answer.taken() : answer.refused()) return std::string();
        return std::string(name) + ": " + std::to_string(answer.status) + " " + answer.result +
               " " + answer.message;
    }
};

// The link between the two computers from when the object is made: the connection and
// disconnect events each raised before, and how often each had found the other still holding
// their connection.
class LinkWatch {
public:
    explicit LinkWatch(TwoComputers& computers)
        : m_computers(computers),
          m_start(Clock::now()),
          m_north(linkEvents(computers.north(), computers.southPeer())),
          m_south(linkEvents(computers.south(), computers.northPeer())),
          m_northHeld(held(computers.north(), computers.southPeer())),
          m_southHeld(held(computers.south(), computers.northPeer()))
    {
    }

    // Expects the link whole since then: neither computer raised a connection or disconnect
    // event or found the other no longer holding it, and each asked the other at least once and
    // at most once every five seconds (give or take two); prints how often.
    void expectWhole() const
    {
        const OrvaneServer& north = m_computers.north();
        const OrvaneServer& south = m_computers.south();
        EXPECT_TRUE(m_north == linkEvents(north, m_computers.southPeer()));
        EXPECT_TRUE(m_south == linkEvents(south, m_computers.northPeer()));
        const std::int64_t since = millisSince(m_start);
        const std::size_t northAsked = held(north, m_computers.southPeer()) - m_northHeld;
        const std::size_t southAsked = held(south, m_computers.northPeer()) - m_southHeld;
        std::cout << "[ MEASURED ] north found south holding their connection " << northAsked
                  << " times, south north " << southAsked << " times, in " << since << " ms"
                  << std::endl;
        for (std::size_t times : {northAsked, southAsked}) {
            EXPECT_GE(times, 1u);
            EXPECT_LE(times, static_cast<std::size_t>(since / 5000 + 2));
        }
        EXPECT_EQ(std::string::npos, north.wholeLog().find("holds our connection no more"));
        EXPECT_EQ(std::string::npos, south.wholeLog().find("holds our connection no more"));
    }

private:
    static std::size_t held(const OrvaneServer& asker, const std::string& peer)
    {
        return occurrences(asker.wholeLog(), peer + " still holds our connection");
    }

    TwoComputers& m_computers;
    const Clock::time_point m_start;
    const LinkEvents m_north;
    const LinkEvents m_south;
    const std::size_t m_northHeld;
    const std::size_t m_southHeld;
};

// Prints the figures of `mail`, and expects a few mails each way, all arrived within seconds.
void expectMailFlowed(const MailBothWays& mail, const std::string& amid)
{
    std::cout << "[ MEASURED ] mail " << amid << ": " << mail.figures() << std::endl;
    for (const MailBothWays::Direction& d : {mail.northToSouth(), mail.southToNorth()}) {
        EXPECT_GE(d.written, 3);
        EXPECT_EQ(d.written, d.arrived);
        EXPECT_LT(d.longest, std::chrono::seconds(10));
    }
}

class StrangerEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TwoComputers::Options options;
        addTransferApp(options);
        // The tests count lines of whole logs, which a flood's trace lines move aside often.
        options.settings["PurgeCount"] = "200";
        computers.reset(new TwoComputers(options));
    }
    static void TearDownTestSuite() { computers.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(waitListedConnected(north(), computers->southPeer())) << north().log();
        ASSERT_TRUE(waitListedConnected(south(), computers->northPeer())) << south().log();
    }

    static OrvaneServer& north() { return computers->north(); }
    static OrvaneServer& south() { return computers->south(); }

    static std::unique_ptr<TwoComputers> computers;
};
std::unique_ptr<TwoComputers> StrangerEndToEnd::computers;

}  // namespace

// Once a second for ten seconds, while mail goes back and forth, the stranger posts every step
// of a handshake it might hope to steer to its own server (127.0.0.66): a "doconnect" and a
// "connect" in south's name to north and in north's name to south, naming its server, with the
// named computer's own start time; a "connect" and a "doconnect" in its own name to south; and
// the steps that follow, an offer, a challenge and an answer, under a session of its own. Each
// is answered as the receiver holds it: only the side that sends a type has it taken, and every
// step under a session not held is refused. Its server receives no post (no "connect" with a
// computer's session, no offer, no challenge). Each computer only asks the other whether it
// still holds their connection, at most once every five seconds, and is told it does: neither
// raises a connection or disconnect event, and each mail arrives within seconds.
TEST_F(StrangerEndToEnd, AStrangerAskingForHandshakesInAPeersNameReadsNothingAndTheLinkStays)
{
    PeerPostRecorder server(kStrangerAddress);
    const std::string northToken = p2pStartTime(north());
    const std::string southToken = p2pStartTime(south());
    ASSERT_FALSE(northToken.empty());
    ASSERT_FALSE(southToken.empty());
    const std::string own =
        strangerConnect(kStrangerAddress, server.port(), "0b6f3c2e-51a8-4d7e-9c3b-7e2a1f5d8c40");
    const std::string northID = computers->northPeer();
    const std::string southID = computers->southPeer();
    const std::string made = "2026-12-14 09:00:00";
    const StrangerPost posts[] = {
        {"a doconnect in south's name to north", &north(), southID, southToken, "doconnect", own,
         false},
        {"a connect in south's name to north", &north(), southID, southToken, "connect", own, true},
        {"a doconnect in north's name to south", &south(), northID, northToken, "doconnect", own,
         true},
        {"a connect in north's name to south", &south(), northID, northToken, "connect", own,
         false},
        {"a connect in its own name to south", &south(), kStrangerID, made, "connect", own, true},
        {"a doconnect in its own name to south", &south(), kStrangerID, made, "doconnect", own,
         false},
        {"an offer in south's name to north", &north(), southID, southToken, "dhhandshake", own,
         false},
        {"a challenge in south's name to north", &north(), southID, southToken, "verify", own,
         false},
        {"an answer in north's name to south", &south(), northID, northToken, "verifyresp", own,
         false},
    };
    const LinkWatch link(*computers);
    const Clock::time_point start = Clock::now();
    std::vector<std::string> misanswered;
    {
        MailBothWays mail(*computers, "amid the handshakes of a stranger");
        for (int second = 0; second < 10; ++second) {
            for (const StrangerPost& post : posts) {
                const std::string wrong = post.misanswered(kStrangerAddress);
                if (!wrong.empty()) misanswered.push_back(wrong);
            }
            std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
        }
        mail.stop();
        expectMailFlowed(mail, "amid the handshakes of a stranger");
    }
    EXPECT_EQ(std::vector<std::string>(), misanswered);
    // A post in the stranger's own name has it looked up.
    EXPECT_NE(std::string::npos,
              south().wholeLog().find(std::string("A post in the name of ") + kStrangerID +
                                      " names http://" + kStrangerAddress + ":" +
                                      std::to_string(server.port()) +
                                      ", where it was not found; looking it up"));
    // Time for a handshake begun by the last posts to reach the stranger's server.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(server.posts().empty()) << server.listed();
    EXPECT_EQ("CONNECTED", listedState(north(), southID));
    EXPECT_EQ("CONNECTED", listedState(south(), northID));
    link.expectWhole();
}

// While north sends south a 32 MiB file (held to 2 MB/s by north's speed limit, so that it takes
// some fifteen seconds) and mail goes back and forth, the stranger posts once a second what a
// forger who knows both start times can: a goodbye in south's name to north from 127.0.0.1 (where
// south's posts come from), a "connect" and a "doconnect" in south's name naming south's own
// address from changing addresses, and to south, from north's address, a "connect", a
// "doconnect" naming north's own address and a goodbye in north's name. Each is answered as the
// receiver holds it (only the side that sends a type has it taken); each computer only asks the
// other, at most once every five seconds, whether it still holds their connection, and is told
// it does. The link stays whole: no connection or disconnect event, the transfer completes and
// every mail arrives within seconds. Then south logs out, an honest goodbye, while the stranger
// goes on posting in south's name: north lists south as disconnected within seconds.
TEST_F(StrangerEndToEnd, ForgedGoodbyesAndRequestsInEitherNameLeaveATransferAndMailGoing)
{
    const std::string northID = computers->northPeer();
    const std::string southID = computers->southPeer();
    const std::string northToken = p2pStartTime(north());
    const std::string southToken = p2pStartTime(south());
    ASSERT_FALSE(northToken.empty());
    ASSERT_FALSE(southToken.empty());
    const std::string southAddress =
        strangerConnect("127.0.0.1", south().port(), "7a2c9e41-3b5d-4f08-a6e2-9d1c0b7f3e25");
    const std::string northAddress =
        strangerConnect("127.0.0.1", north().port(), "c3e8a1f6-0d2b-4b7c-9e5a-6f4d2a8b1c07");
    // The requests in south's name come from changing addresses, the others from 127.0.0.1,
    // where both computers' own posts come from.
    const StrangerPost posts[] = {
        {"a goodbye in south's name", &north(), southID, southToken, "disconnect", "x", true},
        {"a connect in south's name", &north(), southID, southToken, "connect", southAddress, true},
        {"a doconnect in south's name", &north(), southID, southToken, "doconnect", southAddress,
         false},
        {"a connect in north's name", &south(), northID, northToken, "connect", northAddress,
         false},
        {"a doconnect in north's name", &south(), northID, northToken, "doconnect", northAddress,
         true},
        {"a goodbye in north's name", &south(), northID, northToken, "disconnect", "x", true},
    };
    const LinkWatch link(*computers);
    TempDir source;
    const long long size = 32LL * 1024 * 1024;
    const std::string file = source.file("forged.bin");
    ASSERT_EQ(0, runTool("truncate", {"-s", std::to_string(size), file}).exitCode);
    const std::string destination = transferAppUserData(south()) + "/in/forged.bin";
    ASSERT_EQ("2000000", xmlText(north().curl("/core/setnetworkspeeddata?speed=2000000").body,
                                 "/networkspeeddata/data/networkspeed"));

    // Once south is out, only the posts to north go on, and their answers are not checked.
    std::atomic<bool> southOut{false};
    std::mutex misansweredMutex;
    std::vector<std::string> misanswered;
    Paced stranger(1, [&](long second) {
        for (const StrangerPost& post : posts) {
            if (southOut && post.to == &south()) continue;
            const std::string from =
                post.body.size() > 1 ? "127.0.0." + std::to_string(2 + second % 8) : "127.0.0.1";
            const std::string wrong = post.misanswered(from);
            if (southOut || wrong.empty()) continue;
            std::lock_guard<std::mutex> lock(misansweredMutex);
            misanswered.push_back(wrong);
        }
    });
    const Clock::time_point asked = Clock::now();
    {
        MailBothWays mail(*computers, "amid forged goodbyes and requests");
        ASSERT_NE(std::string::npos, transferAppSend(north(), file, destination, 0, size, southID,
                                                     TwoComputers::groupID())
                                         .body.find("<result>1</result>"));
        EXPECT_TRUE(TwoComputers::waitUntil(
            [&]() {
            return transferAppEvents(south()).find("FILE_RECEIVED " + destination + " 1") !=
                   std::string::npos;
            },
            120, 250))
            << transferAppEvents(north());
        mail.stop();
        std::cout << "[ MEASURED ] a 32 MiB transfer at 2 MB/s took " << millisSince(asked)
                  << " ms amid forged goodbyes and requests" << std::endl;
        expectMailFlowed(mail, "amid forged goodbyes and requests");
    }
    EXPECT_TRUE(sameFileBytes(file, destination));
    EXPECT_EQ(std::string::npos, transferAppEvents(north()).find("FILE_REJECTED"));
    link.expectWhole();

    // The honest goodbye, amid the forged ones.
    southOut = true;
    const Clock::time_point out = Clock::now();
    ASSERT_EQ("1", TwoComputers::result(south().post("/core/logoutprofile", {})));
    EXPECT_TRUE(TwoComputers::waitUntil(
        [&]() { return listedState(north(), southID) != "CONNECTED"; }, 30, 100));
    const std::int64_t listedOut = millisSince(out);
    stranger.stop();
    std::cout << "[ MEASURED ] north listed south out " << listedOut
              << " ms after it logged out amid forged goodbyes and requests" << std::endl;
    // The peer is asked at most once every five seconds, and the forged posts had it asked just
    // before; the bound leaves a loaded machine room.
    EXPECT_LT(listedOut, 10000);
    EXPECT_EQ(std::vector<std::string>(), misanswered);
    north().curl("/core/setnetworkspeeddata?speed=0");
    south().logIn("south", TwoComputers::password());
}

// South logs out and, eight seconds later, in again, while the stranger posts connects in south's
// name (south's id is the greater: it is the one that sends them) naming south's own address,
// with south's start time, from a second before the log-out until south's first mail has
// arrived: fifty a second, each from another address, or one a second from south's own address
// (127.0.0.1, where its posts come from); and, to show what the log-out and log-in take by
// themselves, with no one posting. North acts on south's goodbye and lists it as disconnected
// within seconds; while south is out, north asks it (posts to its road, which answers "Not
// held") about once a second at most, however many connects arrive; once south is logged in
// again, its first mail reaches north within seconds.
TEST_F(StrangerEndToEnd, ConnectsFloodedInAPeersNameWhileItIsOutDoNotKeepItOut)
{
    struct Case {
        const char* name;
        int perSecond;
        bool ownAddress;
    };
    const Case cases[] = {
        {"no one posting", 0, false},
        {"fifty a second from changing addresses", 50, false},
        {"one a second from the address of south", 1, true},
    };
    const std::string southID = computers->southPeer();
    const std::string northID = computers->northPeer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitListedConnected(north(), southID)) << north().log();
        ASSERT_TRUE(waitListedConnected(south(), northID)) << south().log();
        const std::string token = p2pStartTime(south());
        ASSERT_FALSE(token.empty());
        std::unique_ptr<PostFlood> flood;
        if (c.perSecond > 0)
            flood.reset(new PostFlood(
                north(), c.ownAddress ? std::vector<std::string>{"127.0.0.1"} : changingAddresses(),
                southID, "connect", token,
                strangerConnect("127.0.0.1", south().port(),
                                "5d0e2f4a-8c7b-4a1e-b3f6-2c9d7e1a0b58"),
                c.perSecond));
        // The flood began before south logs out.
        std::this_thread::sleep_for(std::chrono::seconds(1));

        const std::size_t southFrom = south().wholeLog().size();
        const Clock::time_point out = Clock::now();
        ASSERT_EQ("1", TwoComputers::result(south().post("/core/logoutprofile", {})));
        EXPECT_TRUE(TwoComputers::waitUntil(
            [&]() { return listedState(north(), southID) != "CONNECTED"; }, 30, 100));
        const std::int64_t listedOut = millisSince(out);
        std::this_thread::sleep_until(out + std::chrono::seconds(8));
        // Every post south's road received while it was out came from north.
        const std::size_t asked =
            occurrences(south().wholeLog().substr(southFrom), "[POST] [/p2p]");
        const std::int64_t outFor = millisSince(out);

        const Clock::time_point in = Clock::now();
        south().logIn("south", TwoComputers::password());
        const std::string text = "the first mail after log-in " + std::to_string(&c - cases);
        EXPECT_EQ("1", sendPeerMail(south(), northID, text));
        EXPECT_TRUE(
            TwoComputers::waitUntil([&]() { return inboxCount(north(), text) == 1; }, 60, 100));
        const std::int64_t arrived = millisSince(in);
        const int posted = flood ? flood->posted() : 0;
        const int taken = flood ? flood->taken() : 0;
        flood.reset();
        std::cout << "[ MEASURED ] " << c.name << ": north listed south out after " << listedOut
                  << " ms; north asked south " << asked << " times in " << outFor
                  << " ms out; south's first mail arrived " << arrived
                  << " ms after its log-in; the stranger posted " << posted << " connects ("
                  << taken << " taken)" << std::endl;
        // The peer is asked at most once every five seconds, and the connects had it asked just
        // before; the bound leaves a loaded machine room.
        EXPECT_LT(listedOut, 10000);
        EXPECT_LE(asked, static_cast<std::size_t>(outFor / 1000 + 3));
        EXPECT_LT(arrived, 15000);
    }
}
