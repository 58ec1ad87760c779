// Plug-in pages through php-cgi, the script login and the add-on proxy, through a loopback
// server that runs the handlers.
#include "CoreHTTPHandlers.h"
#include "DynEnvironment.h"
#include "FakeWebEnvironment.h"
#include "LoginCookies.h"
#include "RequestHandlers.h"
#include "WebTestSupport.h"

#include "support/ScopedEnv.h"

#include <Poco/File.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>

namespace Orvane {
namespace Test {
namespace {

using std::chrono::milliseconds;

/// The plug-ins, add-ons and limits a test sets.
struct FakeDynEnvironment : public Core::DynEnvironment {
    std::string folder;
    // Keys carry the "plugins/" prefix and a closing slash, as in "plugins/myapp/". An empty text
    // means the plug-in is loaded and asks for no role.
    std::map<std::string, std::string> plugins;  ///< key → authentication text
    // Add-on name → host and port the proxy connects to.
    std::map<std::string, std::pair<std::string, int>> addons;
    milliseconds deadline{20000};
    // In bytes. The post test sends 100001, one more than this, and expects 413.
    std::size_t maxBody = 100000;

    std::string programFolder() const override { return folder; }
    std::string phpProgram() const override { return "/usr/bin/php-cgi"; }
    milliseconds scriptDeadline() const override { return deadline; }
    std::size_t maxRequestBody() const override { return maxBody; }
    bool isPluginLoaded(const std::string& key) const override { return plugins.count(key) > 0; }
    std::string pluginAuthentication(const std::string& key) const override
    {
        // An unknown key gives the same empty text as a loaded plug-in without a requirement, so
        // isPluginLoaded has to tell the two apart.
        auto found = plugins.find(key);
        return found == plugins.end() ? std::string() : found->second;
    }
    bool appExRecord(const std::string& name, std::string& host, int& port) const override
    {
        // The output arguments are written only when the name is known; on false the caller's
        // values stay as they were.
        auto found = addons.find(name);
        if (found == addons.end()) return false;
        host = found->second.first;
        port = found->second.second;
        return true;
    }
    // What a script must see as SERVER_NAME when the request carries the "orvane-relay" header;
    // the "relayed" case compares against it.
    std::string relayServerName() const override { return "owner.example.com"; }
    std::vector<std::string> profileVariables() const override
    {
        return {"ORVANE_PROFILE_URL=http://example/", "ORVANE_PROFILE_NAME=owner",
                "ORVANE_PROFILE_USERDIR=/u", "ORVANE_PROFILE_ROOTDIR=/r", "ORVANE_APP_ROOTDIR=/a"};
    }
};

// Login cookie requests are answered first, so SetUp can log in through the same server. The rest
// is chosen by the start of the target, which still holds the query: "/logindyn?key=x" matches on
// its first 9 characters. Anything unmatched goes to the plug-in handler.
void serveDyn(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    if (answerLoginCookies(request, response)) return;
    const std::string& uri = request.getURI();
    Core::runGuarded("DynTest::serve", request, response, [&]() {
        if (uri.compare(0, 9, "/logindyn") == 0)
            Core::CoreHTTPHandlers::getDynLogin(request, response);
        else if (uri.compare(0, 6, "/appex") == 0)
            Core::CoreHTTPHandlers::getAppEx(request, response);
        else
            Core::CoreHTTPHandlers::getDyn(request, response);
    });
}

/// An add-on: answers 201 with "method target cookie body" and a relative "Location".
void addon(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // The body goes last in the echoed text, so a request without one ends in a space, and "-"
    // marks a missing Cookie header. The proxy test compares this text exactly.
    std::string body;
    Poco::StreamCopier::copyToString(request.stream(), body);
    const std::string text = request.getMethod() + " " + request.getURI() + " " +
                             request.get("Cookie", "-") + " " + body;
    // A status other than 200 shows that the proxy passes on the add-on's own status.
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_CREATED, "Made");
    response.set("Location", "next");
    response.set("X-Addon", "yes");
    response.sendBuffer(text.data(), text.size());
}

/// The lines "NAME=value" of a script's output as a map.
std::map<std::string, std::string> variables(const std::string& text)
{
    // Splits at the first "=", so a value keeps its own: "QUERY_STRING=a=1&b=%20" gives
    // "a=1&b=%20". Lines without "=" are skipped, and a repeated name keeps its last value.
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::string::size_type eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

class DynTest : public ::testing::Test {
protected:
    // Runs once for the suite: the plug-in files and both servers are shared by all tests, while
    // the environment and the logins are made anew for each test in SetUp.
    static void SetUpTestSuite()
    {
        program = new TempDir;
        const std::string app = program->file("plugins/myapp");
        Poco::File(app + "/sub").createDirectories();
        Poco::File(program->file("plugins/ownerapp")).createDirectories();
        Poco::File(program->file("plugins/groupapp")).createDirectories();
        Poco::File(program->file("plugins/unloaded")).createDirectories();
        // Prints "(unset)" for a missing variable, so that a test can tell it from one that is set
        // but empty.
        writeFile(app + "/env.php",
                  "<?php foreach (['ORVANE_AUTH_ROLE', 'ORVANE_AUTH_USER', 'ORVANE_AUTH_API_KEY',"
                  " 'SERVER_NAME', 'SERVER_PORT', 'SCRIPT_NAME', 'SCRIPT_FILENAME',"
                  " 'QUERY_STRING', 'REQUEST_METHOD', 'REQUEST_URI', 'GATEWAY_INTERFACE',"
                  " 'HTTP_COOKIE', 'DOCUMENT_ROOT', 'ORVANE_PROFILE_NAME', 'CONTENT_LENGTH',"
                  " 'HTTPS', 'ORVANE_SERVER_ONLY'] as $n) {"
                  " $v = getenv($n); echo $n, '=', $v === false ? '(unset)' : $v, \"\\n\"; }");
        writeFile(app + "/status.php",
                  "<?php header('Status: 404 Not Found'); header('Content-Type: text/plain');"
                  " echo 'gone';");
        // Reversing the input proves that the script read the body and that the answer is the
        // script's output.
        writeFile(app + "/post.php", "<?php echo strrev(file_get_contents('php://input'));");
        writeFile(app + "/empty.php", "<?php ");
        // Leaves its process id beside itself before looping, so the test can look for the process
        // after the deadline.
        writeFile(app + "/endless.php",
                  "<?php file_put_contents(__DIR__ . '/endless.pid', getmypid());"
                  " while (true) { }");
        // A megabyte is more than a pipe holds by default on Linux, so the script would block in
        // this write if nobody read its standard error.
        writeFile(app + "/stderr.php",
                  "<?php fwrite(fopen('php://stderr', 'w'), str_repeat('e', 1048576)); echo 'ok';");
        writeFile(app + "/page.php.txt", "<?php echo 'ran';");
        writeFile(app + "/logo.png", "not really a picture");
        writeFile(program->file("plugins/ownerapp/index.php"), "<?php echo 'owner';");
        writeFile(program->file("plugins/groupapp/index.php"), "<?php echo 'group';");
        writeFile(program->file("plugins/unloaded/index.php"), "<?php echo 'x';");
        // Lies in the program folder but outside "plugins", as the target of the paths that climb
        // out with "..".
        writeFile(program->file("secret"), "secret");
        server = new ProbeServer(serveDyn);
        addonServer = new ProbeServer(addon);
    }
    static void TearDownTestSuite()
    {
        // The servers go before the folder, because their handlers read files from it.
        delete addonServer;
        delete server;
        delete program;
    }

    void SetUp() override
    {
        setSessionToken("token-dyn");
        dyn.folder = program->path();
        dyn.plugins = {{"plugins/myapp/", ""},
                       {"plugins/ownerapp/", "AUTH_ROLE_OWNER"},
                       {"plugins/groupapp/", "AUTH_ROLE_GROUP"}};
        // The add-on's port is known only once its server runs. "closed" points to port 1, where
        // no server is expected to listen, to provoke a failed connection.
        dyn.addons = {{"addon", {"127.0.0.1", addonPort()}}, {"closed", {"127.0.0.1", 1}}};
        // Must follow the assignments above, since the handlers get a copy of dyn as it is now.
        install();
        owner = cookieHeader(curl(server->url("/set?u=" + _env.owner)).headers);
        guest = cookieHeader(curl(server->url("/set?u=visitor")).headers);
    }
    void TearDown() override
    {
        Core::DynEnvironment::install(nullptr);
        Core::CoreHTTPServer::resetForTests();
    }

    // Installs a copy, so a later change to dyn has no effect until this is called again, as the
    // test of the endless script does after shortening the deadline.
    void install() { Core::DynEnvironment::install(std::make_shared<FakeDynEnvironment>(dyn)); }
    static int addonPort() { return Poco::URI(addonServer->url("/")).getPort(); }

    // Takes args by value because the Cookie header is appended to it. Empty cookies send no such
    // header, which makes the caller anonymous.
    CurlReply get(const std::string& target, std::vector<std::string> args = {},
                  const std::string& cookies = "")
    {
        if (!cookies.empty()) {
            args.push_back("-H");
            args.push_back("Cookie: " + cookies);
        }
        return curl(server->url(target), args);
    }

    static TempDir* program;
    static ProbeServer* server;
    static ProbeServer* addonServer;
    // Must stay above _scoped: members are constructed in the order of their declaration, and
    // _scoped is built from _env.
    FakeWebEnvironment _env;
    ScopedWebEnvironment _scoped{_env};
    FakeDynEnvironment dyn;
    std::string owner;
    std::string guest;
};

TempDir* DynTest::program = nullptr;
ProbeServer* DynTest::server = nullptr;
ProbeServer* DynTest::addonServer = nullptr;

TEST_F(DynTest, AScriptSeesTheCallerAndNothingOfTheServersEnvironment)
{
    ScopedEnv env;
    // Set in this process, which also runs the server. A script that simply inherited the
    // environment would print "leak" instead of "(unset)".
    env.set("ORVANE_SERVER_ONLY", "leak");
    struct Case {
        std::string who, cookies;
        std::vector<std::string> args;
        std::string role, user, serverName, serverPort;
        bool key;
    };
    const std::string port = std::to_string(Poco::URI(server->url("/")).getPort());
    // Only the owner is given a key, and the owner's user name stays empty while a guest's is
    // passed on. The relayed case swaps the real host and port for the relay's name and port 80.
    const std::vector<Case> cases = {
        {"anonymous", "", {}, "AUTH_ROLE_ANONYMOUS", "", "127.0.0.1", port, false},
        {"owner", owner, {}, "AUTH_ROLE_OWNER", "", "127.0.0.1", port, true},
        {"guest", guest, {}, "AUTH_ROLE_GUEST", "visitor", "127.0.0.1", port, false},
        {"relayed",
         "",
         {"-H", "orvane-relay: 1,0"},
         "AUTH_ROLE_ANONYMOUS",
         "",
         "owner.example.com",
         "80",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        // The encoded "%20" shows that the query reaches the script undecoded.
        const CurlReply r = get("/dyn/myapp/env.php?a=1&b=%20", c.args, c.cookies);
        ASSERT_EQ(200, r.status) << r.body;
        std::map<std::string, std::string> v = variables(r.body);
        EXPECT_EQ(c.role, v["ORVANE_AUTH_ROLE"]);
        EXPECT_EQ(c.user, v["ORVANE_AUTH_USER"]);
        EXPECT_EQ(c.key ? 36u : 7u, v["ORVANE_AUTH_API_KEY"].size());  // a UUID, or "(unset)"
        EXPECT_EQ(c.serverName, v["SERVER_NAME"]);
        EXPECT_EQ(c.serverPort, v["SERVER_PORT"]);
        EXPECT_EQ("/dyn/myapp/env.php", v["SCRIPT_NAME"]);
        EXPECT_EQ("plugins/myapp/env.php", v["SCRIPT_FILENAME"]);
        EXPECT_EQ("a=1&b=%20", v["QUERY_STRING"]);
        EXPECT_EQ("/dyn/myapp/env.php?a=1&b=%20", v["REQUEST_URI"]);
        EXPECT_EQ("GET", v["REQUEST_METHOD"]);
        EXPECT_EQ("CGI/1.1", v["GATEWAY_INTERFACE"]);
        EXPECT_EQ("owner", v["ORVANE_PROFILE_NAME"]);
        EXPECT_EQ("0", v["CONTENT_LENGTH"]);
        EXPECT_EQ("(unset)", v["HTTPS"]);
        EXPECT_EQ("(unset)", v["ORVANE_SERVER_ONLY"]);
        // "orvane-login" is 12 characters long; the rest of the cookie differs from login to
        // login. Without cookies both sides are empty and nothing is compared.
        EXPECT_EQ(c.cookies.empty() ? "" : std::string("orvane-login"),
                  v["HTTP_COOKIE"].substr(0, c.cookies.empty() ? 0 : 12));
    }
}

TEST_F(DynTest, AScriptsKeyLogsInFromThisComputerOnly)
{
    // The key comes from a page run for the owner, the one caller that is given any.
    const std::string key =
        variables(get("/dyn/myapp/env.php", {}, owner).body)["ORVANE_AUTH_API_KEY"];
    ASSERT_EQ(36u, key.size());
    const std::string refused = "<commands><command><type>dynlogin</type><result>0</result>"
                                "<message></message></command></commands>";
    // The same key is accepted further down, so these refusals also show that a failed attempt
    // does not use it up.
    EXPECT_EQ(refused, get("/logindyn?key=" + key, {"-H", "orvane-relay: 1,0"}).body);
    EXPECT_EQ(refused, get("/logindyn?key=" + key, {"--interface", "127.0.0.2"}).body);
    EXPECT_EQ(refused, get("/logindyn?key=not-a-key").body);
    EXPECT_EQ(refused, get("/logindyn").body);
    const CurlReply accepted = get("/logindyn?key=" + key);
    EXPECT_EQ("<commands><command><type>dynlogin</type><result>1</result><message></message>"
              "</command></commands>",
              accepted.body);
    EXPECT_NE(std::string::npos, cookieHeader(accepted.headers).find("orvane-login-hash-"));
}

TEST_F(DynTest, TheScriptsStatusHeadersAndBodyAreTheAnswer)
{
    const CurlReply r = get("/dyn/myapp/status.php");
    EXPECT_EQ(404, r.status);
    EXPECT_NE(std::string::npos, r.headers.find("HTTP/1.1 404 Not Found"));
    EXPECT_EQ("404 Not Found", headerValue(r.headers, "Status"));
    // Compares just the 10 characters of "text/plain", since PHP may append a charset.
    EXPECT_EQ("text/plain", headerValue(r.headers, "Content-Type").substr(0, 10));
    EXPECT_EQ("gone", r.body);

    const CurlReply post = get("/dyn/myapp/post.php", {"--data-binary", "abc&def"});
    EXPECT_EQ("fed&cba", post.body);
    EXPECT_EQ(413, get("/dyn/myapp/post.php", {"--data-binary", std::string(100001, 'x')}).status);
    // ".php" inside the name is enough for the file to be run, although it ends in ".txt".
    EXPECT_EQ("ran", get("/dyn/myapp/page.php.txt").body);
}

TEST_F(DynTest, EmptyNoisyAndEndlessScriptsEndAsTheyShould)
{
    // An empty body is answered as soon as the script ends, not at the deadline.
    const auto start = std::chrono::steady_clock::now();
    const CurlReply empty = get("/dyn/myapp/empty.php");
    EXPECT_EQ(200, empty.status);
    EXPECT_EQ("", empty.body);
    // Half the default deadline of 20 seconds, so an answer that waited for the deadline would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // A megabyte on standard error does not stall the script.
    EXPECT_EQ("ok", get("/dyn/myapp/stderr.php").body);

    // Short enough to keep the test quick; the script is cut off before any output, which is
    // answered as 200 with an empty body.
    dyn.deadline = milliseconds(1500);
    install();
    const CurlReply endless = get("/dyn/myapp/endless.php");
    EXPECT_EQ(200, endless.status);
    EXPECT_EQ("", endless.body);
    const std::string pid = readFile(program->file("plugins/myapp/endless.pid"));
    // The id may already belong to another process, so a live entry counts as a failure only if
    // its command line names php.
    EXPECT_FALSE(Poco::File("/proc/" + pid + "/cmdline").exists() &&
                 readFile("/proc/" + pid + "/cmdline").find("php") != std::string::npos);
}

TEST_F(DynTest, PlugInFilesAreSentAsTheyAre)
{
    const CurlReply logo = get("/dyn/myapp/logo.png");
    EXPECT_EQ(200, logo.status);
    // The type must come from the file's extension, as the content is plain text.
    EXPECT_EQ("image/png", headerValue(logo.headers, "Content-Type"));
    EXPECT_EQ("not really a picture", logo.body);
}

TEST_F(DynTest, FoldersAndRefusals)
{
    struct Case {
        std::string target, cookies;
        int status;
        std::string text;  ///< in the body, or the Location of a redirect
    };
    // A folder with a closing slash redirects to the relative "index.php". Without the slash the
    // full path is needed, because a browser would resolve a relative one against "/dyn/myapp/"
    // and lose "sub". The climb from myapp to ownerapp is judged by ownerapp's role, not by
    // myapp's, which asks for none.
    const std::vector<Case> cases = {
        {"/dyn/myapp/", "", 302, "index.php"},
        {"/dyn/myapp/sub", "", 302, "/dyn/myapp/sub/index.php"},
        {"/dyn/myapp", "", 404, "Bad Plugin Name"},
        {"/dyn/nothere", "", 404, "File Not Found"},
        {"/dyn/myapp/../../secret", "", 404, "File Not Found"},
        {"/dyn/myapp/..%2F..%2Fsecret", "", 404, "File Not Found"},
        {"/dyn/myapp/../ownerapp/index.php", "", 302, "/ui/core/index.html"},
        {"/dyn/unloaded/index.php", "", 404, "Application Not Loaded"},
        {"/dyn/ownerapp/index.php", guest, 302, "/ui/core/index.html"},
        {"/dyn/ownerapp/index.php", owner, 200, "owner"},
        {"/dyn/groupapp/index.php", guest, 404, "Invalid Authentication to access resource"},
        {"/dyn/", "", 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Without "--path-as-is" curl would resolve the ".." itself and the server would never see
        // it.
        const CurlReply r = get(c.target, {"--path-as-is"}, c.cookies);
        EXPECT_EQ(c.status, r.status);
        // A redirect must match its Location exactly. For other answers the text need only occur
        // in the body, so the empty text of "/dyn/" leaves just the status to check.
        if (c.status == 302)
            EXPECT_EQ(c.text, headerValue(r.headers, "Location"));
        else
            EXPECT_NE(std::string::npos, r.body.find(c.text)) << r.body;
    }
}

TEST_F(DynTest, TheAddOnProxyForwardsTheOwnersRequests)
{
    const CurlReply r = get("/appex/addon/docs/page?x=1", {"-H", "X-Other: no"}, owner);
    EXPECT_EQ(201, r.status);
    // The add-on sees the target without "/appex/addon", with the query and the owner's cookies
    // intact.
    EXPECT_EQ("GET /docs/page?x=1 " + owner + " ", r.body);
    // The add-on's relative "next" is turned into a path below the proxy's prefix, so that
    // following it leads back through the proxy.
    EXPECT_EQ("/appex/addon/next", headerValue(r.headers, "Location"));
    EXPECT_EQ("yes", headerValue(r.headers, "X-Addon"));

    // With nothing after the add-on's name, the add-on is asked for "/".
    EXPECT_EQ("POST / " + owner + " a=b", get("/appex/addon", {"-d", "a=b"}, owner).body);

    EXPECT_EQ(404, get("/appex/addon/docs", {}, guest).status);
    EXPECT_NE(std::string::npos, get("/appex/addon/docs", {}, guest).body.find("Not Authorized"));
    EXPECT_EQ(404, get("/appex/unknown/docs", {}, owner).status);
    EXPECT_EQ(404, get("/appex/", {}, owner).status);
    // A known add-on that cannot be reached gives 502, unlike the 404 for an unknown name.
    EXPECT_EQ(502, get("/appex/closed/docs", {}, owner).status);
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
