// The peer road of the running program: posts to "/p2p" are answered at once with the
// program's start time whatever they hold, and the network service drops what it cannot use;
// a received "connect" or "doconnect" starts the handshake with the computer at the address
// it names, one that names a malformed address is refused; posts that trickle in hold only
// what has arrived of them; the owner's "connectiondata" document, and its refusal without a
// login.

#include "support/OrvaneServer.h"
#include "support/RawHttp.h"
#include "support/StopServer.h"
#include "support/XmlLint.h"

#include "orvane/message/Message.h"

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <Poco/UUID.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

using namespace Orvane::Test;

namespace {

const char* const kFrom = "visitor~home@127.0.0.1";
const char* const kVisitorToken = "2026-12-14 09:00:00";

// The visitor's web server: records each post (its type, its sending peer and body) and
// answers it with the visitor's start time.
class VisitorServer {
public:
    struct Post {
        std::string type, from, token, body;
    };

    VisitorServer()
    {
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setKeepAlive(false);
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        m_server.reset(new Poco::Net::HTTPServer(new Factory(*this), m_threads, socket, params));
        m_server->start();
    }
    /// Returns once no post is being answered: the handlers use this object.
    ~VisitorServer() { stopServer(*m_server, m_threads); }
    int port() const { return m_server->port(); }

    /// Waits for the first post; false after 20 s.
    bool waitPost(Post& post)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return !m_posts.empty(); }))
            return false;
        post = m_posts.front();
        return true;
    }
    std::size_t posts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posts.size();
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(VisitorServer& server) : m_visitor(server) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            Poco::Net::NameValueCollection cookies;
            request.getCookies(cookies);
            Post post{cookies.get("messagetype", ""), cookies.get("frompeer", ""),
                      cookies.get("token", ""), ""};
            Poco::StreamCopier::copyToString(request.stream(), post.body);
            const std::string answer = "<commands><command><type>p2p</type><result>1</result>"
                                       "<message>" +
                                       std::string(kVisitorToken) +
                                       "</message></command></commands>";
            response.setContentType("text/xml");
            response.setContentLength(static_cast<std::streamsize>(answer.size()));
            response.send() << answer;
            std::lock_guard<std::mutex> lock(m_visitor.m_mutex);
            m_visitor.m_posts.push_back(post);
            m_visitor.m_changed.notify_all();
        }

    private:
        VisitorServer& m_visitor;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(VisitorServer& server) : m_visitor(server) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(m_visitor);
        }

    private:
        VisitorServer& m_visitor;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Post> m_posts;
    Poco::ThreadPool m_threads;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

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
        server.reset(new OrvaneServer(OrvaneServer::Options()));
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

TEST_F(PeersEndToEnd, AReceivedConnectOrDoConnectReachesTheVisitorAtTheAddressItNames)
{
    struct Case {
        const char* type;
        const char* answeredWith;
    };
    // "connect": the program makes the key-exchange offer; "doconnect": it sends its own
    // "connect" (with a session id of its own).
    const Case cases[] = {{"connect", "dhhandshake"}, {"doconnect", "connect"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        VisitorServer visitor;
        const std::string session = "4c1f3a0e-9b7d-4e2a-8f61-0d5c2b7a9e13";
        const HttpReply reply =
            post(c.type, visitorConnectMessage("127.0.0.1", visitor.port(), session));
        EXPECT_EQ(200, reply.status) << reply.error;
        VisitorServer::Post answer;
        ASSERT_TRUE(visitor.waitPost(answer));
        EXPECT_EQ(c.answeredWith, answer.type);
        EXPECT_NE("", answer.from);
        EXPECT_TRUE(
            std::regex_match(answer.token, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
            << answer.token;
        if (std::string(c.type) == "doconnect") {
            Orvane::Data::Message connect(
                reinterpret_cast<const unsigned char*>(answer.body.data()), answer.body.size());
            Orvane::Data::VariantRow& row = connect["NETWORK"];
            Poco::UUID own;
            ASSERT_TRUE(own.tryParse(row["HAID"].getString())) << row["HAID"].getString();
            EXPECT_EQ(Poco::UUID::UUID_RANDOM, own.version());
            EXPECT_NE(session, row["HAID"].getString());
            EXPECT_EQ(server->port(), row["PORT"].getInt());
        }

        // The record is the owner's to see.
        const HttpReply data = server->curl("/app/CoreNetworkService/connectiondata");
        std::vector<std::string> texts;
        ASSERT_TRUE(xmlTexts(
            data.body,
            {"count(/connectiondata/connectionitem)", "/connectiondata/connectionitem/master"},
            texts))
            << data.body;
        EXPECT_EQ("1", texts[0]);
        EXPECT_EQ("0", texts[1]);
    }
    // The visitor leaves: the program keeps no record for the suites after this one.
    EXPECT_EQ(200, post("disconnect", "bye").status);
}

TEST_F(PeersEndToEnd, AConnectThatNamesAMalformedAddressIsRefused)
{
    struct Case {
        const char* name;
        const char* from;
        bool throughRelay;
        const char* privateAddress;
    };
    // The second sender's ":" would make "http://b:ob~pc.<host>", whose host reads as "b".
    const Case cases[] = {
        {"a private address with a path", kFrom, false, "127.0.0.1/evil?"},
        {"a user part with a colon, through the relay", "b:ob~pc@127.0.0.1", true, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VisitorServer visitor;
        const HttpReply reply = post(
            "connect", visitorConnectMessage(c.privateAddress, 80, "s", c.throughRelay), c.from);
        EXPECT_EQ(200, reply.status) << reply.error;
        EXPECT_TRUE(waitLog(std::string("Bad address in connect message from ") + c.from));
        EXPECT_EQ(0u, visitor.posts());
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

// Forged "connect" posts in many names from one address, naming an address that takes the
// connection and never answers: no record past the address's share, and the owner's request
// to the network thread is answered at once. The program's memory before and after is printed
// (under the address sanitizer it also holds freed memory in quarantine).
// Last in the suite: it uses up this address's handshakes for the minute.
TEST_F(PeersEndToEnd, AConnectFloodMakesNoRecordsAndKeepsTheNetworkThreadFree)
{
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string body = visitorConnectMessage("127.0.0.1", silent.address().port(), "s");
    const long before = residentKB(server->pid());
    const std::size_t flood = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < flood; ++i) {
        Poco::Net::HTTPClientSession session("127.0.0.1",
                                             static_cast<Poco::UInt16>(server->port()));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/p2p",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::NameValueCollection cookies;
        cookies.add("frompeer", "forger" + std::to_string(i) + "~home@127.0.0.1");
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
    EXPECT_LE(std::atoi(texts[0].c_str()), 16);
    // A network thread held by the handshakes would answer only after them: each waits 3, 5
    // and 10 s on an address that never answers. The bound leaves a loaded machine, under a
    // sanitizer, time to start curl and serve the request.
    EXPECT_LT(answered - asked, std::chrono::seconds(10));
    std::cout << "[ MEASURED ] " << flood << " forged connects in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(asked - start).count()
              << " ms; records " << texts[0] << "; VmRSS " << before << " kB -> "
              << residentKB(server->pid()) << " kB; connectiondata answered in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answered - asked).count()
              << " ms" << std::endl;
}
