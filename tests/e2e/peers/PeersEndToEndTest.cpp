// The peer road of the running program: a post to "/p2p" is answered at once, taken (result 1,
// with the program's start time) only when the program holds what it belongs to, and refused
// ("Not held") otherwise, when the network service never sees it; a received "connect" or
// "doconnect" that names an address the directory never gave for its sender reaches no one
// there and has the sender looked up instead; one that names a malformed address is refused;
// posts that trickle in hold only what has arrived of them; the owner's "connectiondata"
// document, and its refusal without a login.

#include "support/OrvaneServer.h"
#include "support/PeerPosts.h"
#include "support/RawHttp.h"
#include "support/XmlLint.h"

#include "orvane/message/Message.h"

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

using namespace Orvane::Test;

namespace {

// Senders whose ids are greater ("visitor") and smaller ("alpha") than the program's
// ("peerowner@..."); the askers post only in the first case, whose log lines are theirs alone.
const char* const kAsker = "visitor~asker@127.0.0.1";
const char* const kSmallerAsker = "alpha~asker@127.0.0.1";
const char* const kFrom = "visitor~home@127.0.0.1";
const char* const kSmallerFrom = "alpha~home@127.0.0.1";
const char* const kVisitorToken = "2026-12-14 09:00:00";

// The bytes of a connect message that names where its sender is reached: by default on the
// program's network (the directory saw both at one public address), else through its relay
// at the name its peer id makes.
std::string visitorConnectMessage(const std::string& privateAddress, int port,
                                  const std::string& session, bool throughRelay = false)
{
    Orvane::Data::Message message("", "CoreNetworkService", "CONNECT");
    message.getVariantTable().addRow("NETWORK");
    Orvane::Data::VariantRow& row = message["NETWORK"];
    row["PUBLICADDRESS"] = std::string(throughRelay ? "203.0.113.9" : "127.0.0.1");
    row["PRIVATEADDRESS"] = privateAddress;
    row["SSL"] = 0;
    row["PORT"] = port;
    row["RELAY"] = throughRelay ? 1 : 0;
    row["HAID"] = session;
    Orvane::Data::RawDataPtr flat;
    message.flatten(flat);
    return std::string(reinterpret_cast<const char*>(flat->getRawData()), flat->getTotalBytes());
}

// The resident memory of a process in kB ("VmRSS" of /proc/<pid>/status); 0 when unread.
long residentKB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// How often `text` occurs in `log`.
std::size_t countIn(const std::string& log, const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

class PeersEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The network thread's trace lines say which posts it handled.
        OrvaneServer::Options options;
        options.settings["LogLevel"] = "trace";
        server.reset(new OrvaneServer(options));
        server->createAndLogIn("peerowner", "peer-secret1", "peerowner@example.com");
        // Online: the directory has told the program its public address, which decides the
        // address a connect message is answered at.
        ASSERT_TRUE(waitLog("(Logged In, Online)"));
    }
    static void TearDownTestSuite() { server.reset(); }

    /// A post of `body` as a peer (`from`) makes it, with the message type `type`.
    static HttpReply post(const std::string& type, const std::string& body,
                          const std::string& from = kFrom)
    {
        TempDir dir;
        writeFile(dir.file("body"), body);
        return server->curl(
            "/p2p",
            {"-H",
             "Cookie: frompeer=" + from + "; messagetype=" + type + "; token=2026-12-14 09:00:00",
             "-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary",
             "@" + dir.file("body")},
            false);
    }

    /// Waits until the program's log holds `text` (`count` times).
    static bool waitLog(const std::string& text, std::size_t count = 1)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (countIn(server->log(), text) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> PeersEndToEnd::server;

}  // namespace

// What the program holds decides the answer. It holds nothing for the visitor (no handshake,
// no connection): its "message" posts, an offer or a challenge under a session of its own, a
// "connect" from an id smaller than the program's (that side makes the key exchange's offer
// itself) and a "doconnect" from a greater one are refused ("Not held") and never reach the
// network service; an unknown type, a goodbye and the connect or doconnect of the side that sends
// it are answered with the program's start time and handled. The network thread handles posts in
// their order: once the last one is in its log, so would every refused one be.
TEST_F(PeersEndToEnd, EveryPostIsAnsweredTakenOnlyWhenTheProgramHoldsWhatItBelongsTo)
{
    PeerPostRecorder visitor;
    const std::string connect =
        visitorConnectMessage("127.0.0.1", visitor.port(), "4c1f3a0e-9b7d-4e2a-8f61-0d5c2b7a9e13");
    const std::string garbage("\x00\xff garbage", 10);
    struct Case {
        const char* name;
        const char* type;
        const char* from;
        std::string body;
        bool taken;
    };
    const Case cases[] = {
        {"an empty message on no connection", "message", kAsker, "", false},
        {"a message on no connection", "message", kAsker, "sealed, as it says", false},
        {"an offer under no session held", "dhhandshake", kAsker, garbage, false},
        {"a challenge under no session held", "verify", kAsker, garbage, false},
        {"a connect from the smaller id", "connect", kSmallerAsker, connect, false},
        {"a doconnect from the greater id", "doconnect", kAsker, connect, false},
        {"a doconnect from the smaller id", "doconnect", kSmallerAsker, connect, true},
        {"a goodbye", "disconnect", kAsker, "bye", true},
        {"an unknown type", "nonsense", kAsker, "x", true},
    };
    std::string started;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = post(c.type, c.body, c.from);
        EXPECT_EQ(200, reply.status) << reply.error;
        EXPECT_EQ("text/xml", reply.header("Content-Type"));
        std::vector<std::string> texts;
        ASSERT_TRUE(xmlTexts(
            reply.body,
            {"/commands/command/type", "/commands/command/result", "/commands/command/message"},
            texts))
            << reply.body;
        EXPECT_EQ("p2p", texts[0]);
        EXPECT_EQ(c.taken ? "1" : "0", texts[1]);
        if (!c.taken) {
            EXPECT_EQ("Not held", texts[2]);
            continue;
        }
        EXPECT_TRUE(
            std::regex_match(texts[2], std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
            << texts[2];
        if (started.empty()) started = texts[2];
        EXPECT_EQ(started, texts[2]);
    }
    EXPECT_TRUE(waitLog("Unknown P2P Message...Orvane::Core::CoreNetworkService::onP2PMessage"));
    const std::string log = server->log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string handled = std::string("[P2P MSG]: ") + c.from + " <--<< [" +
                                    std::to_string(c.body.size()) + "]  : " + c.type;
        EXPECT_EQ(c.taken ? 1u : 0u, countIn(log, handled)) << handled;
    }
    // The doconnect taken names an address the directory never gave for its sender.
    EXPECT_EQ(0u, visitor.posts().size()) << visitor.listed();
}

// A "connect" or "doconnect" from the side that sends it, naming the visitor's server, which the
// directory never gave for the sender: the program makes no handshake there and looks the
// sender up in the directory instead (which does not know it). The visitor's server receives
// nothing and the program keeps no record.
TEST_F(PeersEndToEnd, AReceivedConnectOrDoConnectReachesNoOneAtAnAddressTheDirectoryNeverGave)
{
    struct Case {
        const char* type;
        const char* from;
    };
    // The visitor's id is greater than the program's, the other's smaller.
    const Case cases[] = {{"connect", kFrom}, {"doconnect", kSmallerFrom}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        PeerPostRecorder visitor;
        const HttpReply reply = post(c.type,
                                     visitorConnectMessage("127.0.0.1", visitor.port(),
                                                           "4c1f3a0e-9b7d-4e2a-8f61-0d5c2b7a9e13"),
                                     c.from);
        EXPECT_EQ(200, reply.status) << reply.error;
        EXPECT_EQ("1", xmlText(reply.body, "/commands/command/result")) << reply.body;
        EXPECT_TRUE(waitLog(std::string("A post in the name of ") + c.from +
                            " names http://127.0.0.1:" + std::to_string(visitor.port()) +
                            ", where it was not found; looking it up"));
        // Time for a handshake to have begun there: the program posts at once when it does.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(0u, visitor.posts().size()) << visitor.listed();
        const HttpReply data = server->curl("/app/CoreNetworkService/connectiondata");
        std::vector<std::string> texts;
        ASSERT_TRUE(xmlTexts(data.body, {"count(/connectiondata/connectionitem)"}, texts))
            << data.body;
        EXPECT_EQ("0", texts[0]);
    }
}

TEST_F(PeersEndToEnd, AConnectOrDoConnectThatNamesAMalformedAddressIsRefused)
{
    struct Case {
        const char* name;
        const char* type;
        const char* from;
        bool throughRelay;
        const char* privateAddress;
    };
    // The second sender's ":" would make "http://b:ob~pc.<host>", whose host reads as "b"; its id
    // is smaller than the program's, so it asks with "doconnect".
    const Case cases[] = {
        {"a private address with a path", "connect", kFrom, false, "127.0.0.1/evil?"},
        {"a user part with a colon, through the relay", "doconnect", "b:ob~pc@127.0.0.1", true,
         "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerPostRecorder visitor;
        const HttpReply reply =
            post(c.type, visitorConnectMessage(c.privateAddress, 80, "s", c.throughRelay), c.from);
        EXPECT_EQ(200, reply.status) << reply.error;
        EXPECT_TRUE(waitLog(std::string("Bad address in connect message from ") + c.from));
        EXPECT_EQ(0u, visitor.posts().size()) << visitor.listed();
    }
}

// Anyone can send to the lookup port: datagrams too short for a frame are dropped without an
// error line each (a datagram that is refused with one follows them, so all were read).
TEST_F(PeersEndToEnd, ShortDatagramsToTheLookupPortWriteNoErrorLines)
{
    const std::string started = server->log();
    std::smatch found;
    ASSERT_TRUE(
        std::regex_search(started, found, std::regex("Starting UDP using 0\\.0\\.0\\.0:(\\d+)")));
    const Poco::Net::SocketAddress lookup("127.0.0.1", found.str(1));
    Poco::Net::DatagramSocket stranger(Poco::Net::SocketAddress("127.0.0.1", 0), false);
    for (int i = 0; i < 50; ++i)
        for (const std::string& bytes : {std::string("\x01", 1), std::string("\xED\xFE\xED", 3),
                                         std::string("\xED\xFE\xED\xFE", 4)})
            stranger.sendTo(bytes.data(), static_cast<int>(bytes.size()), lookup);
    // Sent again until it is read, in case the port's buffer dropped datagrams.
    const std::string setAuthToken("\xED\xFE\xED\xFE\x09", 5);
    bool read = false;
    for (int i = 0; i < 40 && !read; ++i) {
        stranger.sendTo(setAuthToken.data(), static_cast<int>(setAuthToken.size()), lookup);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        read = server->log().find("Invalid SetAuthToken Message") != std::string::npos;
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string::npos, server->log().find(":E: Bad Read from Data"));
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

    // Refused at once, on the network thread: a refusal left unanswered would hold the web
    // thread for the web server's whole wait for a reply (105 s), a network thread held by a
    // connect's posts for their time-outs (3, 5 and 10 s). The bound leaves a loaded machine,
    // under a sanitizer, time to serve the request (well below a second unloaded).
    const auto start = std::chrono::steady_clock::now();
    const HttpReply stranger = server->curl("/app/CoreNetworkService/connectiondata", {}, false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(200, stranger.status);
    ASSERT_TRUE(xmlTexts(
        stranger.body,
        {"/commands/command/type", "/commands/command/result", "/commands/command/message"}, texts))
        << stranger.body;
    EXPECT_EQ("AuthenticationFailed", texts[0]);
    EXPECT_EQ("0", texts[1]);
    EXPECT_EQ("Bad Role", texts[2]);
}

TEST_F(PeersEndToEnd, APostCutShortIsRefusedAndNotTaken)
{
    // Content-Length 1000, ten bytes, then the client half-closes.
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", server->port()));
    sendAll(socket,
            "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: frompeer=" + std::string(kFrom) +
                "; messagetype=nonsense\r\nContent-Length: 1000\r\n\r\n0123456789");
    socket.shutdownSend();
    EXPECT_EQ(400, statusOf(readAll(socket, 10000)));
    // The service never saw it: the next post of that type is the first it logs.
    const std::size_t before = countIn(server->log(), "Unknown P2P Message...");
    EXPECT_EQ(200, post("nonsense", "whole").status);
    EXPECT_TRUE(waitLog("Unknown P2P Message...", before + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(before + 1, countIn(server->log(), "Unknown P2P Message..."));
}

// Two posts that announce 16 MiB trickle in from two addresses just above the least rate the
// web server keeps: they hold what has arrived of them, not what they announce, so that an
// ordinary post from a third address and one from this computer are taken meanwhile.
TEST_F(PeersEndToEnd, TwoTricklingPostsLeaveRoomForOrdinaryPosts)
{
    const Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(server->port()));
    const std::string head =
        "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: frompeer=" + std::string(kFrom) +
        "; messagetype=message\r\nContent-Length: 16777216\r\n\r\n";
    // 120 bytes every 100 ms: 1.2 KB/s.
    const std::chrono::milliseconds pause(100);
    TricklingClients first(1, "127.0.0.2", address, head, pause, PortBound(), 120);
    TricklingClients second(1, "127.0.0.3", address, head, pause, PortBound(), 120);
    // Their heads have long been read, and their bodies are being read.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const std::size_t before = countIn(server->log(), "Unknown P2P Message...");
    Poco::Net::StreamSocket third = connectFrom("127.0.0.4", address);
    sendAll(third, "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: messagetype=nonsense\r\n"
                   "Content-Length: 8\r\n\r\nordinary");
    EXPECT_EQ(200, statusOf(readAll(third, 10000)));
    EXPECT_EQ(200, post("nonsense", "from this computer").status);
    EXPECT_TRUE(waitLog("Unknown P2P Message...", before + 2));
}

// Forged "connect" posts in many names from one address (ids greater than the program's, whose
// connects it takes), naming an address that takes the
// connection and never answers: no record, nothing reaches that address, the program looks up
// at most ten senders it does not know a minute, and the owner's request to the network thread
// is answered at once. The program's memory before and after is printed (under the address
// sanitizer it also holds freed memory in quarantine).
// Last in the suite: it uses up the look-ups of unknown senders for the minute.
TEST_F(PeersEndToEnd, AConnectFloodMakesNoRecordsAndKeepsTheNetworkThreadFree)
{
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string body = visitorConnectMessage("127.0.0.1", silent.address().port(), "s");
    const long before = residentKB(server->pid());
    const std::string lookup = "[Lookup]:T: FWDPING\n";
    const std::size_t lookupsBefore = countIn(server->log(), lookup);
    const std::size_t flood = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < flood; ++i) {
        Poco::Net::HTTPClientSession session("127.0.0.1",
                                             static_cast<Poco::UInt16>(server->port()));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/p2p",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::NameValueCollection cookies;
        cookies.add("frompeer", "visitor" + std::to_string(i) + "~forger@127.0.0.1");
        cookies.add("messagetype", "connect");
        cookies.add("token", kVisitorToken);
        request.setCookies(cookies);
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::string answer;
        Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
        ASSERT_EQ(Poco::Net::HTTPResponse::HTTP_OK, response.getStatus()) << i;
    }
    const auto asked = std::chrono::steady_clock::now();
    const HttpReply data = server->curl("/app/CoreNetworkService/connectiondata");
    const auto answered = std::chrono::steady_clock::now();
    std::vector<std::string> texts;
    ASSERT_TRUE(xmlTexts(data.body, {"count(/connectiondata/connectionitem)"}, texts)) << data.body;
    EXPECT_EQ("0", texts[0]);
    // A network thread held by the handshakes would answer only after them: each waits 3, 5
    // and 10 s on an address that never answers. The bound leaves a loaded machine, under a
    // sanitizer, time to start curl and serve the request.
    EXPECT_LT(answered - asked, std::chrono::seconds(10));
    // A handshake there would have connected at once.
    EXPECT_FALSE(silent.poll(Poco::Timespan(2, 0), Poco::Net::Socket::SELECT_READ));
    const std::size_t lookups = countIn(server->log(), lookup) - lookupsBefore;
    EXPECT_LE(lookups, 10u);
    std::cout << "[ MEASURED ] " << flood << " forged connects in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(asked - start).count()
              << " ms; records " << texts[0] << "; look-ups " << lookups << "; VmRSS " << before
              << " kB -> " << residentKB(server->pid()) << " kB; connectiondata answered in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answered - asked).count()
              << " ms" << std::endl;
}
