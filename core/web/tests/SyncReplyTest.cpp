// The reply writer through a loopback server: a fake service answers each request with
// crafted reply messages through the sync proxy, and curl (or a plain socket) reads what the
// writer made of them.
#include "CoreHTTPHandlers.h"
#include "CoreHTTPServer.h"
#include "FakeWebEnvironment.h"
#include "SyncReplyWriter.h"
#include "WebTestSupport.h"

#include "orvane/context/GuestCookieToken.h"
#include "orvane/dispatch/Accessors.h"
#include "support/CapturedLog.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/DispatchTestSupport.h"

#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace Orvane {
namespace Test {
namespace {

using Core::CoreHTTPServer;

// The request handlers' logger is tapped before any server thread logs on it.
const bool handlersTapped = (CapturedLog::tap("CoreHTTPHandlers"), true);

// A value no reply message uses: the tests number pieces from 0 up and mark the last one -1.
// replyMessage leaves "PieceNum" out when it meets this value.
const int NO_PIECE = -2;
// SetUp hands this to the server as its session token before each test, so a reply with the same
// text in "AUTH_COOKIE_TOKEN" carries the right proof for login cookies.
const char* const SESSION_TOKEN = "session-token-1";

/// One crafted reply message: fields of its row "HTTPResponse", raw data and "PieceNum".
struct Reply {
    // A vector rather than a map, so that the order holds: tests change the status through index 0
    // after ok() has built the list.
    std::vector<std::pair<std::string, Data::VariantField>> fields;
    // An empty string means the message gets no raw data at all, see replyMessage.
    std::string raw;
    int piece = NO_PIECE;
};

/// A 200 text reply with `raw` and the extra fields.
Reply ok(const std::string& raw, std::vector<std::pair<std::string, Data::VariantField>> extra = {})
{
    // "Status" has to stay the first field. The redirect, "nowhere" and "notfound" replies below
    // overwrite fields[0] to turn the 200 into another status.
    Reply r;
    r.fields = {{"Status", Data::VariantField(200)},
                {"Content-Type", Data::VariantField("text/plain")}};
    r.fields.insert(r.fields.end(), extra.begin(), extra.end());
    r.raw = raw;
    return r;
}

// Builds the message that answers one waiting request. The token is what ties the two together, so
// it must be the one the request itself carried: answerSync reads it from the message, and tests
// that reply by hand fetch it with requestToken.
Data::MessagePtr replyMessage(const std::string& token, const Reply& reply)
{
    Data::MessagePtr m = message("SyncProxyService", "SYNC");
    Util::MessageUtil::addSyncProxy(m, token);
    // Without the field a reply stands alone as the whole answer; with it, the writer goes on to
    // further pieces until it meets -1.
    if (reply.piece != NO_PIECE) (*m)["SyncProxyService"]["PieceNum"] = reply.piece;
    for (const auto& field : reply.fields) (*m)["HTTPResponse"][field.first] = field.second;
    if (!reply.raw.empty())
        m->setRawData(reinterpret_cast<const unsigned char*>(reply.raw.data()), reply.raw.size());
    return m;
}

/// The lines of a curl header dump, without their CR.
std::vector<std::string> headerLines(const std::string& headers)
{
    std::vector<std::string> lines;
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
        // getline splits at the line feed and leaves the carriage return behind, which would make
        // every whole-line comparison fail. The blank line that ends the headers becomes an empty
        // string, hence the empty() check before back().
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Compares the whole line and its case, so "Content-Length: 4" is not satisfied by
// "Content-Length: 40".
bool hasHeaderLine(const std::string& headers, const std::string& line)
{
    for (const std::string& l : headerLines(headers))
        if (l == line) return true;
    return false;
}

/// True when a header of that name (any case) is present.
bool hasHeader(const std::string& headers, const std::string& name)
{
    // The size check comes first because it keeps the index l[name.size()] inside the line. The
    // colon must follow the name directly, so that asking for "Content" does not find
    // "Content-Length".
    for (const std::string& l : headerLines(headers))
        if (l.size() > name.size() && l[name.size()] == ':' &&
            Poco::icompare(l.substr(0, name.size()), name) == 0)
            return true;
    return false;
}

/// The "Set-Cookie" lines.
std::vector<std::string> setCookies(const std::string& headers)
{
    std::vector<std::string> found;
    // 12 is the length of "Set-Cookie: " with its space, so what remains starts with the cookie's
    // name. The prefix is matched with its case, unlike in hasHeader.
    for (const std::string& l : headerLines(headers))
        if (l.compare(0, 12, "Set-Cookie: ") == 0) found.push_back(l.substr(12));
    return found;
}

/// The suite's shared pieces: the fake service's scripts, the server, and the record of
/// finished requests.
struct World {
    // Guards the three maps below, which the test body shares with the callbacks handle and
    // answerSync.
    std::mutex mutex;
    // Notified after a count in `finished` has gone up; waitFinished is what waits on it.
    std::condition_variable changed;
    // An operation without an entry gets no reply, which is how tests make a request run into its
    // time limit. Entries outlive the test that made them, so "silent" must stay unscripted in the
    // whole suite.
    std::map<std::string, std::vector<Reply>> scripts;  // by operation
    std::map<std::string, int> finished;                // by request path
    std::map<std::string, std::string> tokens;          // the last request's, by operation
};

// A global because handle and answerSync are plain functions that are given no context of their
// own. It must be set before the server and the fake service can call them.
World* world = nullptr;

/// Answers a request for "/case/NAME" through the fake service "ReplyTest" (operation NAME;
/// "/core/startupdate" gives "startupdate"); the query "app" gives the token a "TOSERVICE".
void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // The query is split off here, so "/case/silent?app" has the path "/case/silent": its
    // operation is "silent", and it counts under the same key in `finished` as a request without
    // the query.
    const Poco::URI uri(request.getURI());
    const std::string path = uri.getPath();
    const std::string operation =
        path.compare(0, 6, "/case/") == 0 ? path.substr(6) : path.substr(path.rfind('/') + 1);
    Data::MessagePtr m = message("ReplyTest", operation);
    // Sends the message to the fake service and yields the token under which its replies come
    // back. The context must be filled in before handleSyncReply runs, since that call lasts until
    // the request is answered or given up.
    System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
    if (uri.getRawQuery() == "app") token->context["TOSERVICE"] = std::string("ReplyTest");
    Core::handleSyncReply(token, request, response);
    {
        // Counted only once handleSyncReply has returned, so whoever waits for the count knows the
        // writer is through with the request. The inner block frees the lock before the
        // notification, so a woken waiter need not wait for it again.
        std::lock_guard<std::mutex> lock(world->mutex);
        ++world->finished[path];
    }
    world->changed.notify_all();
}

/// The fake service: posts the replies scripted for the request's operation.
void answerSync(const System::Dispatcher*, Data::MessagePtr& request)
{
    const std::string token = Util::MessageUtil::getSyncProxyToken(request);
    std::vector<Reply> script;
    {
        std::lock_guard<std::mutex> lock(world->mutex);
        // Recorded before the script is looked up, so that the token is also known for operations
        // that have no script. Tests need this for "silent" and "startupdate".
        world->tokens[request->getOperation()] = token;
        auto it = world->scripts.find(request->getOperation());
        // Leaves the request waiting: either it gives up on its own or the test posts a reply
        // itself.
        if (it == world->scripts.end()) return;
        script = it->second;
    }
    // Works on a copy, so nothing is posted while the mutex is held, and a test may replace the
    // script meanwhile. The replies go out in the order of the script, which the pieces of a
    // chunked answer rely on.
    for (const Reply& reply : script) Orvane::Dispatcher()->postMessage(replyMessage(token, reply));
}

// The services and the server live as long as the suite, while settings, session token and log
// capture are set up anew around each test. A test scripts its replies first, then sends a request
// with curl or a socket, and reads the response, the log and the messages the services received.
class SyncReplyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The order matters: the callbacks use `world`, and a request needs the sync proxy and the
        // fake service, so the server, which lets requests in, comes last.
        world = new World;
        startSyncProxyOnce();
        fake = new RecordingService("ReplyTest", answerSync);
        fake->startup(Orvane::Dispatcher());
        done = new RecordingService("ReplyTest.Done");
        done->startup(Orvane::Dispatcher());
        server = new ProbeServer(handle);
    }
    static void TearDownTestSuite()
    {
        // The reverse of the setup: the server goes before the services and `world`, because its
        // handler uses them.
        delete server;
        done->shutdown();
        delete done;
        fake->shutdown();
        delete fake;
        delete world;
    }
    void SetUp() override
    {
        // The reset has to come before the token is set, as it takes the server's session token
        // away again; EmptyTokenNeverMatches relies on that.
        CoreHTTPServer::resetForTests();
        setSessionToken(SESSION_TOKEN);
        // Twenty empty waits of 5000 ms make 100 seconds of silence before an ordinary request
        // gives up, long enough that a slow machine does not turn an expected answer into a
        // timeout.
        setWaits(5000, 20, 400);
    }
    void TearDown() override { CoreHTTPServer::resetForTests(); }

    /// The length of one wait and the limits of empty waits in a row.
    static void setWaits(int milliseconds, int idleLimit, int updateIdleLimit)
    {
        // These settings are shared by the whole process and remain until the next call; SetUp
        // puts the usual values back for the next test.
        const auto& settings = Orvane::Settings()->getConfigEx();
        settings->setValue("WebReplyWaitMs", milliseconds);
        settings->setValue("WebReplyIdleLimit", idleLimit);
        settings->setValue("WebReplyUpdateIdleLimit", updateIdleLimit);
    }

    static void setSessionToken(const std::string& token)
    {
        // A short-lived object is enough: the token has to hold beyond it for the requests that
        // follow, just as resetForTests works without an object.
        CoreHTTPServer http;
        Data::MessagePtr m = message("corehttpservice", "MO_SET_ENV");
        m->setAuthKey(Util::MessageUtil::internalKey());
        (*m)["MS_ENV_SECURITY"]["S_TOKEN"] = Data::VariantField(token);
        http.onMessage(nullptr, m);
    }

    static void script(const std::string& operation, std::vector<Reply> replies)
    {
        // Replaces the whole script of the operation. Call it before the request is sent, since
        // answerSync looks the script up when the request arrives.
        std::lock_guard<std::mutex> lock(world->mutex);
        world->scripts[operation] = std::move(replies);
    }

    /// Waits until `count` requests for `path` have finished.
    static bool waitFinished(const std::string& path, int count)
    {
        // The counts run on over the whole suite, so `count` is a total for the path and not the
        // number since the call. The condition is checked before the first wait, so a request that
        // has already finished is not missed; false means the time ran out.
        std::unique_lock<std::mutex> lock(world->mutex);
        return world->changed.wait_for(lock, SAFETY_WAIT,
                                       [&] { return world->finished[path] >= count; });
    }

    /// The token of the last request for `operation` that reached the fake service.
    static std::string requestToken(const std::string& operation)
    {
        // Yields an empty string when no such request has arrived yet, and a later request for the
        // same operation replaces the token.
        std::lock_guard<std::mutex> lock(world->mutex);
        return world->tokens[operation];
    }

    // Must be declared before scopedEnv, which takes a reference to it: members are built in this
    // order and destroyed in reverse.
    FakeWebEnvironment env;
    ScopedWebEnvironment scopedEnv{env};
    CapturedLog log{"CoreHTTPHandlers"};

    // Static because the test framework builds a new fixture object for every test, while these
    // three are shared by all of them.
    static RecordingService* fake;
    static RecordingService* done;
    static ProbeServer* server;
};

RecordingService* SyncReplyTest::fake = nullptr;
RecordingService* SyncReplyTest::done = nullptr;
ProbeServer* SyncReplyTest::server = nullptr;

// One request and what its response must show. The name serves three times: as the operation the
// script is filed under, as the last part of the request path and as the trace in a failure.
struct AnswerCase {
    const char* name;
    std::vector<Reply> replies;
    std::vector<std::string> curlArgs;
    int status;
    std::vector<std::string> lines;   // header lines that must be there
    std::vector<std::string> absent;  // header names that must not
    std::string body;                 // "*" for any
    std::string logged;               // a line the writer logs ("" for none asked)
};

// Runs each crafted reply through the server once and checks status, headers, body and log. The
// cases cover plain, chunked and large bodies, redirects, a login realm, and replies the writer
// must turn into a 500 page.
TEST_F(SyncReplyTest, FirstReplyGivesStatusHeadersAndBody)
{
    const std::string noCache = "Cache-Control: private, no-cache, no-store, proxy-revalidate";
    const std::string injected = "attachment; filename=\"a.txt\"\r\nX-Injected: 1";
    // One answer in three messages. Only the first has status and headers; the others bring
    // nothing but data. Piece -1 still carries data, "three", and ends the body after it.
    Reply chunk0, chunk1, chunk2;
    chunk0 = ok("one", {{"TransferEncoding", Data::VariantField("chunked")}});
    chunk0.piece = 0;
    chunk1.raw = "two";
    chunk1.piece = 1;
    chunk2.raw = "three";
    chunk2.piece = -1;
    Reply untyped;
    untyped.fields = {{"Status", Data::VariantField(200)}};
    untyped.raw = "<p/>";
    // Checks two rules at once. The line break inside the location is dropped, so the rest stays
    // part of the same header value instead of becoming a header of its own. And although the
    // reply has a valid proof, a redirect sets no cookies.
    Reply redirect = ok("ignored", {{"LOCATION", Data::VariantField("/ui/core/index.html\r\n"
                                                                    "X-Injected: 1")},
                                    {"AUTH_COOKIE", Data::VariantField("SET")},
                                    {"AUTH_COOKIE_TOKEN", Data::VariantField(SESSION_TOKEN)}});
    redirect.fields[0].second = Data::VariantField(302);
    // A 302 without a "LOCATION" field: the client must get a 500 and not a redirect that leads
    // nowhere.
    Reply nowhere = ok("ignored");
    nowhere.fields[0].second = Data::VariantField(302);
    Reply noStatus;
    noStatus.fields = {{"Content-Type", Data::VariantField("text/plain")}};
    noStatus.raw = "lost";
    // A field of the wrong type, read after the cookies and caching headers were set.
    Reply textLength = ok("lost", {{"AUTH_COOKIE", Data::VariantField("SET")},
                                   {"AUTH_COOKIE_TOKEN", Data::VariantField(SESSION_TOKEN)},
                                   {"Content-Length", Data::VariantField("4")}});
    // The realm wins over the status next to it: despite the 200 the client sees a 401 asking for
    // a login, and the raw data is not sent.
    Reply realm;
    realm.fields = {{"AUTHENTICATION_REALM", Data::VariantField("Orvane Drive")},
                    {"Status", Data::VariantField(200)}};
    realm.raw = "hidden";
    Reply notFound = ok("<x/>");
    notFound.fields[0].second = Data::VariantField(404);
    // Bodies longer than the response stream's buffer, whole or in pieces.
    std::string large;
    // Makes 3 * 4096 + 5 = 12293 bytes. The pattern repeats every 23 letters, which does not
    // divide 4096, so a block that was lost, doubled or swapped would change the text.
    for (int i = 0; i < 3 * 4096 + 5; ++i) large += static_cast<char>('a' + i % 23);
    Reply largeChunk = ok(large, {{"TransferEncoding", Data::VariantField("chunked")}});
    largeChunk.piece = 0;

    const AnswerCase cases[] = {
        {"length",
         {ok("abcd")},
         {},
         200,
         {"Content-Length: 4", "Pragma: no-cache", noCache},
         {"Transfer-Encoding"},
         "abcd",
         ""},
        {"declared",
         {ok("abcd", {{"Content-Length", Data::VariantField(10u)}})},
         {},
         200,
         {"Content-Length: 10"},
         {},
         "abcd",
         ""},
        {"cached",
         {ok("abcd", {{"Cache-Control", Data::VariantField("max-age=60")},
                      {"Content-Encoding", Data::VariantField("identity")},
                      {"Content-Disposition", Data::VariantField(injected)}})},
         {},
         200,
         {"Cache-Control: max-age=60", "Content-Encoding: identity",
          "Content-Disposition: attachment; filename=\"a.txt\"X-Injected: 1"},
         {"Pragma", "X-Injected"},
         "abcd",
         ""},
        {"untyped",
         {untyped},
         {},
         200,
         {"Content-Type: text/html"},
         {},
         "<p/>",
         "Content Type not set for response!"},
        {"notfound", {notFound}, {}, 404, {"HTTP/1.1 404 Not Found"}, {}, "<x/>", ""},
        {"large",
         {ok(large)},
         {},
         200,
         {"Content-Length: " + std::to_string(large.size())},
         {"Transfer-Encoding"},
         large,
         ""},
        {"largechunked",
         {largeChunk, chunk2},
         {},
         200,
         {"Transfer-Encoding: chunked"},
         {"Content-Length"},
         large + "three",
         ""},
        {"chunked",
         {chunk0, chunk1, chunk2},
         {"--raw"},
         200,
         {"Transfer-Encoding: chunked"},
         {"Content-Length"},
         "3\r\none\r\n3\r\ntwo\r\n5\r\nthree\r\n0\r\n\r\n",
         ""},
        {"redirect",
         {redirect},
         {},
         302,
         {"Location: /ui/core/index.htmlX-Injected: 1"},
         {"Set-Cookie", "X-Injected"},
         "",
         ""},
        {"realm",
         {realm},
         {},
         401,
         {"WWW-Authenticate: Basic realm=\"Orvane Drive\""},
         {"Set-Cookie"},
         "",
         ""},
        {"nowhere", {nowhere}, {}, 500, {}, {"Location"}, "*", ""},
        {"nostatus", {noStatus}, {}, 500, {}, {}, "*", "Invalid or Missing HTTP Response Status"},
        {"textlength",
         {textLength},
         {},
         500,
         {},
         {"Set-Cookie", "Pragma"},
         "*",
         "Caught Poco exception in HTTP Request "},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.name, c.replies);
        // The arguments of the case go to curl unchanged; "--raw" is what keeps it from joining
        // the chunks.
        const CurlReply r = curl(server->url(std::string("/case/") + c.name), c.curlArgs);
        EXPECT_EQ(c.status, r.status);
        for (const std::string& line : c.lines) EXPECT_TRUE(hasHeaderLine(r.headers, line)) << line;
        for (const std::string& name : c.absent) EXPECT_FALSE(hasHeader(r.headers, name)) << name;
        if (c.body != "*") {
            EXPECT_EQ(c.body, r.body);
        }
        // Every failure must end in the server's error page, even where the body itself is not
        // compared.
        if (c.status == 500) {
            EXPECT_NE(std::string::npos, r.body.find("internal error"));
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(hasLine(log.lines(), c.logged)) << c.logged;
        }
    }
}

// The scripted reply has a body, yet a HEAD request must get only its headers, with the length the
// body would have had.
TEST_F(SyncReplyTest, HeadGetsTheHeadersAlone)
{
    script("head", {ok("abcd")});
    const CurlReply r = curl(server->url("/case/head"), {"-I"});
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(hasHeaderLine(r.headers, "Content-Length: 4"));
    EXPECT_EQ(std::string::npos, r.body.find("abcd"));  // curl -I puts the headers there
    EXPECT_TRUE(hasLine(log.lines(), "HTTP request: HEAD Skipping Response /case/head"));
}

// One combination of cookie fields. An empty `user` differs from nullptr: it means the cookies are
// sent, with an empty user value, as "CLEAR" does.
struct SyncCookieCase {
    const char* name;
    std::vector<std::pair<std::string, Data::VariantField>> fields;
    const char* user;  // the user cookie's value; nullptr for no cookies
    const char* logged;
};

// The session token proves any login: without a user name it stands for the owner. The guest token
// needs a user name, and that name must not be the owner's. A command other than "SET" or "CLEAR",
// such as "set" in small letters, leaves the cookies alone.
TEST_F(SyncReplyTest, LoginCookiesNeedTheirProof)
{
    const Data::VariantField set("SET");
    const Data::VariantField session(SESSION_TOKEN);
    const Data::VariantField guest(Util::guestCookieToken());
    const SyncCookieCase cases[] = {
        {"session",
         {{"AUTH_COOKIE", set}, {"AUTH_COOKIE_TOKEN", session}},
         "owner@example.com",
         nullptr},
        {"session-user",
         {{"AUTH_COOKIE", set},
          {"AUTH_COOKIE_TOKEN", session},
          {"AUTH_COOKIE_TOKEN_USER", Data::VariantField("visitor")}},
         "visitor",
         nullptr},
        {"guest-user",
         {{"AUTH_COOKIE", set},
          {"AUTH_COOKIE_TOKEN", guest},
          {"AUTH_COOKIE_TOKEN_USER", Data::VariantField("visitor")}},
         "visitor",
         nullptr},
        {"guest-alone",
         {{"AUTH_COOKIE", set}, {"AUTH_COOKIE_TOKEN", guest}},
         nullptr,
         "Invalid Security Token for Authorization!"},
        {"guest-owner",
         {{"AUTH_COOKIE", set},
          {"AUTH_COOKIE_TOKEN", guest},
          {"AUTH_COOKIE_TOKEN_USER", Data::VariantField("owner@example.com")}},
         nullptr,
         "Invalid Security Token for Authorization!"},
        {"wrong",
         {{"AUTH_COOKIE", set}, {"AUTH_COOKIE_TOKEN", Data::VariantField("session-token-2")}},
         nullptr,
         "Invalid Security Token for Authorization!"},
        {"missing", {{"AUTH_COOKIE", set}}, nullptr, "Missing Security Token for Authorization!"},
        {"clear", {{"AUTH_COOKIE", Data::VariantField("CLEAR")}}, "", nullptr},
        {"other",
         {{"AUTH_COOKIE", Data::VariantField("set")}, {"AUTH_COOKIE_TOKEN", session}},
         nullptr,
         nullptr},
    };
    for (const SyncCookieCase& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.name, {ok("body", c.fields)});
        const CurlReply r = curl(server->url(std::string("/case/") + c.name));
        // A refused login costs the reply its cookies and nothing else: status and body arrive as
        // scripted.
        EXPECT_EQ(200, r.status);
        EXPECT_EQ("body", r.body);
        const std::vector<std::string> cookies = setCookies(r.headers);
        if (!c.user) {
            EXPECT_TRUE(cookies.empty());
        } else {
            // Login and "CLEAR" both send exactly three cookies, with the user's as the third.
            // ASSERT, because the next line indexes the list.
            ASSERT_EQ(3u, cookies.size());
            // Found at position 0, so the line starts with this text. The closing ";" makes the
            // value match as a whole: for "CLEAR" the cookie must read
            // "orvane-login-user-10001=;".
            EXPECT_EQ(0u, cookies[2].find(std::string("orvane-login-user-10001=") + c.user + ";"))
                << cookies[2];
            for (const std::string& cookie : cookies)
                EXPECT_NE(std::string::npos, cookie.find("HttpOnly")) << cookie;
        }
        if (c.logged) {
            EXPECT_TRUE(hasLine(log.lines(), c.logged));
        }
    }
}

TEST_F(SyncReplyTest, EmptyTokenNeverMatches)
{
    // Before the session token is set, an empty proof must not pass as it.
    CoreHTTPServer::resetForTests();
    // The only thing wrong with this reply is its empty proof; with SESSION_TOKEN in its place it
    // would be the "session" case above.
    script("empty", {ok("body", {{"AUTH_COOKIE", Data::VariantField("SET")},
                                 {"AUTH_COOKIE_TOKEN", Data::VariantField("")}})});
    const CurlReply r = curl(server->url("/case/empty"));
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(setCookies(r.headers).empty());
    EXPECT_TRUE(hasLine(log.lines(), "Invalid Security Token for Authorization!"));
}

// A reply with "SEND_FILE" is answered from the file: its status 999 and its raw data are both
// ignored. Afterwards the named service is told, with the request's token.
TEST_F(SyncReplyTest, SendFileAnswersWithTheFile)
{
    TempDir dir;
    const std::string file = dir.file("report.txt");
    writeFile(file, "file body\n");
    auto fileReply = [&](bool withDisposition, const std::string& disposition) {
        Reply r;
        r.fields = {{"SEND_FILE", Data::VariantField(file)},
                    {"Content-Type", Data::VariantField("text/plain")},
                    {"SEND_FILE_COMPLETE_SERVICE", Data::VariantField("ReplyTest.Done")},
                    {"Status", Data::VariantField(999)}};
        // An empty disposition and a missing one are different cases: the empty one is accepted
        // and just yields no header, the missing one is an error.
        if (withDisposition) r.fields.push_back({"Content-Disposition", disposition});
        r.raw = "never written";
        return r;
    };
    script("file", {fileReply(true, "attachment; filename=\"report.txt\"")});
    script("file-plain", {fileReply(true, "")});
    script("file-undisposed", {fileReply(false, "")});

    CurlReply r = curl(server->url("/case/file"));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("file body\n", r.body);
    EXPECT_TRUE(
        hasHeaderLine(r.headers, "Content-Disposition: attachment; filename=\"report.txt\""));
    // The message to the service comes separately from the response, so curl may return before it
    // has arrived.
    ASSERT_TRUE(done->waitCount(1));
    const Data::MessagePtr complete = done->received()[0].message;
    EXPECT_EQ("SEND_FILE_COMPLETE", complete->getOperation());
    // The token lets the receiving service tell which request the file was sent for.
    EXPECT_EQ(requestToken("file"), Util::MessageUtil::getSyncProxyToken(complete));

    r = curl(server->url("/case/file-plain"));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("file body\n", r.body);
    EXPECT_FALSE(hasHeader(r.headers, "Content-Disposition"));

    // The disposition is required: without it nothing is sent but the 500 page.
    r = curl(server->url("/case/file-undisposed"));
    EXPECT_EQ(500, r.status);
    EXPECT_TRUE(hasLine(log.lines(), "Caught Poco exception in HTTP Request "));
}

// With no script for "silent", the request gives up after two empty waits of 10 ms, about 20 ms in
// all.
TEST_F(SyncReplyTest, NoReplyGivesUpWithTheTimeOutPage)
{
    setWaits(10, 2, 400);

    CurlReply r = curl(server->url("/case/silent"));
    EXPECT_EQ(404, r.status);
    EXPECT_NE(std::string::npos, r.body.find("Timedout getting data"));
    EXPECT_TRUE(hasLine(log.lines(), " HTTP request canceled or timedout: [GET] /case/silent"));
    EXPECT_TRUE(hasLine(log.lines(), "HTTP Request Cancelled. Sending Notification..."));

    // Only a request whose token names its service tells that service: the request, then
    // "CANCELSYNC" with its token.
    const std::size_t before = fake->received().size();
    r = curl(server->url("/case/silent?app"));
    EXPECT_EQ(404, r.status);
    // Two messages are expected since `before` was taken: the request itself and then its
    // cancellation.
    ASSERT_TRUE(fake->waitCount(before + 2));
    std::vector<std::string> cancels;
    const std::string appToken = requestToken("silent");
    for (const auto& received : fake->received())
        if (received.message->getOperation() == "CANCELSYNC")
            cancels.push_back(Util::MessageUtil::getSyncProxyToken(received.message));
    // The list covers everything the service has received so far, the first silent request
    // included. Exactly one entry therefore also shows that the request without "app" sent no
    // cancellation.
    ASSERT_EQ(1u, cancels.size());
    EXPECT_EQ(appToken, cancels[0]);
    // Requests that gave up must not stay behind in the proxy.
    EXPECT_EQ(0u, Orvane::SyncProxyService()->pendingCount());
}

// An ordinary request ends after 2 waits of 10 ms, an update only after 100000 of them, roughly 17
// minutes, so the update is sure to be still waiting when the two others are done.
TEST_F(SyncReplyTest, UpdateCommandsWaitLonger)
{
    setWaits(10, 2, 100000);

    const std::size_t before = fake->received().size();
    CurlReply update;
    // The update blocks until it is answered, so it runs on a thread of its own. `update` belongs
    // to that thread until join() and must not be read earlier.
    std::thread asking([&] { update = curl(server->url("/core/startupdate")); });
    ASSERT_TRUE(fake->waitCount(before + 1));
    // Two ordinary requests give up one after the other while the update waits on.
    EXPECT_EQ(404, curl(server->url("/case/silent")).status);
    EXPECT_EQ(404, curl(server->url("/case/silent")).status);
    // "startupdate" has no script, so the test answers it by hand with the token recorded when the
    // request arrived.
    Orvane::Dispatcher()->postMessage(replyMessage(requestToken("startupdate"), ok("updated")));
    asking.join();
    EXPECT_EQ(200, update.status);
    EXPECT_EQ("updated", update.body);
}

// Closes the connection in the middle of a chunked answer. The writer has to notice the failed
// write, end the request and leave the server working.
TEST_F(SyncReplyTest, ClientThatLeavesEndsTheRequest)
{
    // Piece 0 without a last piece keeps the answer open, so the writer is still waiting for more
    // when the client leaves.
    Reply first = ok("start", {{"TransferEncoding", Data::VariantField("chunked")}});
    first.piece = 0;
    script("leave", {first});

    Poco::Net::StreamSocket client(
        Poco::Net::SocketAddress("127.0.0.1", Poco::URI(server->url("/")).getPort()));
    // Bounds each read, so a server that sends nothing fails the test after 20 seconds instead of
    // hanging it.
    client.setReceiveTimeout(Poco::Timespan(20, 0));
    const std::string ask = "GET /case/leave HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    client.sendBytes(ask.data(), static_cast<int>(ask.size()));
    std::string seen;
    char buffer[1024];
    // Seeing "start" proves that headers and first piece are out, so the close below falls inside
    // the body. A read of 0 bytes means the server closed first, and the assertion then ends the
    // loop.
    while (seen.find("start") == std::string::npos) {
        const int n = client.receiveBytes(buffer, sizeof buffer);
        ASSERT_GT(n, 0) << seen;
        seen.append(buffer, n);
    }
    client.close();

    const std::string token = requestToken("leave");
    ASSERT_FALSE(token.empty());
    // Forty pieces of 64 KiB, 2.5 MiB together. One write would not be enough: the system can
    // still accept data for a connection whose other end has just closed, and the error shows on a
    // later write.
    for (int i = 1; i <= 40; ++i) {
        Reply more;
        more.raw.assign(64 * 1024, 'x');
        more.piece = i == 40 ? -1 : i;
        Orvane::Dispatcher()->postMessage(replyMessage(token, more));
    }
    // The log lines are written while the request is being handled, so they can be checked only
    // after the handler has returned.
    ASSERT_TRUE(waitFinished("/case/leave", 1));
    EXPECT_TRUE(hasLine(log.lines(),
                        "HTTP request: Failed writing to HTTP stream..exiting Handler for "
                        "/case/leave"));
    EXPECT_TRUE(hasLine(log.lines(), "HTTP Request Cancelled. Sending Notification..."));

    // The server goes on serving.
    script("after", {ok("fine")});
    EXPECT_EQ("fine", curl(server->url("/case/after")).body);
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
