// The web server end to end on loopback: admission, routing, pages, redirects,
// fixed files, the session token, HTTPS with a test CA.
#include "CoreHTTPServer.h"
#include "CoreHTTPHandlers.h"
#include "FakeWebEnvironment.h"
#include "RequestHandlers.h"
#include "WebTestSupport.h"

#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/message/Message.h"
#include "orvane/settings/ApplicationFlags.h"
#include "support/CapturedLog.h"
#include "support/RawHttp.h"
#include "support/ScopedWorkingDir.h"
#include "support/TlsTestSupport.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Orvane {
namespace Test {
namespace {

using Core::CoreHTTPServer;

/// A dispatcher that only records registrations.
class RecordingDispatcher : public System::MessageDispatcher {
public:
    // The handler and its event info go unread; returning true here and below lets a service see
    // its registration and removal accepted.
    bool registerMessageHandler(System::Service*, const System::MessageEventInfoPtr&) override
    {
        ++registered;
        return true;
    }
    bool unRegisterMessageHandler(System::Service*) override
    {
        ++unregistered;
        return true;
    }
    int registered = 0, unregistered = 0;
};

/// A web environment on a port the system chooses, serving HTTPS with the test authority's
/// good certificate.
FakeWebEnvironment httpsWithTheTestCA()
{
    FakeWebEnvironment env;
    env.port = 0;
    env.https = true;
    const TestPKI& pki = testPKI();
    // The server uses VERIFY_NONE because it asks its clients for no certificate. Checking runs
    // the other way: the clients verify this one against the test authority's CA file.
    env.context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, pki.good.key,
                                         pki.good.cert, "", Poco::Net::Context::VERIFY_NONE);
    return env;
}

/// The web service over HTTPS with the test CA's certificate, started, on an installed web
/// environment; shut down when it goes.
struct HttpsService {
    // Member order matters. The environment is installed before the service is built and started,
    // and destruction runs in reverse, so the service goes while the dispatcher it was handed and
    // the environment still exist.
    ScopedWebEnvironment scoped{httpsWithTheTestCA()};
    RecordingDispatcher dispatcher;
    CoreHTTPServer service;
    bool started = false;

    HttpsService()
    {
        service.init("");
        started = service.startup(&dispatcher);
    }
    ~HttpsService()
    {
        // A test may have shut the service down itself to check the result, and then the call
        // isn't repeated. The reset comes last because the session token and timeToDie belong to
        // the class, not to an object, and would carry over into the next test.
        if (!shut) shutdown();
        CoreHTTPServer::resetForTests();
    }
    bool shutdown()
    {
        // Set before the call, so the destructor doesn't try a second time even if the service
        // throws.
        shut = true;
        return service.shutdown();
    }
    bool shut = false;
    std::string url(const std::string& path) const
    {
        // Uses the bound port, since the configured one is 0 and the system picks the real number
        // at startup.
        return "https://127.0.0.1:" + std::to_string(service.boundPort()) + path;
    }
};

/// One running server for the suite, port chosen by the system, "resources.zip"
/// in a temporary working folder.
class WebServerTest : public ::testing::Test {
protected:
    // Order matters here: the archive and the environment have to be in place before the server
    // starts, and the base URL can be built only afterwards, when the port is known.
    static void SetUpTestSuite()
    {
        folder = new TempDir;
        Poco::File(folder->file("standard")).createDirectories();
        writeFile(folder->file("standard/robots.txt"), "User-agent: *\nDisallow: /\n");
        writeFile(folder->file("standard/favicon.ico"), "ICO");
        writeFile(folder->file("standard/apple-touch-icon.png"), "");
        // Zipping from inside the folder makes the member names start with "standard/" rather than
        // with the temporary path.
        runTool("sh", {"-c", "cd '" + folder->path() + "' && zip -q -r resources.zip standard"});
        env = new FakeWebEnvironment;
        env->port = 0;
        // A copy is installed, so env stays the unchanged baseline that SetUp puts back.
        Core::WebEnvironment::install(std::make_shared<FakeWebEnvironment>(*env));
        // The loggers that the tests capture are tapped before the server's threads write.
        CapturedLog::tap("");
        CapturedLog::tap("Web");
        server = new CoreHTTPServer;
        server->init("");
        dispatcher = new RecordingDispatcher;
        ASSERT_TRUE(server->startup(dispatcher));
        base = "http://127.0.0.1:" + std::to_string(server->boundPort());
    }
    static void TearDownTestSuite()
    {
        // The server is shut down and deleted before the dispatcher, whose pointer it received at
        // startup.
        if (server) server->shutdown();
        delete server;
        delete dispatcher;
        delete env;
        delete folder;
        Core::WebEnvironment::install(nullptr);
        CoreHTTPServer::resetForTests();
    }
    // Tests install environments of their own; putting the baseline back before each one keeps
    // them independent of the order they run in.
    void SetUp() override { setEnv(*env); }

    // Installs a copy of e. Changing the caller's variable afterwards has no effect until setEnv
    // is called again, which is why RedirectTargets calls it after each change.
    static void setEnv(const FakeWebEnvironment& e)
    {
        Core::WebEnvironment::install(std::make_shared<FakeWebEnvironment>(e));
    }

    // The server runs in this process and looks for "resources.zip" in the current directory, so
    // the working folder is switched for the request. The option --path-as-is stops curl from
    // tidying dot segments out of the target.
    CurlReply get(const std::string& target, std::vector<std::string> args = {})
    {
        ScopedWorkingDir cwd(folder->path());
        args.push_back("--path-as-is");
        return curl(base + target, args);
    }

    // Static because googletest builds a new fixture object for each test, while the server and
    // its folder have to last for the whole suite.
    static TempDir* folder;
    static FakeWebEnvironment* env;
    static CoreHTTPServer* server;
    static RecordingDispatcher* dispatcher;
    static std::string base;
};

TempDir* WebServerTest::folder = nullptr;
FakeWebEnvironment* WebServerTest::env = nullptr;
CoreHTTPServer* WebServerTest::server = nullptr;
RecordingDispatcher* WebServerTest::dispatcher = nullptr;
std::string WebServerTest::base;

// Finds the value by exact, case-sensitive name. For "Location" the match covers a newline, 8
// letters, a colon and a space, so the value starts at + 8 + 3 and runs to the carriage return.
// The leading newline keeps a name from matching inside a longer one. A missing header gives an
// empty string, the same as an empty value.
std::string header(const CurlReply& r, const std::string& name)
{
    const std::string::size_type at = r.headers.find("\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    const std::string::size_type start = at + name.size() + 3;
    return r.headers.substr(start, r.headers.find('\r', start) - start);
}

TEST_F(WebServerTest, RoutesAnswerTheirStatus)
{
    EXPECT_EQ(dispatcher->registered, 1);
    const struct {
        const char* method;
        const char* target;
        int status;
    } cases[] = {
        {"GET", "/", 302},
        {"GET", "/mobile", 302},
        {"GET", "/guest", 302},
        {"GET", "/nothing", 404},
        {"GET", "/ui", 404},
        {"GET", "/ui/%zz", 404},
        {"GET", "/UI/core/index.html", 404},
        {"GET", "/robots.txt?x=1", 200},
        {"GET", "/favicon.ico", 200},
        {"GET", "/favicon.ico?v=2", 404},
        {"GET", "/apple-touch-icon.png", 404},     // empty member
        {"PROPFIND", "/ui/core/index.html", 403},  // WebDAV needs its plug-in
    };
    // The redirects are checked as 302 themselves, not by the page they lead to. The table also
    // fixes that a query is accepted on robots.txt but turns favicon.ico into a 404, and that
    // paths are case-sensitive.
    for (const auto& c : cases) {
        const CurlReply r = get(c.target, {"-X", c.method});
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    }
    const CurlReply robots = get("/robots.txt");
    EXPECT_EQ(robots.body, "User-agent: *\nDisallow: /\n");
    EXPECT_EQ(header(robots, "Content-Type"), "text/plain");
    EXPECT_EQ(header(get("/favicon.ico"), "Content-Type"), "image/x-icon");
    // The empty archive member gives a 404 without a body, unlike an unknown path, which gets the
    // HTML error page.
    const CurlReply empty = get("/apple-touch-icon.png");
    EXPECT_TRUE(empty.body.empty());
}

TEST_F(WebServerTest, RedirectTargets)
{
    EXPECT_EQ(header(get("/"), "Location"), "/ui/core/index.html");
    EXPECT_EQ(header(get("/mobile"), "Location"), "/ui/mobile/index.html");
    EXPECT_EQ(header(get("/guest"), "Location"), "/ui/guest/index.html");
    FakeWebEnvironment lan = *env;
    lan.publicIP = "203.0.113.4";
    lan.privateIP = "192.168.1.5";
    // This port shows up only in the Location text; the running server keeps the port it bound at
    // startup, and get still uses that one.
    lan.port = 10001;
    const std::vector<std::string> forwarded = {"-H", "X-Forwarded-For: 203.0.113.4"};
    setEnv(lan);
    EXPECT_EQ(header(get("/", forwarded), "Location"),
              "http://192.168.1.5:10001/ui/core/index.html");
    EXPECT_EQ(header(get("/", {"-H", "X-Forwarded-For: 203.0.113.40"}), "Location"),
              "/ui/core/index.html");
    // The scheme in Location follows the environment, even though this server itself speaks plain
    // HTTP.
    lan.https = true;
    setEnv(lan);
    EXPECT_EQ(header(get("/", forwarded), "Location"),
              "https://192.168.1.5:10001/ui/core/index.html");
    // Without a private address, or with a loopback one, there is nowhere useful to send another
    // machine, so the redirect falls back to the relative path.
    for (const char* priv : {"", "127.0.0.1"}) {
        FakeWebEnvironment none = lan;
        none.privateIP = priv;
        setEnv(none);
        EXPECT_EQ(header(get("/", forwarded), "Location"), "/ui/core/index.html") << priv;
    }
    FakeWebEnvironment unknown = lan;
    unknown.publicIP = "";
    setEnv(unknown);
    // The trailing semicolon is curl's way of sending a header without a value. An empty header
    // and an unknown public address must not count as a match.
    EXPECT_EQ(header(get("/", {"-H", "X-Forwarded-For;"}), "Location"), "/ui/core/index.html");
    // The addresses are still the ones that gave an absolute redirect above, so the flag alone
    // makes the difference.
    lan.redirectFlag = false;
    setEnv(lan);
    EXPECT_EQ(header(get("/", forwarded), "Location"), "/ui/core/index.html");
}

TEST_F(WebServerTest, ErrorPagesAreWellFormed)
{
    const CurlReply notFound = get("/nothing");
    EXPECT_TRUE(xmlWellFormed(notFound.body));
    EXPECT_EQ(xmlText(notFound.body, "//*[@class='style6']"), "PAGE NOT FOUND");
    EXPECT_EQ(header(notFound, "Content-Type"), "text/html");
    // An empty result means the header is absent: the page is sent without a stated length.
    EXPECT_EQ(header(notFound, "Content-Length"), "");
    // rfind with position 0 can match only at the very start, which makes it a prefix test; the
    // later status line and log checks use it the same way.
    EXPECT_EQ(notFound.headers.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << notFound.headers;

    FakeWebEnvironment closed = *env;
    closed.level = 0;
    setEnv(closed);
    const CurlReply forbidden = get("/ui/core/index.html");
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_TRUE(xmlWellFormed(forbidden.body));
    EXPECT_EQ(xmlText(forbidden.body, "//h1"), "Orvane Web Access Forbidden");
    EXPECT_EQ(forbidden.headers.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);

    // get404's message line and get500, through a probe server.
    ProbeServer probe([](Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) {
        if (req.getURI() == "/500")
            Core::CoreHTTPHandlers::get500(req, resp);
        else
            Core::CoreHTTPHandlers::get404(req, resp, "Timedout <b>getting</b> data");
    });
    const CurlReply message = curl(probe.url("/404"));
    EXPECT_TRUE(xmlWellFormed(message.body));
    // The bold tags come back as plain text, so the message was escaped on its way into the page;
    // otherwise they would have become an element.
    EXPECT_EQ(xmlText(message.body, "//*[@class='style6']"), "Timedout <b>getting</b> data");
    const CurlReply internal = curl(probe.url("/500"));
    EXPECT_EQ(internal.status, 500);
    EXPECT_EQ(internal.headers.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
    EXPECT_TRUE(xmlWellFormed(internal.body));
    EXPECT_NE(internal.body.find("encountered an internal error"), std::string::npos);
}

TEST_F(WebServerTest, AdmissionLogLines)
{
    CapturedLog web("Web");
    // Trace level lets the request line through whatever priority it is logged at.
    Poco::Logger::get("Web").setLevel(Poco::Message::PRIO_TRACE);
    get("/nothing?password=hunter2");
    FakeWebEnvironment closed = *env;
    closed.level = 0;
    setEnv(closed);
    EXPECT_EQ(get("/ui/refused").status, 403);
    bool notFound = false, requestLine = false;
    for (const auto& line : web.lines()) {
        // This holds for each captured line: the password appears only as ***, and a request
        // refused at level 0 leaves no line with its path.
        EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("/ui/refused"), std::string::npos) << line.text;
        if (line.text == "URL Handler not found for /nothing?password=***") notFound = true;
        if (line.text == "HTTP Request [127.0.0.1] [GET] [/nothing?password=***]")
            requestLine = true;
    }
    EXPECT_TRUE(notFound);
    EXPECT_TRUE(requestLine);
}

TEST_F(WebServerTest, UnreadBodyStillGetsTheAnswer)
{
    TempDir dir;
    // 48 * 1024 = 49152 bytes go to a route that has no use for them. Closing a socket with unread
    // input can reset the connection and lose the answer, so curl has to receive the whole page.
    writeFile(dir.file("big"), std::string(48 * 1024, 'x'));
    const CurlReply r = get("/nothing", {"--data-binary", "@" + dir.file("big")});
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(xmlWellFormed(r.body));
}

TEST_F(WebServerTest, MissingResourceArchiveAnswers404)
{
    TempDir elsewhere;
    CapturedLog root("");
    CurlReply r;
    {
        ScopedWorkingDir cwd(elsewhere.path());
        // Calls curl directly, because get would switch back to the folder that holds the archive.
        r = curl(base + "/robots.txt");
    }
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.empty());
    bool logged = false;
    for (const auto& line : root.lines())
        logged |= line.text.rfind("Caught Orvane::Exception : ", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST(RequestGuard, FailureBeforeAnswerGivesThe500Page)
{
    CapturedLog root("");
    ProbeServer probe([](Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) {
        Core::runGuarded("Orvane::Core::Probe::handleRequest", req, resp, [&req, &resp] {
            if (req.getURI() == "/poco") throw Poco::IOException("disk gone");
            if (req.getURI() == "/other") throw 42;
            // This sends status and body at once, so the exception that follows comes too late for
            // a 500 page and the client keeps its 200.
            resp.sendBuffer("fine", 4);
            throw Poco::IOException("after the answer");
        });
    });
    for (const char* path : {"/poco", "/other"}) {
        const CurlReply r = curl(probe.url(path), {"--data-binary", "unread body"});
        EXPECT_EQ(r.status, 500) << path;
        EXPECT_TRUE(xmlWellFormed(r.body)) << path;
    }
    const CurlReply sent = curl(probe.url("/sent"));
    EXPECT_EQ(sent.status, 200);
    EXPECT_EQ(sent.body, "fine");
    std::vector<std::string> texts;
    for (const auto& line : root.lines()) texts.push_back(line.text);
    // A thrown int carries no text, so the line ends right after the colon. The name passed to
    // runGuarded is joined to the message without a separator.
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Orvane::Core::Probe::handleRequestUnknown Exception caught : "),
              texts.end());
    EXPECT_NE(std::find_if(
                  texts.begin(), texts.end(),
                  [](const std::string& t) {
        // Checks both ends and leaves the middle open. The ending " : disk gone" is 3 + 9 = 12
        // characters long.
        return t.rfind("Caught Poco::Exception : I/O error: ", 0) == 0 && t.size() > 12 &&
               t.substr(t.size() - 12) == " : disk gone";
                  }),
              texts.end());
}

TEST(CoreHTTPServer, SecurityTokenIsSetOnceByAnInternalSender)
{
    CoreHTTPServer::resetForTests();
    CoreHTTPServer service;
    CapturedLog web("Web");
    // Calls onMessage directly, with no startup or dispatcher. Role and location stay fixed, so
    // only the token, the source and the operation vary between calls.
    auto send = [&service](const std::string& token, Data::AuthKey::AuthSource source,
                           const std::string& operation = "MO_SET_ENV") {
        Data::MessagePtr m(new Data::Message);
        m->setOperation(operation);
        m->setAuthKey(Data::AuthKey(source, Data::AuthKey::AUTH_ROLE_OWNER,
                                    Data::AuthKey::AUTH_LOCATION_LOCAL));
        (*m)["MS_ENV_SECURITY"]["S_TOKEN"] = Data::VariantField(token);
        service.onMessage(nullptr, m);
    };
    EXPECT_EQ(CoreHTTPServer::getSecurityToken(), "");
    send("", Data::AuthKey::AUTH_SOURCE_INTERNAL);
    EXPECT_EQ(CoreHTTPServer::getSecurityToken(), "");
    send("from-web", Data::AuthKey::AUTH_SOURCE_UI);
    EXPECT_EQ(CoreHTTPServer::getSecurityToken(), "");
    send("first", Data::AuthKey::AUTH_SOURCE_INTERNAL);
    send("second", Data::AuthKey::AUTH_SOURCE_INTERNAL);
    EXPECT_EQ(CoreHTTPServer::getSecurityToken(), "first");
    send("x", Data::AuthKey::AUTH_SOURCE_INTERNAL, "OTHER");
    int invalid = 0, unknown = 0;
    for (const auto& line : web.lines()) {
        // Each comparison adds 0 or 1. Three of the four MO_SET_ENV messages leave the token as it
        // was, yet just two of these lines are expected, so not every ignored token is reported.
        invalid += line.text == "CoreHTTPServer: Invalid SET_ENV message";
        unknown += line.text == "CoreHTTPServer: Unknown message";
    }
    EXPECT_EQ(invalid, 2);
    EXPECT_EQ(unknown, 1);
    CoreHTTPServer::resetForTests();
}

TEST(CoreHTTPServer, HttpsWithTheTestCA)
{
    const TestPKI& pki = testPKI();
    HttpsService https;
    ASSERT_TRUE(https.started);
    const CurlReply r = curl(https.url("/"), {"--cacert", pki.caFile});
    EXPECT_EQ(r.status, 302);
    // With -verify_return_error a failed check ends the handshake, so a return code of 0 confirms
    // the certificate chain independently of curl.
    const ToolResult s =
        runTool("openssl",
                {"s_client", "-connect", "127.0.0.1:" + std::to_string(https.service.boundPort()),
                 "-CAfile", pki.caFile, "-verify_return_error"},
                "");
    EXPECT_NE(s.out.find("Verify return code: 0 (ok)"), std::string::npos) << s.out;
    // Called here rather than left to the destructor, so that its result and timeToDie can be
    // checked before the reset.
    EXPECT_TRUE(https.shutdown());
    EXPECT_TRUE(CoreHTTPServer::timeToDie());
}

TEST(CoreHTTPServer, ThroughTlsAnAnswerGivenBeforeItsBodyWasReadReachesCurlWithOrWithoutLeave)
{
    // curl sends a large body to a road that answers without reading it; the records it sends
    // on are dropped until it closes.
    const TestPKI& pki = testPKI();
    HttpsService https;
    ASSERT_TRUE(https.started);
    TempDir dir;
    // 4 << 20 is 4 MiB, so curl is still sending when the answer comes.
    writeFile(dir.file("big"), std::string(4 << 20, 'b'));
    const std::string url = https.url("/upload?appname=none");
    // The first form makes curl wait for leave before it sends the body; the second, with no
    // value, removes the header so that curl sends at once.
    for (const char* expect : {"Expect: 100-continue", "Expect:"}) {
        SCOPED_TRACE(expect);
        for (int i = 0; i < 5; ++i) {
            const CurlReply r = curl(url, {"--cacert", pki.caFile, "-H", expect, "--data-binary",
                                           "@" + dir.file("big")});
            EXPECT_EQ(404, r.status) << r.headers;
        }
    }
}

TEST(CoreHTTPServer, APeersKeptConnectionThroughTlsIsServedAgainAfterAPauseAndClosedWhenIdle)
{
    HttpsService https;
    ASSERT_TRUE(https.started);
    const Poco::Net::Context::Ptr client = new Poco::Net::Context(
        Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE);
    Poco::Net::SecureStreamSocket socket(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(https.service.boundPort())),
        client);
    // Content-Length has to match the 5 bytes of "hello" exactly, since surplus bytes on a kept
    // connection would be read as the start of the next request.
    const std::string post = "POST /p2p HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: frompeer=a@b; "
                             "messagetype=message; token=t\r\nContent-Length: 5\r\n\r\nhello";
    // Each post answered on the one connection, the second after a pause in which the
    // connection waited for it in the gate; one that stays idle longer than a peer's is closed.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        sendAll(socket, post);
        const std::string answer = keptAnswer(socket);
        EXPECT_EQ(200, statusOf(answer)) << answer;
        EXPECT_NE(std::string::npos, answer.find("Connection: Keep-Alive")) << answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Nothing may follow the second answer: the idle connection ends without another byte.
    EXPECT_EQ("", readAll(socket, 10000));
}

TEST(CoreHTTPServer, PlainPortInUseThrows)
{
    // Port 0 gets a free port from the system, and this socket holds it for the whole test, so the
    // service's own bind is sure to collide.
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("0.0.0.0", 0), 1);
    FakeWebEnvironment env;
    env.port = taken.address().port();
    ScopedWebEnvironment scoped(env);
    CoreHTTPServer service;
    service.init("");
    EXPECT_EQ(service.port(), env.port);
    RecordingDispatcher dispatcher;
    // A port in use leaves startup as an exception, whereas a missing TLS context makes it return
    // false. Shutdown still has to succeed after the failed start.
    EXPECT_THROW(service.startup(&dispatcher), Poco::Net::NetException);
    EXPECT_TRUE(service.shutdown());
    CoreHTTPServer::resetForTests();
}

TEST(CoreHTTPServer, HttpsWithoutContextFailsAndAsksForShutdown)
{
    FakeWebEnvironment env;
    env.port = 0;
    env.https = true;
    ScopedWebEnvironment scoped(env);
    CapturedLog web("Web");
    // Clears the process-wide request first, so that finding it set later proves startup made it.
    // It is cleared again at the end for the tests that follow.
    Orvane::RequestApplicationShutdown(false);
    CoreHTTPServer service;
    service.init("");
    RecordingDispatcher dispatcher;
    EXPECT_FALSE(service.startup(&dispatcher));
    EXPECT_TRUE(Orvane::RequestApplicationShutdown());
    EXPECT_EQ(service.boundPort(), 0);
    bool logged = false;
    for (const auto& line : web.lines())
        logged |= line.text.rfind("Failed to initialize SSL Context Exception ", 0) == 0;
    EXPECT_TRUE(logged);
    Orvane::RequestApplicationShutdown(false);
    service.shutdown();
    CoreHTTPServer::resetForTests();
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
