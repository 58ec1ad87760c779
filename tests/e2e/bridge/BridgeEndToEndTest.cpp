// Commands of the running program through the web server's command roads, with curl: accounts
// below "/core/", what the web may reach below "/app/", the body limit, the cross-site guard
// and peer posts; with the application plug-ins a run installs, names no handler takes.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Test;

namespace {

// Looks at the raw body, so markup and entities must be given just as they are sent.
bool has(const HttpReply& reply, const std::string& text)
{
    return reply.body.find(text) != std::string::npos;
}

// The tests of this suite share one running server and one logged-in session. A test that ends the
// session has to log in again, and changes to the profile stay for the tests after it.
class BridgeEndToEnd : public ::testing::Test {
protected:
    // Runs once before the first test, which saves a program start and an account creation per
    // test.
    static void SetUpTestSuite()
    {
        server.reset(new OrvaneServer());
        server->createAndLogIn("alice", "secret-pass1", "alice@example.com");
    }
    static void TearDownTestSuite() { server.reset(); }

    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> BridgeEndToEnd::server;

}  // namespace

TEST_F(BridgeEndToEnd, ALoggedInOwnerIsAuthenticatedAndListedProfilesAreShown)
{
    // Sent with the cookies kept from the log-in in SetUpTestSuite(); the anonymous request below
    // leaves them out.
    const HttpReply info = server->curl("/core/getauthenticationinfo");
    EXPECT_EQ(200, info.status) << info.error;
    EXPECT_TRUE(xmlWellFormed(info.body)) << info.body;
    EXPECT_TRUE(has(info, "<authenticated>1</authenticated>")) << info.body;
    // Without the cookies the same command says so.
    const HttpReply anonymous = server->curl("/core/getauthenticationinfo", {}, false);
    EXPECT_TRUE(has(anonymous, "<authenticated>0</authenticated>")) << anonymous.body;
}

// The order matters: the refused log-out must leave the session alive for the real one, and the
// profile list is read while nobody is logged in.
TEST_F(BridgeEndToEnd, LogoutListAndLogInAgain)
{
    // This header marks a request as coming through the relay, although curl sends it straight to
    // the server.
    const std::vector<std::string> relayed = {"-H", "orvane-relay: 1,0"};
    // Through the relay the owner cannot log out.
    EXPECT_TRUE(has(server->post("/core/logoutprofile", {}, relayed), "<result>0</result>"));
    EXPECT_TRUE(
        has(server->curl("/core/getauthenticationinfo"), "<authenticated>1</authenticated>"));

    // The same post as before without the relay header, so that header alone accounts for the
    // different result.
    const HttpReply out = server->post("/core/logoutprofile", {});
    EXPECT_TRUE(has(out, "<result>1</result>")) << out.body;
    EXPECT_TRUE(
        has(server->curl("/core/getauthenticationinfo"), "<authenticated>0</authenticated>"));
    const HttpReply local = server->curl("/core/getprofilelist");
    EXPECT_TRUE(xmlWellFormed(local.body)) << local.body;
    EXPECT_TRUE(has(local, "alice")) << local.body;
    // The text must be absent here and present in the relayed request below; either check alone
    // would also pass if the server ignored the header.
    EXPECT_FALSE(has(local, "Not Shown Remotely")) << local.body;
    EXPECT_TRUE(has(server->curl("/core/getprofilelist", relayed), "Not Shown Remotely"));

    // Restores the shared session, which later tests of the suite rely on.
    server->logIn("alice", "secret-pass1");
    EXPECT_TRUE(
        has(server->curl("/core/getauthenticationinfo"), "<authenticated>1</authenticated>"));
}

// HttpOnly keeps page scripts from reading the cookie, and SameSite=Strict keeps browsers from
// sending it with requests that other sites start.
TEST_F(BridgeEndToEnd, LoginCookiesAreHttpOnlyAndStrict)
{
    // Posts the form directly because the test needs the reply's Set-Cookie header.
    const HttpReply login =
        server->post("/core/loginprofile", {{"profile", "alice"}, {"password", "secret-pass1"}});
    EXPECT_TRUE(has(login, "<result>1</result>")) << login.body;
    const std::string cookie = login.header("Set-Cookie");
    EXPECT_NE(std::string::npos, cookie.find("orvane-login-")) << login.headers;
    EXPECT_NE(std::string::npos, cookie.find("HttpOnly")) << cookie;
    EXPECT_NE(std::string::npos, cookie.find("SameSite=Strict")) << cookie;
}

TEST_F(BridgeEndToEnd, WhatTheWebMayNotReachIsNotFound)
{
    // The last two rows are reachable names: they show that "/app/" as a whole is not closed, so
    // the 404s above them come from the individual names.
    const struct {
        const char* target;
        int status;
        const char* body;
    } cases[] = {
        {"/core/TIMER", 404, "PAGE NOT FOUND"},
        {"/core/", 404, "PAGE NOT FOUND"},
        {"/app/SyncProxyService/SYNC", 404, "PAGE NOT FOUND"},
        {"/app/corehttpservice/MO_SET_ENV", 404, "PAGE NOT FOUND"},
        {"/app/UserManager/getauthenticationinfo", 404, "PAGE NOT FOUND"},
        {"/app/bootstatsservice/PUT", 404, "PAGE NOT FOUND"},
        {"/app/CoreFTS/transferdata", 200, "<transferdata></transferdata>"},
        {"/app/bootstatsservice/getxml", 200, "<"},
    };
    for (const auto& c : cases) {
        const HttpReply reply = server->curl(c.target);
        EXPECT_EQ(c.status, reply.status) << c.target << " " << reply.error;
        EXPECT_TRUE(has(reply, c.body)) << c.target << ": " << reply.body;
        // Applies to the 404 pages as well, so error answers have to be well-formed XML too.
        EXPECT_TRUE(xmlWellFormed(reply.body)) << c.target << ": " << reply.body;
    }
    // The owner's statistics request passes the service's own check.
    EXPECT_FALSE(has(server->curl("/app/bootstatsservice/getxml"), "AuthenticationFailed"));
}

TEST_F(BridgeEndToEnd, ABodyAboveTheLimitIsRefusedWith413)
{
    TempDir dir;
    // 64 * 1024 * 1024 + 1 is 67108865 bytes, one more than 64 MiB, so the test fails if the limit
    // is raised by even a byte. The body goes through a file because it is far too long for a
    // command line.
    writeFile(dir.file("over"), std::string(64 * 1024 * 1024 + 1, 'x'));
    const HttpReply over =
        server->curl("/core/getauthenticationinfo", {"--data-binary", "@" + dir.file("over")});
    EXPECT_EQ(413, over.status) << over.error;
    // The server goes on answering.
    EXPECT_EQ(200, server->curl("/core/getauthenticationinfo").status);
}

TEST_F(BridgeEndToEnd, CrossSiteAndReboundRequestsAreRefused)
{
    // The port is part of the Host and Origin values, and the server's is known only at run time.
    const std::string port = std::to_string(server->port());
    // The second row has the right port under a foreign name, as a rebound DNS name would send it.
    // The fifth removes the Host header, which HTTP/1.0 permits. The last two name this computer
    // with the server's own port and must pass, so the guard cannot simply refuse every request
    // that sets these headers.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"-H", "Host: box:8080"}, 403},
        {{"-H", "Host: evil.example:" + port}, 403},
        {{"-H", "Origin: http://evil.example"}, 403},
        {{"-H", "Sec-Fetch-Site: cross-site"}, 403},
        {{"--http1.0", "-H", "Host:"}, 403},
        {{"-H", "Host: localhost:" + port}, 200},
        {{"-H", "Origin: http://127.0.0.1:" + port}, 200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, server->curl("/core/getauthenticationinfo", c.args).status)
            << c.args.back();
        // "/download" passes the same guard (what it then answers is the command's own).
        const int download = server->curl("/download?file=%2Fnone", c.args).status;
        // Only the guard is compared: both sides must be 403 or neither. The download's other
        // status values are left open because the file it asks for is not the point here.
        EXPECT_EQ(c.status == 403, download == 403) << c.args.back() << " " << download;
    }
    // A foreign page cannot log the owner out: the session stays.
    EXPECT_EQ(
        403, server->post("/core/logoutprofile", {}, {"-H", "Origin: http://evil.example"}).status);
    EXPECT_TRUE(
        has(server->curl("/core/getauthenticationinfo"), "<authenticated>1</authenticated>"));
}

// The body is no peer message, yet the answer is 200 with result 1, so that result confirms
// receipt and does not say that the content was understood.
TEST_F(BridgeEndToEnd, PeerPostsAreAnsweredAtOnce)
{
    const HttpReply reply = server->curl("/p2p", {"--data-binary", "not a peer message"});
    EXPECT_EQ(200, reply.status) << reply.error;
    EXPECT_EQ("text/xml", reply.header("Content-Type"));
    EXPECT_TRUE(has(reply, "<type>p2p</type>")) << reply.body;
    EXPECT_TRUE(has(reply, "<result>1</result>")) << reply.body;
}

// The settings form takes back the token that the system status hands out.
TEST_F(BridgeEndToEnd, TheSystemStatusTokenLetsTheProfileSettingsBeSaved)
{
    const HttpReply status = server->curl("/core/getsystemstatus");
    EXPECT_EQ(200, status.status) << status.error;
    EXPECT_EQ("alice", xmlText(status.body, "/systemstatus/status/currentprofile"));
    const std::string token = xmlText(status.body, "/systemstatus/status/servertoken");
    // Stops the test here, since without a proper token the accepted save further down could not
    // be judged.
    ASSERT_EQ(36u, token.size()) << status.body;

    const std::vector<std::pair<std::string, std::string>> settings = {
        {"secretqn", "first pet"},
        {"secretans", "rex"},
        {"location", "Harbour"},
        {"email", "alice@example.com"},
        {"displayname", "Alice & Bob"}};
    // Copies the settings for every call, so each post carries exactly one token and the list
    // itself stays without any.
    auto withToken = [&settings](const std::string& value) {
        std::vector<std::pair<std::string, std::string>> fields = settings;
        fields.emplace_back("token", value);
        return fields;
    };
    // A missing token and a wrong one are both refused with result 0, though the request has valid
    // login cookies: the session alone is not enough to save.
    EXPECT_TRUE(has(server->post("/core/setprofilesettings", settings), "<result>0</result>"));
    EXPECT_TRUE(
        has(server->post("/core/setprofilesettings", withToken("forged")), "<result>0</result>"));
    // Shows that the refused posts changed nothing, as both carried the new display name. It
    // expects the name from the account's creation, so no earlier test may save another.
    EXPECT_EQ("alice", xmlText(server->curl("/core/getsystemstatus").body,
                               "/systemstatus/status/displayname"));

    const HttpReply saved = server->post("/core/setprofilesettings", withToken(token));
    EXPECT_TRUE(has(saved, "<result>1</result>")) << saved.body;
    const HttpReply after = server->curl("/core/getsystemstatus");
    // The ampersand must come back escaped exactly once: "Alice & Bob" was posted, and a second
    // escaping would give "&amp;amp;".
    EXPECT_TRUE(has(after, "<displayname>Alice &amp; Bob</displayname>")) << after.body;
    // Without the login cookies the status is refused.
    EXPECT_TRUE(has(server->curl("/core/getsystemstatus", {}, false), "Bad Role"));
}

namespace {

/// The program as a run installs it: the application plug-ins' ready folders in its plug-ins
/// folder, loaded at log-in.
class BridgePluginsEndToEnd : public ::testing::Test {
protected:
    // The plug-in files have to be in the options before the server is constructed, and the log-in
    // comes last because it loads them.
    static void SetUpTestSuite()
    {
        const struct {
            const char* name;
            const char* folder;  // the build path of its ready folder
            std::vector<std::string> files;
        } plugins[] = {
            {"sync", "ORVANE_SYNC_DIR", {"sync.so", "manifest.xml", "translations.zip"}},
            {"portico",
             "ORVANE_PORTICO_DIR",
             {"portico.so", "manifest.xml", "resource.zip", "translations.zip", "portico.zip"}},
            {"explorer",
             "ORVANE_EXPLORER_DIR",
             {"explorer.so", "manifest.xml", "translations.zip"}},
        };
        OrvaneServer::Options options;
        // Maps each built file to its place below the program folder: "sync.so" from the
        // ORVANE_SYNC_DIR folder goes to "plugins/sync/sync.so".
        for (const auto& plugin : plugins)
            for (const std::string& file : plugin.files)
                options.programFiles[buildPath(plugin.folder) + "/" + file] =
                    std::string("plugins/") + plugin.name + "/" + file;
        server.reset(new OrvaneServer(options));
        server->createAndLogIn("bruno", "secret-pass2", "bruno@example.com");
    }
    static void TearDownTestSuite() { server.reset(); }

    /// A request's answer and how long it took.
    struct Timed {
        HttpReply reply;
        std::chrono::milliseconds took;
    };
    // Sends a POST without a body, with the owner's cookies only if `owner` is set. The time
    // covers the whole curl call, so it is an upper bound for the server's share.
    static Timed timed(const std::string& target, bool owner)
    {
        // The steady clock does not jump when the system time is set, which could otherwise fake a
        // slow or a negative duration.
        const auto started = std::chrono::steady_clock::now();
        HttpReply reply = server->curl(target, {"-X", "POST"}, owner);
        return {reply, std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)};
    }

    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> BridgePluginsEndToEnd::server;

// At once: far below the web server's wait for a reply (105 s), with room for a loaded
// machine under a sanitizer.
const std::chrono::milliseconds kAtOnce(5000);

}  // namespace

// A name that nobody handles must get its answer directly; if the server waited for a handler to
// reply, the time check would fail even though the status might be right.
TEST_F(BridgePluginsEndToEnd, NamesNoHandlerTakesAreAnsweredAtOnce)
{
    // Unknown names below "/app/" give 404, whereas "/core/" answers 200 and reports the unknown
    // operation in its body. The portico row expects an HTML page in place of the common text.
    const struct {
        const char* target;
        int status;
        const char* ownerBody;  // what the owner's answer holds
    } cases[] = {
        {"/app/explorer/nosuchop", 404, "PAGE NOT FOUND"},
        {"/app/explorer/createfolder/nosuchop", 404, "PAGE NOT FOUND"},
        {"/app/sync/nosuchop", 404, "PAGE NOT FOUND"},
        {"/app/portico/nosuchop", 404, "<html"},
        {"/app/machineinfo/nosuchop", 404, "PAGE NOT FOUND"},
        {"/app/CoreNetworkService/nosuchop", 404, "PAGE NOT FOUND"},
        {"/core/nosuchop", 200, "<unknownoperation>"},
    };
    for (const auto& c : cases)
        for (const bool owner : {false, true}) {
            // Adds the target and the role to each failure message of this round, as the checks
            // below do not name them.
            SCOPED_TRACE(std::string(c.target) + (owner ? " as owner" : " anonymous"));
            const Timed t = timed(c.target, owner);
            EXPECT_EQ(c.status, t.reply.status) << t.reply.error;
            EXPECT_LT(t.took.count(), kAtOnce.count()) << "ms";
            // Anonymous requests are checked for status and time only, because the table describes
            // just the owner's body.
            if (owner) {
                EXPECT_TRUE(has(t.reply, c.ownerBody)) << t.reply.body;
            }
        }
}

TEST_F(BridgePluginsEndToEnd, UnknownNamesInParallelLeaveTheOwnerServed)
{
    // Thirty to each plug-in at once: more than the web server's threads.
    const char* const targets[] = {"/app/explorer/nosuchop", "/app/sync/nosuchop",
                                   "/app/portico/nosuchop"};
    // Ninety requests over three targets make thirty each. The vector has its full size before the
    // threads start, so each thread writes its own element, and neither a lock nor a reallocation
    // comes into play.
    std::vector<Timed> unknown(90);
    std::vector<std::thread> senders;
    // The index is captured by value because the loop goes on changing it while the threads run;
    // the vector and the targets outlive the threads and can be captured by reference.
    for (std::size_t i = 0; i < unknown.size(); ++i)
        senders.emplace_back(
            [&unknown, &targets, i] { unknown[i] = timed(targets[i % 3], false); });
    // Sent from the main thread before the join, while the unknown names may still hold the
    // server's threads; after the join it would prove nothing.
    const Timed status = timed("/core/getsystemstatus", true);
    // The results may be read only after the join. A thread that is still joinable when destroyed
    // would also end the test program, so no check that returns early may stand above this line.
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(200, status.reply.status) << status.reply.error;
    EXPECT_LT(status.took.count(), kAtOnce.count()) << "ms";
    // The same i % 3 as in the sending loop leads back to the target that belongs to each result.
    for (std::size_t i = 0; i < unknown.size(); ++i) {
        EXPECT_EQ(404, unknown[i].reply.status) << targets[i % 3] << " " << unknown[i].reply.error;
        EXPECT_LT(unknown[i].took.count(), kAtOnce.count()) << "ms: " << targets[i % 3];
    }
}
