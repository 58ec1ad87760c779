// The request-to-message bridges over HTTP: curl against a loopback server whose handlers are
// the bridges, with fake services registered with the process's dispatcher and sync proxy.
#include "CoreHTTPHandlers.h"
#include "CoreHTTPServer.h"
#include "FakeWebEnvironment.h"
#include "support/HeldResolver.h"
#include "orvane/net/HostLookup.h"
#include "support/RawHttp.h"
#include "P2PMessageQueue.h"
#include "P2PPostBody.h"
#include "LoginCookies.h"
#include "RequestBridge.h"
#include "WebTestSupport.h"

#include "support/DispatchTestSupport.h"
#include "support/RawHttp.h"

#include "orvane/context/UploadFolder.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/Checksum.h"

#include <Poco/DirectoryIterator.h>
#include <chrono>
#include <Poco/Net/StreamSocket.h>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

using Core::CoreHTTPHandlers;

const int LIMIT = 4096;

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

/// The bridges as the router hands them requests, plus two probes: "/p2pprobe" answers the
/// cookie fields of the peer message it builds, "/hostprobe" the Host fields.
void route(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp)
{
    if (answerLoginCookies(req, resp)) return;
    const std::string& uri = req.getURI();
    if (startsWith(uri, "/core/") || startsWith(uri, "/download")) {
        CoreHTTPHandlers::getCore(req, resp);
    } else if (startsWith(uri, "/app/")) {
        CoreHTTPHandlers::getApp(req, resp);
    } else if (startsWith(uri, "/p2pprobe")) {
        Data::MessagePtr m = Core::buildP2PMessage(req, resp);
        if (!m) return;
        Data::VariantRow& row = (*m)["HTTPRequest"];
        const std::string body = row["frompeer"].getString() + "|" +
                                 row["messagetype"].getString() + "|" + row["token"].getString() +
                                 "|" + std::to_string(m->getRawDataLen());
        resp.sendBuffer(body.data(), body.size());
    } else if (startsWith(uri, "/p2p")) {
        CoreHTTPHandlers::getP2P(req, resp);
    } else if (startsWith(uri, "/hostprobe")) {
        Data::MessagePtr m(new Data::Message);
        const bool ok = Core::addHostInfo(req, m);
        Data::VariantRow& row = (*m)["HTTPRequest"];
        std::string body = ok ? "true" : "false";
        if (row.hasField("HTTPHostIP"))
            body += " " + row["HTTPHostIP"].getString() + " " +
                    std::to_string(row["HTTPHostPort"].getUInt32()) + " " +
                    row["HTTPHostName"].getString();
        resp.sendBuffer(body.data(), body.size());
    }
}

/// Sends the reply (or one piece of it) to the request's sync-proxy token.
void reply(const Data::MessagePtr& request, const std::string& body, int piece = -2,
           bool headers = true)
{
    Data::MessagePtr r = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    Util::MessageUtil::addSyncProxy(r, Util::MessageUtil::getSyncProxyToken(request));
    if (piece != -2) (*r)["SyncProxyService"]["PieceNum"] = piece;
    if (headers) {
        Util::MessageUtil::addHTTPResponse(r, 200, "text/plain");
        if (piece != -2) (*r)["HTTPResponse"]["TransferEncoding"] = true;
    }
    r->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    Orvane::Dispatcher()->postMessage(r);
}

/// Answers "ok" to every request it gets, or "pieces" in three pieces.
void answer(const System::Dispatcher*, Data::MessagePtr& m)
{
    if (m->getOperation() == "CANCELSYNC") return;
    if (m->getOperation() == "pieces") {
        reply(m, "one ", 0);
        reply(m, "two ", 1, false);
        reply(m, "three", -1, false);
        return;
    }
    reply(m, "ok");
}

class RequestBridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        startSyncProxyOnce();
        Orvane::Settings()->getConfigEx()->setValue("MaxRequestBodyBytes", LIMIT);
    }
    // The suites after this one get the default limit back (0: the default).
    static void TearDownTestSuite()
    {
        Orvane::Settings()->getConfigEx()->setValue("MaxRequestBodyBytes", 0);
    }

    void SetUp() override
    {
        // Replies come at once; the waits are long enough for a loaded machine. The time-out
        // test shortens them.
        setWaits(200, 50);
        Core::CoreHTTPServer::resetForTests();
        FakeWebEnvironment env;
        env.applicationServices = {"fakeapp", "sync", "silentapp"};
        installed.reset(new ScopedWebEnvironment(env));
        Util::setUploadTempFolder(uploads.path());
        for (RecordingService* s : {&userManager, &fakeApp, &sync}) s->attach(Orvane::Dispatcher());
        silent.attach(Orvane::Dispatcher());
    }

    void TearDown() override
    {
        for (RecordingService* s : {&userManager, &fakeApp, &sync, &silent})
            s->detach(Orvane::Dispatcher());
        Util::setUploadTempFolder("");
        installed.reset();
    }

    /// A request without a reply is given up after idleLimit + 1 waits of `milliseconds`.
    static void setWaits(int milliseconds, int idleLimit)
    {
        const auto& settings = Orvane::Settings()->getConfigEx();
        settings->setValue("WebReplyWaitMs", milliseconds);
        settings->setValue("WebReplyIdleLimit", idleLimit);
    }

    /// The one message `service` received (fails the test when it did not get exactly one).
    static Data::MessagePtr only(const RecordingService& service)
    {
        const std::vector<RecordingService::Received> got = service.received();
        EXPECT_EQ(1u, got.size());
        return got.empty() ? Data::MessagePtr() : got.front().message;
    }

    static std::string field(const Data::MessagePtr& m, const std::string& name)
    {
        const Data::VariantField* f = (*m)["HTTPRequest"].find(name);
        return f ? f->getString() : std::string("<absent>");
    }

    std::string url(const std::string& path) const { return server.url(path); }
    int port() const { return std::stoi(server.url("").substr(17)); }

    TempDir uploads;
    std::unique_ptr<ScopedWebEnvironment> installed;
    RecordingService userManager{"UserManager", answer};
    RecordingService fakeApp{"fakeapp", answer};
    RecordingService sync{"sync", answer};
    RecordingService silent{"silentapp"};
    ProbeServer server{route};
};

TEST_F(RequestBridgeTest, CoreRequestBecomesAMessageToTheCommandServiceWithItsRow)
{
    const CurlReply r =
        curl(url("/core/getfilelist?path=%2Fhome&x=1"),
             {"-H", "Accept-Encoding: gzip", "-u", "user:pw", "--data-binary", "body bytes"});
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("ok", r.body);
    Data::MessagePtr m = only(userManager);
    ASSERT_TRUE(m);
    EXPECT_EQ("getfilelist", m->getOperation());
    EXPECT_EQ("path=%2Fhome&x=1", field(m, "HTTPRequest"));
    EXPECT_EQ("POST", field(m, "HTTPMethod"));
    EXPECT_EQ("/core/getfilelist", field(m, "HTTPFullURL"));
    EXPECT_EQ("127.0.0.1", field(m, "HTTPClientIP"));
    EXPECT_NE(0u, (*m)["HTTPRequest"]["HTTPClientPort"].getUInt32());
    EXPECT_EQ("127.0.0.1", field(m, "HTTPServerIP"));
    EXPECT_EQ(static_cast<unsigned>(port()), (*m)["HTTPRequest"]["HTTPServerPort"].getUInt32());
    EXPECT_EQ("gzip", field(m, "Accept-Encoding"));
    EXPECT_EQ("<absent>", field(m, "CRED_SCHEME"));  // credentials only on the app road
    EXPECT_EQ("<absent>", field(m, "CRED_INFO"));
    EXPECT_EQ("127.0.0.1", field(m, "HTTPHostIP"));
    EXPECT_EQ(static_cast<unsigned>(port()), (*m)["HTTPRequest"]["HTTPHostPort"].getUInt32());
    EXPECT_EQ("127.0.0.1", field(m, "HTTPHostName"));
    EXPECT_EQ("body bytes",
              std::string(reinterpret_cast<const char*>(m->getRawData()), m->getRawDataLen()));
    const Data::AuthKey& key = m->getAuthKey();
    EXPECT_EQ(70, key.authSource());
    EXPECT_EQ(0, key.authRole());
    EXPECT_EQ(100, key.authLocation());
}

TEST_F(RequestBridgeTest, RequestsCarryTheLoginSessionWhoseCookiesProvedThem)
{
    setSessionToken("token-bridge");
    const std::string owner = FakeWebEnvironment().owner;
    const std::string first = cookieHeader(curl(url("/set?u=" + owner)).headers);
    const std::string second = cookieHeader(curl(url("/set?u=" + owner)).headers);
    ASSERT_FALSE(first.empty());
    ASSERT_NE(first, second);
    // The seed of a "Cookie" value, and the value with another hash.
    const std::string seedName = "orvane-login-seed-" + std::to_string(FakeWebEnvironment().port);
    const auto seedOf = [&seedName](const std::string& cookies) {
        const std::string::size_type at = cookies.find(seedName + "=") + seedName.size() + 1;
        return cookies.substr(at, cookies.find(';', at) - at);
    };
    std::string forged = first;
    const std::string::size_type hash = forged.find("orvane-login-hash-");
    forged.insert(forged.find('=', hash) + 1, "0");

    struct Case {
        std::string cookies;
        std::string session;  // "<absent>": none
        int role;
    };
    const std::vector<Case> cases = {
        {first, Util::getSHA1Hash(seedOf(first)), 100},
        {second, Util::getSHA1Hash(seedOf(second)), 100},
        {"", "<absent>", 0},
        {forged, "<absent>", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> extra;
        if (!c.cookies.empty()) extra = {"-H", "Cookie: " + c.cookies};
        EXPECT_EQ(200, curl(url("/app/fakeapp/op"), extra).status);
    }
    ASSERT_TRUE(fakeApp.waitCount(cases.size()));
    const std::vector<RecordingService::Received> got = fakeApp.received();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].session, field(got[i].message, "LOGIN_SESSION"));
        EXPECT_EQ(cases[i].role, got[i].message->getAuthKey().authRole());
    }
    EXPECT_NE(field(got[0].message, "LOGIN_SESSION"), field(got[1].message, "LOGIN_SESSION"));
}

TEST_F(RequestBridgeTest, CoreAndDownloadPathsGiveTheirOperations)
{
    EXPECT_EQ(200, curl(url("/core/a/b")).status);
    EXPECT_EQ(200, curl(url("/download?file=x&tu=u&ts=t&th=h")).status);
    ASSERT_TRUE(userManager.waitCount(2));
    EXPECT_EQ((std::vector<std::string>{"a/b", "downloadfile"}), userManager.operations());
    EXPECT_EQ("file=x&tu=u&ts=t&th=h", field(userManager.received()[1].message, "HTTPRequest"));
    EXPECT_EQ(0u, userManager.received()[1].message->getRawDataLen());
}

TEST_F(RequestBridgeTest, AppRequestCarriesItsCredentialsAndOperationPath)
{
    const CurlReply r = curl(url("/app/fakeapp/do/it?q=1"), {"-u", "guest:sec:ret"});
    EXPECT_EQ(200, r.status);
    Data::MessagePtr m = only(fakeApp);
    ASSERT_TRUE(m);
    EXPECT_EQ("do/it", m->getOperation());
    EXPECT_EQ("Basic", field(m, "CRED_SCHEME"));
    EXPECT_EQ("guest:sec:ret", field(m, "CRED_INFO"));
    EXPECT_EQ("GET", field(m, "HTTPMethod"));
    EXPECT_EQ("q=1", field(m, "HTTPRequest"));
}

TEST_F(RequestBridgeTest, WhatTheWebMayNotReachIsNotFoundAndNothingIsPosted)
{
    const struct {
        const char* path;
        int status;
        const char* body;  // a part of the body
    } cases[] = {
        {"/core/TIMER", 404, "PAGE NOT FOUND"},
        {"/core/", 404, "PAGE NOT FOUND"},
        {"/app/SyncProxyService/SYNC", 404, "PAGE NOT FOUND"},
        {"/app/corehttpservice/MO_SET_ENV", 404, "PAGE NOT FOUND"},
        {"/app/UserManager/getsystemstatus", 404, "PAGE NOT FOUND"},
        {"/app/fakeapp/START_UPLOAD", 404, "PAGE NOT FOUND"},
        // Notices of a plug-in are never answered: refused before anything waits.
        {"/app/sync/profileinfo", 404, "PAGE NOT FOUND"},
        {"/app/sync/TIMER", 404, "PAGE NOT FOUND"},
        {"/app/jukebox/getsong", 404, "PAGE NOT FOUND"},
        {"/app/CoreFTS/transferdata", 200,
         "<type>transferdata</type><result>0</result><message></message>"},
    };
    for (const auto& c : cases) {
        const CurlReply r = curl(url(c.path));
        EXPECT_EQ(c.status, r.status) << c.path;
        EXPECT_NE(std::string::npos, r.body.find(c.body)) << c.path << ": " << r.body;
    }
    EXPECT_TRUE(userManager.received().empty());
    EXPECT_TRUE(fakeApp.received().empty());
    EXPECT_TRUE(sync.received().empty());
}

TEST_F(RequestBridgeTest, ABodyThatEndsBeforeItsLengthOrItsLastChunkIs400AtOnceAndNothingIsPosted)
{
    const struct {
        const char* what;
        const char* framing;  // the body's header line
        const char* sent;     // what the client sends of the body before it ends its side
    } bodies[] = {
        {"short of its length", "Content-Length: 100", "only ten b"},
        {"cut inside a chunk", "Transfer-Encoding: chunked", "a\r\nonly ten b\r\n14\r\nhalf"},
        {"cut at a chunk boundary", "Transfer-Encoding: chunked", "a\r\nonly ten b\r\n"},
    };
    for (const char* path : {"/core/x", "/app/fakeapp/x", "/app/sync/upload?name=a", "/p2p"}) {
        for (const auto& body : bodies) {
            SCOPED_TRACE(std::string(path) + ", " + body.what);
            Poco::Net::StreamSocket socket(
                Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port())));
            const auto start = std::chrono::steady_clock::now();
            sendAll(socket, std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                body.framing + "\r\n\r\n" + body.sent);
            socket.shutdownSend();
            const std::string answer = readAll(socket, 10000);
            EXPECT_EQ(400, statusOf(answer)) << answer;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        }
    }
    EXPECT_TRUE(userManager.received().empty());
    EXPECT_TRUE(fakeApp.received().empty());
    EXPECT_TRUE(sync.received().empty());
    EXPECT_EQ(Poco::DirectoryIterator(uploads.path()), Poco::DirectoryIterator());
}

TEST_F(RequestBridgeTest, CrossSiteRequestsFromThisComputerAreRefusedBeforeAnythingIsPosted)
{
    const std::string own = "Host: 127.0.0.1:" + std::to_string(port());
    const struct {
        const char* path;
        std::vector<std::string> headers;
    } cases[] = {
        {"/core/logoutprofile", {"Origin: http://evil.example"}},
        {"/core/logoutprofile", {"Host: evil.example"}},
        {"/download?file=x", {"Sec-Fetch-Site: cross-site"}},
        {"/app/fakeapp/op", {"Origin: null"}},
        {"/app/fakeapp/op", {"Host: rebound.example:" + std::to_string(port())}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& h : c.headers) args.insert(args.end(), {"-H", h});
        EXPECT_EQ(403, curl(url(c.path), args).status) << c.path;
    }
    EXPECT_TRUE(userManager.received().empty());
    EXPECT_TRUE(fakeApp.received().empty());
    // The server's own origin (the environment's port) passes.
    const std::string origin = "Origin: http://localhost:10001";
    EXPECT_EQ(200, curl(url("/core/x"), {"-H", origin, "-H", own}).status);
}

TEST_F(RequestBridgeTest, BodiesAboveTheLimitGet413AndAreNotPosted)
{
    TempDir dir;
    writeFile(dir.file("limit"), std::string(LIMIT, 'a'));
    writeFile(dir.file("over"), std::string(LIMIT + 1, 'b'));
    const std::string limit = "@" + dir.file("limit"), over = "@" + dir.file("over");
    const std::vector<std::vector<std::string>> refused = {
        {url("/core/x"), "--data-binary", over},
        {url("/app/fakeapp/x"), "--data-binary", over},
        {url("/p2p"), "--data-binary", over},
        {url("/core/x"), "-H", "Transfer-Encoding: chunked", "--data-binary", over},
    };
    for (const std::vector<std::string>& args : refused) {
        SCOPED_TRACE(args[0] + " " + args[args.size() - 3]);
        const CurlReply reply =
            curl(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        EXPECT_EQ(413, reply.status);
        // The status line carries the status's own reason, not "OK".
        EXPECT_NE(std::string::npos,
                  reply.headers.find("HTTP/1.1 413 Request Entity Too Large\r\n"))
            << reply.headers;
    }
    EXPECT_TRUE(userManager.received().empty());
    EXPECT_TRUE(fakeApp.received().empty());

    EXPECT_EQ(200, curl(url("/core/x"), {"--data-binary", limit}).status);
    EXPECT_EQ(
        200,
        curl(url("/core/x"), {"-H", "Transfer-Encoding: chunked", "--data-binary", limit}).status);
    ASSERT_TRUE(userManager.waitCount(2));
    for (const RecordingService::Received& got : userManager.received())
        EXPECT_EQ(static_cast<Poco::UInt64>(LIMIT), got.message->getRawDataLen());
}

TEST_F(RequestBridgeTest, SyncRouteBodyAboveTheLimitReachesTheServiceWholeAndLeavesNoFile)
{
    std::string bytes(3 * LIMIT + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    TempDir dir;
    writeFile(dir.file("body"), bytes);
    const CurlReply r =
        curl(url("/app/sync/upload?name=a"), {"--data-binary", "@" + dir.file("body")});
    EXPECT_EQ(200, r.status);
    Data::MessagePtr m = only(sync);
    ASSERT_TRUE(m);
    EXPECT_EQ(bytes,
              std::string(reinterpret_cast<const char*>(m->getRawData()), m->getRawDataLen()));
    EXPECT_EQ(Poco::DirectoryIterator(uploads.path()), Poco::DirectoryIterator());
}

TEST_F(RequestBridgeTest, ReplyPiecesAreWrittenInOrderUntilTheFinalOne)
{
    const CurlReply r = curl(url("/app/fakeapp/pieces"));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("one two three", r.body);
    EXPECT_NE(std::string::npos, r.headers.find("Transfer-Encoding: chunked"));
}

TEST_F(RequestBridgeTest, NoReplyTimesOutAndOnlyTheAppRoadSendsCancelSync)
{
    setWaits(10, 2);
    const CurlReply app = curl(url("/app/silentapp/wait"));
    EXPECT_EQ(404, app.status);
    EXPECT_NE(std::string::npos, app.body.find("Timedout getting data"));
    ASSERT_TRUE(silent.waitCount(2));
    const std::vector<RecordingService::Received> got = silent.received();
    EXPECT_EQ("wait", got[0].message->getOperation());
    EXPECT_EQ("CANCELSYNC", got[1].message->getOperation());
    EXPECT_EQ(Util::MessageUtil::getSyncProxyToken(got[0].message),
              Util::MessageUtil::getSyncProxyToken(got[1].message));
    const Data::AuthKey& key = got[1].message->getAuthKey();
    EXPECT_EQ(70, key.authSource());
    EXPECT_EQ(100, key.authRole());
    EXPECT_EQ(100, key.authLocation());
    EXPECT_EQ(0u, Orvane::SyncProxyService()->pendingCount());

    silent.detach(Orvane::Dispatcher());
    RecordingService silentCore("UserManager");
    userManager.detach(Orvane::Dispatcher());
    silentCore.attach(Orvane::Dispatcher());
    const CurlReply core = curl(url("/core/wait"));
    EXPECT_EQ(404, core.status);
    EXPECT_NE(std::string::npos, core.body.find("Timedout getting data"));
    EXPECT_EQ((std::vector<std::string>{"wait"}), silentCore.operations());
    silentCore.detach(Orvane::Dispatcher());
    userManager.attach(Orvane::Dispatcher());
    silent.attach(Orvane::Dispatcher());
}

// A post the peer-networking service takes is answered at once with the start time; one it
// holds nothing for, or any while no such service runs, is answered that it is not held.
TEST_F(RequestBridgeTest, PeerPostsAreAnsweredAtOnceWithTheStartTimeOrNotHeld)
{
    struct Case {
        const char* name;
        bool installed;
        Core::PostHeld verdict;
        bool taken;
    };
    const Case cases[] = {
        {"no service", false, Core::PostHeld::Queue, false},
        {"queued", true, Core::PostHeld::Queue, true},
        {"only answered", true, Core::PostHeld::Answer, true},
        {"held by nothing", true, Core::PostHeld::Refuse, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written by the web server's thread.
        std::mutex mutex;
        std::vector<std::string> judged;
        std::unique_ptr<InstalledP2PReceiver> receiver;
        if (c.installed)
            receiver.reset(new InstalledP2PReceiver(
                [&](const std::string& type, const std::string& peer, const std::string& token,
                    const unsigned char*, std::size_t length) {
                std::lock_guard<std::mutex> lock(mutex);
                judged.push_back(type + "|" + peer + "|" + token + "|" + std::to_string(length));
                return c.verdict;
            }));
        const CurlReply r =
            curl(url("/p2p"), {"-H", "Cookie: frompeer=p1; messagetype=message; token=t9",
                               "--data-binary", "\x01garbage"});
        EXPECT_EQ(200, r.status);
        EXPECT_NE(std::string::npos, r.headers.find("Content-Type: text/xml"));
        EXPECT_NE(std::string::npos, r.body.find("<type>p2p</type>"));
        if (c.taken) {
            EXPECT_NE(std::string::npos, r.body.find("<result>1</result>"));
            EXPECT_NE(std::string::npos, r.body.find("2023-11-14 22:13:20"));
        } else {
            EXPECT_NE(std::string::npos, r.body.find("<result>0</result>"));
            EXPECT_NE(std::string::npos, r.body.find("<message>Not held</message>"));
        }
        if (c.installed) {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(std::vector<std::string>{"message|p1|t9|8"}, judged);
        }
    }

    const CurlReply probe =
        curl(url("/p2pprobe"), {"-H", "Cookie: frompeer=p1; token=t9", "--data-binary", "12345"});
    EXPECT_EQ("p1||t9|5", probe.body);
}

TEST_F(RequestBridgeTest, HostHeaderFields)
{
    // Names are looked up by a resolver the test answers for: "box.lan" has an address,
    // "nowhere.lan" none, and the name server of any other never answers.
    auto resolver = std::make_shared<HeldResolver>();
    resolver->answer("box.lan", "192.168.1.9");
    resolver->answer("nowhere.lan", "");
    Util::HostLookupRules rules;
    rules.wait = std::chrono::milliseconds(200);
    const std::shared_ptr<Util::HostLookup> former = Util::HostLookup::current();
    Util::HostLookup::install(std::make_shared<Util::HostLookup>(resolver, rules));
    FakeWebEnvironment https;
    https.https = true;
    FakeWebEnvironment relayed;
    relayed.https = true;
    relayed.relay = true;  // the relay's own scheme decides: plain here
    const struct {
        const FakeWebEnvironment* env;
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {nullptr, {"-H", "Host:"}, "true"},
        {nullptr, {"-H", "Host: 127.0.0.1:8080"}, "true 127.0.0.1 8080 127.0.0.1"},
        {nullptr, {"-H", "Host: 127.0.0.1"}, "true 127.0.0.1 80 127.0.0.1"},
        {&https, {"-H", "Host: 127.0.0.1"}, "true 127.0.0.1 443 127.0.0.1"},
        {&relayed, {"-H", "Host: 127.0.0.1"}, "true 127.0.0.1 80 127.0.0.1"},
        {nullptr, {"-H", "Host: [::1]:99"}, "true ::1 99 [::1]"},
        {nullptr, {"-H", "Host: 127.0.0.1:notaport"}, "false"},
        {nullptr, {"-H", "Host: no-such-host.invalid:1"}, "false"},
        {nullptr, {"-H", "Host: box.lan:81"}, "true 192.168.1.9 81 box.lan"},
        {&https, {"-H", "Host: BOX.lan"}, "true 192.168.1.9 443 BOX.lan"},
        {nullptr, {"-H", "Host: [box.lan]:82"}, "true 192.168.1.9 82 [box.lan]"},
        {nullptr, {"-H", "Host: nowhere.lan"}, "false"},
        // Not looked up in time: unresolved, as a name without an address.
        {nullptr, {"-H", "Host: slow.example"}, "false"},
        {nullptr, {"-H", "Host: box.lan:notaport"}, "false"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ScopedWebEnvironment> scoped;
        if (c.env) scoped.reset(new ScopedWebEnvironment(*c.env));
        EXPECT_EQ(c.expected, curl(url("/hostprobe"), c.args).body) << c.args[1];
    }
    EXPECT_EQ(1, resolver->calls("box.lan"));
    resolver->release();
    Util::HostLookup::install(former);
}

}  // namespace
}  // namespace Test
}  // namespace Orvane

namespace Orvane {
namespace Test {
namespace {

/// The peer-networking service's receive queue as the web server sees it: a room of `bound`
/// bytes for bodies being read or queued, a queue that keeps each message and its room until
/// drained, and the peer "south@home" verified when it posts with the token "t1" from
/// 127.0.0.1 (not relayed). Any thread.
class RoomedP2PQueue {
public:
    explicit RoomedP2PQueue(Poco::UInt64 bound)
        : _room(std::make_shared<Core::ReceivedRoom>([bound] { return bound; }))
    {
        Core::P2PReceiver receiver;
        receiver.room = _room;
        receiver.queue = [this](const Data::MessagePtr& message, Core::ReceivedRoom::Body&& body) {
            body.end();
            std::lock_guard<std::mutex> lock(_mutex);
            _queued.emplace_back(message, std::move(body));
        };
        receiver.verified = [](const std::string& peer, const std::string& token,
                               const Poco::Net::IPAddress& address, bool relayed) {
            return peer == "south@home" && token == "t1" && !relayed &&
                   address.toString() == "127.0.0.1";
        };
        Core::installP2PReceiver(receiver);
    }
    ~RoomedP2PQueue() { Core::installP2PReceiver(Core::P2PReceiver()); }

    /// The bytes held: bodies being read and queued.
    Poco::UInt64 held() const { return _room->held(); }
    /// The bytes of the bodies being read.
    Poco::UInt64 reading() const { return _room->reading(); }
    /// Waits until the bodies being read hold `bytes`; false after 20 s.
    bool waitReading(Poco::UInt64 bytes) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (reading() != bytes && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return reading() == bytes;
    }
    /// The lengths of the queued bodies.
    std::vector<std::size_t> queued()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::size_t> lengths;
        for (const auto& item : _queued) lengths.push_back(item.first->getRawDataLen());
        return lengths;
    }
    /// The network thread handles everything queued.
    void drain()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queued.clear();
    }

private:
    const std::shared_ptr<Core::ReceivedRoom> _room;
    std::mutex _mutex;
    std::vector<std::pair<Data::MessagePtr, Core::ReceivedRoom::Body>> _queued;
};

/// The head of a raw "/p2p" post of a "message" that announces `length` bytes, with the cookie
/// fields `peer` ("frompeer=...; token=...") and the header lines `extra`.
std::string peerPostHead(Poco::UInt64 length, const std::string& peer = std::string(),
                         const std::string& extra = std::string())
{
    return "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + peer + (peer.empty() ? "" : "; ") +
           "messagetype=message\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra +
           "\r\n";
}

/// The request limit of every bridge raised to `bytes` while the object lives, so that peer
/// posts may carry a message of the largest size.
class RequestLimit {
public:
    explicit RequestLimit(Poco::UInt64 bytes)
    {
        Orvane::Settings()->getConfigEx()->setValue("MaxRequestBodyBytes", static_cast<int>(bytes));
    }
    ~RequestLimit() { Orvane::Settings()->getConfigEx()->setValue("MaxRequestBodyBytes", LIMIT); }
};

const Poco::UInt64 kBlock = 8192;
const Poco::UInt64 kMiB = 1024 * 1024;

TEST_F(RequestBridgeTest, PeerBodiesTakeRoomAsTheirBytesArrive)
{
    RoomedP2PQueue queue(1000);
    const Poco::Net::SocketAddress server("127.0.0.1", static_cast<Poco::UInt16>(port()));
    {
        // Cut short: ten bytes of 1000, then the client sends no more. Refused, holding nothing.
        Poco::Net::StreamSocket socket(server);
        sendAll(socket, peerPostHead(1000) + "0123456789");
        socket.shutdownSend();
        EXPECT_EQ(400, statusOf(readAll(socket, 5000)));
        EXPECT_EQ(0u, queue.held());
    }
    EXPECT_EQ(200, curl(url("/p2p"), {"--data-binary", "whole"}).status);
    EXPECT_EQ(std::vector<std::size_t>{5}, queue.queued());
    {
        // A body whose bytes have not arrived holds no room, whatever it announces: a post
        // that arrives meanwhile is taken...
        Poco::Net::StreamSocket reading(server);
        sendAll(reading, peerPostHead(900) + std::string(450, 'a'));
        EXPECT_EQ(200, curl(url("/p2p"), {"--data-binary", std::string(900, 'c')}).status);
        EXPECT_EQ(905u, queue.held());
        // ...and the first body's bytes, once they arrive, find none: 503 at once.
        sendAll(reading, std::string(450, 'b'));
        EXPECT_EQ(503, statusOf(readAll(reading, 5000)));
    }
    EXPECT_EQ((std::vector<std::size_t>{5, 900}), queue.queued());
    EXPECT_EQ(905u, queue.held());
    // Once the network thread has handled the queue, an ordinary message passes again.
    queue.drain();
    EXPECT_EQ(0u, queue.held());
    EXPECT_EQ(200, curl(url("/p2p"), {"--data-binary", "ordinary"}).status);
    EXPECT_EQ((std::vector<std::size_t>{8}), queue.queued());
}

// Two posts that announce 16 MiB trickle in from two addresses, as slowly as a client may:
// they hold what has arrived, and a group peer's mail and an ordinary post from a third
// address are taken meanwhile, at the default bound (32 MiB). Gone, they hold nothing.
TEST_F(RequestBridgeTest, TricklingPeerPostsLeaveRoomForAPeersMailAndOrdinaryPosts)
{
    const RequestLimit limit(64 * kMiB);
    RoomedP2PQueue queue(32 * kMiB);
    const Poco::Net::SocketAddress server("127.0.0.1", static_cast<Poco::UInt16>(port()));
    std::vector<Poco::Net::StreamSocket> trickles;
    for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
        trickles.push_back(connectFrom(address, server));
        // The first minute at 1.2 KB/s: the blocks that have filled, and one filling.
        sendAll(trickles.back(), peerPostHead(16 * kMiB) + std::string(8 * kBlock + 600, 't'));
    }
    ASSERT_TRUE(queue.waitReading(2 * 8 * kBlock));

    Poco::Net::StreamSocket mail = connectFrom("127.0.0.1", server);
    sendAll(mail, peerPostHead(100000, "frompeer=south@home; token=t1") + std::string(100000, 'm'));
    EXPECT_EQ(200, statusOf(readAll(mail, 10000)));
    Poco::Net::StreamSocket ordinary = connectFrom("127.0.0.4", server);
    sendAll(ordinary, peerPostHead(200) + std::string(200, 'o'));
    EXPECT_EQ(200, statusOf(readAll(ordinary, 10000)));
    EXPECT_EQ((std::vector<std::size_t>{100000, 200}), queue.queued());
    EXPECT_EQ(2 * 8 * kBlock + 100200, queue.held());

    trickles.clear();
    EXPECT_TRUE(queue.waitReading(0));
    queue.drain();
    EXPECT_EQ(0u, queue.held());
}

// Clients that try to hold more than their share of the bodies being read, each from the
// cheapest place it could: a second connection of one address, a second relayed visitor, a
// forged peer name (from another address, or with a wrong token), and further addresses once
// the address groups hold their share in all (8 MiB of 32). Each is refused at its first block
// beyond it; meanwhile a verified peer's message of the largest size (16 MiB) is read and
// queued, and a post that arrives whole is taken.
TEST_F(RequestBridgeTest, NoClientHoldsMoreThanItsShareAndPeersStillFindRoom)
{
    const RequestLimit limit(64 * kMiB);
    RoomedP2PQueue queue(32 * kMiB);
    const Poco::Net::SocketAddress server("127.0.0.1", static_cast<Poco::UInt16>(port()));
    const std::string relayed = "orvane-relay: 1,0\r\n";
    const struct Holder {
        const char* what;
        const char* from;
        std::string peer;
        std::string extra;
    } holders[] = {
        {"an address", "127.0.0.2", "", ""},
        {"a relayed visitor", "127.0.0.1", "frompeer=south@home; token=t1", relayed},
        {"the peer's name from another address", "127.0.0.3", "frompeer=south@home; token=t1", ""},
        {"the peer's name with a wrong token", "127.0.0.1", "frompeer=south@home; token=t2", ""},
    };
    std::vector<Poco::Net::StreamSocket> held;
    Poco::UInt64 reading = 0;
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.what);
        // Its share, 2 MiB, in whole blocks: held.
        held.push_back(connectFrom(h.from, server));
        sendAll(held.back(), peerPostHead(16 * kMiB, h.peer, h.extra) + std::string(2 * kMiB, 'h'));
        reading += 2 * kMiB;
        ASSERT_TRUE(queue.waitReading(reading));
        // One block more on a second connection of the same sender: refused.
        Poco::Net::StreamSocket more = connectFrom(h.from, server);
        sendAll(more, peerPostHead(16 * kMiB, h.peer, h.extra) + std::string(kBlock, 'x'));
        EXPECT_EQ(503, statusOf(readAll(more, 10000)));
        EXPECT_EQ(reading, queue.reading());
    }
    // The address groups hold their share in all: a fifth address reads nothing.
    Poco::Net::StreamSocket fifth = connectFrom("127.0.0.5", server);
    sendAll(fifth, peerPostHead(16 * kMiB) + std::string(kBlock, 'x'));
    EXPECT_EQ(503, statusOf(readAll(fifth, 10000)));

    Poco::Net::StreamSocket large = connectFrom("127.0.0.1", server);
    sendAll(large,
            peerPostHead(16 * kMiB, "frompeer=south@home; token=t1") + std::string(16 * kMiB, 'p'));
    EXPECT_EQ(200, statusOf(readAll(large, 20000)));
    Poco::Net::StreamSocket whole = connectFrom("127.0.0.6", server);
    sendAll(whole, peerPostHead(200) + std::string(200, 'w'));
    EXPECT_EQ(200, statusOf(readAll(whole, 10000)));
    EXPECT_EQ((std::vector<std::size_t>{16 * kMiB, 200}), queue.queued());

    held.clear();
    EXPECT_TRUE(queue.waitReading(0));
    queue.drain();
    EXPECT_EQ(0u, queue.held());
}

// With the bodies being read holding all they may (a verified peer its half of the bound, four
// addresses the address groups' quarter), a post that the connection gate gathered whole
// (20 KiB, more than one block) is taken as the complete post it is.
TEST_F(RequestBridgeTest, APostGatheredWholeIsTakenWhileTheBodiesBeingReadHoldAllTheyMay)
{
    const RequestLimit limit(64 * kMiB);
    RoomedP2PQueue queue(kMiB);
    const Poco::Net::SocketAddress server("127.0.0.1", static_cast<Poco::UInt16>(port()));
    std::vector<Poco::Net::StreamSocket> held;
    held.push_back(connectFrom("127.0.0.1", server));
    sendAll(held.back(), peerPostHead(kMiB - kBlock, "frompeer=south@home; token=t1") +
                             std::string(kMiB / 2, 'p'));
    Poco::UInt64 reading = kMiB / 2;
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        held.push_back(connectFrom(address, server));
        sendAll(held.back(), peerPostHead(kMiB - kBlock) + std::string(kMiB / 16, 'h'));
        reading += kMiB / 16;
    }
    ASSERT_TRUE(queue.waitReading(reading));
    Poco::Net::StreamSocket whole = connectFrom("127.0.0.6", server);
    sendAll(whole, peerPostHead(20 * 1024) + std::string(20 * 1024, 'w'));
    EXPECT_EQ(200, statusOf(readAll(whole, 10000)));
    EXPECT_EQ(std::vector<std::size_t>{20 * 1024}, queue.queued());

    held.clear();
    EXPECT_TRUE(queue.waitReading(0));
    queue.drain();
    EXPECT_EQ(0u, queue.held());
}

TEST(P2PPostBody, APostTakesNoMoreThanAMessageOfItsTypeCanNeed)
{
    const Poco::UInt64 request = 64ull << 20, message = 16ull << 20;
    const struct {
        const char* type;
        Poco::UInt64 requestLimit;
        Poco::UInt64 expected;
    } cases[] = {
        {"message", request, message},
        {"message", 4096, 4096},  // never above the limit of every request
        {"connect", request, 65536},
        {"dhhandshake", request, 65536},
        {"verifyresp", request, 65536},
        {"", request, 65536},
        {"nonsense", 100, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Core::P2PPostBody::limit(c.type, c.requestLimit, message)) << c.type;
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
