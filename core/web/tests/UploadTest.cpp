// Uploads over HTTP: curl -F against a loopback server whose handler is the upload road, with
// a fake "START_UPLOAD" service registered with the process's dispatcher and sync proxy.
#include "CoreHTTPServer.h"
#include "ExpandZip.h"
#include "FakeWebEnvironment.h"
#include "MyPartHandler.h"
#include "RequestHandlers.h"
#include "WebTestSupport.h"

#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualClock.h"
#include "support/RawHttp.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/message/FileReplace.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <csignal>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace Orvane {
namespace Test {
namespace {

/// What the fake service answers to "START_UPLOAD".
struct Decision {
    // With false the service stays silent: onMessage returns before the request is queued, and the
    // web side waits until "WebReplyWaitMs" runs out.
    bool reply = true;
    int allow = 1;
    std::string folder;  ///< "DIRNAME"; absent when empty
    int sendPath = 0;
    std::string realm;          ///< "AUTHENTICATION_REALM"; absent when empty
    std::string body;           ///< the reply's raw data
    // 0 and 1 act alike, because the request just queued already makes the count 1.
    std::size_t holdUntil = 0;  ///< reply only once this many requests have come
    bool cancel = false;        ///< cancel the request's token instead of answering
    std::string owner;          ///< "UPLOADOWNER": whose parts are kept apart; absent when empty
};

// The scripted part of the fake services. A test sets one Decision, and each "START_UPLOAD" that
// arrives is answered, held, cancelled or ignored by it. Both services of the fixture share one
// instance, so one decision covers both. The mutex is there because the test sets the decision
// while messages may arrive on other threads.
class DecidingService {
public:
    // Also forgets requests still held for an earlier decision, so they neither count towards the
    // new holdUntil nor get the new answer.
    void set(const Decision& d)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _decision = d;
        _waiting.clear();
    }

    // Works in two stages: under the lock it copies the decision and picks the requests that are
    // due, and after the lock is released it posts the replies. "FINISH_UPLOAD" needs no answer
    // and falls out at the first check.
    void onMessage(const System::Dispatcher*, Data::MessagePtr& m)
    {
        if (m->getOperation() != "START_UPLOAD") return;
        std::vector<Data::MessagePtr> ready;
        Decision d;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            d = _decision;
            if (!d.reply) return;
            if (d.cancel) {
                // Ends the wait from the service's side: the token in the message names the web
                // request that is waiting, and no reply is posted for it.
                Orvane::SyncProxyService()->cancelSync(
                    Poco::UUID(Util::MessageUtil::getSyncProxyToken(m)));
                return;
            }
            _waiting.push_back(m);
            // With holdUntil 2 the first request leaves one waiting and returns unanswered. The
            // second makes it two, and the thread that brought it answers both.
            if (_waiting.size() < d.holdUntil) return;
            // The swap empties the member as well, so the next group of held requests is counted
            // from zero.
            ready.swap(_waiting);
        }
        // Runs without the lock, so posting a reply never happens while _mutex is held, however
        // the dispatcher delivers it.
        for (const Data::MessagePtr& request : ready) answer(request, d);
    }

private:
    // Builds the reply the waiting web request wakes on. The sync proxy token copied from the
    // request ties the two together; without it the reply would belong to no waiting upload.
    static void answer(const Data::MessagePtr& request, const Decision& d)
    {
        Data::MessagePtr r = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
        Util::MessageUtil::addSyncProxy(r, Util::MessageUtil::getSyncProxyToken(request));
        Data::VariantRow& row = (*r)["HTTPResponse"];
        row["ALLOW"] = d.allow;
        row["SENDPATH"] = d.sendPath;
        // The optional values are left out of the row, not set to empty strings, so the handler
        // under test meets a field that is really absent.
        if (!d.folder.empty()) row["DIRNAME"] = d.folder;
        if (!d.realm.empty()) row["AUTHENTICATION_REALM"] = d.realm;
        if (!d.owner.empty()) row["UPLOADOWNER"] = d.owner;
        if (!d.body.empty())
            r->setRawData(reinterpret_cast<const unsigned char*>(d.body.data()), d.body.size());
        Orvane::Dispatcher()->postMessage(r);
    }

    std::mutex _mutex;
    Decision _decision;
    std::vector<Data::MessagePtr> _waiting;
};

// A new handler for each request, so nothing carries over from one upload to the next inside the
// handler itself.
void routeUpload(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp)
{
    Core::CoreUpLoader handler;
    handler.handleRequest(req, resp);
}

// Reads one value of the message's "HTTPRequest" row. A field that is not there comes back as
// "<absent>", which keeps it apart from one that is present but empty and shows up plainly in a
// failed comparison.
std::string field(const Data::MessagePtr& m, const std::string& name)
{
    const Data::VariantField* f = (*m)["HTTPRequest"].find(name);
    return f ? f->getString() : std::string("<absent>");
}

Poco::Int64 fileSize(const std::string& path) { return Poco::File(path).getSize(); }

/// `count` bytes of the file from `offset`.
std::string readAt(const std::string& path, Poco::Int64 offset, std::size_t count)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    in.seekg(offset);
    std::string bytes(count, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(count));
    // Cuts the buffer to what was really read. Near the end of the file the result is shorter than
    // `count`, and the zero bytes it was filled with cannot pass for file content.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

/// The names in a folder, sorted.
std::vector<std::string> names(const std::string& folder)
{
    std::vector<std::string> all;
    // The default-constructed iterator is the end mark. Hidden names are listed too, so a
    // comparison with names() also catches a leftover temporary or unfinished part.
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) all.push_back(it.name());
    // A directory is listed in no fixed order, so the sort is what makes comparisons with a
    // literal list possible.
    std::sort(all.begin(), all.end());
    return all;
}

/// The names in a folder that begin with ".", sorted.
std::vector<std::string> hiddenNames(const std::string& folder)
{
    std::vector<std::string> hidden;
    for (const std::string& name : names(folder))
        if (name[0] == '.') hidden.push_back(name);
    return hidden;
}

/// postCutUpload to `target` on the server at `url`; `header` is one more request header line
/// ("" none).
int postCut(const std::string& url, const std::string& target, const std::string& name,
            const std::string& whole, std::size_t sent, bool chunked,
            const std::string& header = std::string())
{
    // The line end is added only when there is a header. A lone line end would be an empty line,
    // which closes the header block of an HTTP request.
    return postCutUpload(Poco::Net::SocketAddress("127.0.0.1", Poco::URI(url).getPort()), target,
                         header.empty() ? header : header + "\r\n", name, whole, sent, chunked,
                         30000);
}

/// Writes a zip archive with Python's zipfile: each entry "name" or "name=text" ("name/" a
/// folder entry).
void makeZip(const std::string& path, const std::vector<std::string>& entries)
{
    // Each argument is split at its first "=": "a.txt=alpha" gives the name "a.txt" and the text
    // "alpha", while "empty/" has no "=" and gets an empty text. Names go into the archive as
    // given, so entries such as "../escaped.txt" can be made too.
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for e in sys.argv[2:]:\n"
        "        name, _, text = e.partition('=')\n"
        "        z.writestr(zipfile.ZipInfo(name), text)\n";
    std::vector<std::string> args = {"-c", script, path};
    args.insert(args.end(), entries.begin(), entries.end());
    const ToolResult r = runTool("python3", args);
    // A failed ASSERT leaves only this helper. The calling test goes on, already marked as failed,
    // with whatever archive there is.
    ASSERT_EQ(0, r.exitCode) << r.err;
}

// Gives each test a temporary folder, a loopback server running routeUpload and two recording
// services that answer through one shared DecidingService. Tests change the decision, upload with
// curl, and then check three things: the HTTP answer, the folder and the messages the services
// received.
class UploadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startSyncProxyOnce(); }

    void SetUp() override
    {
        // The fake answers at once, so a long wait costs nothing; the no-reply case
        // shortens it.
        Orvane::Settings()->getConfigEx()->setValue("WebReplyWaitMs", 5000);
        Core::CoreHTTPServer::resetForTests();
        FakeWebEnvironment env;
        // These two names are the plug-ins that can take uploads here. Requests that name no
        // service arrive at "zuzevorizo".
        env.applicationServices = {"zuzevorizo", "explorer"};
        installed.reset(new ScopedWebEnvironment(env));
        zuzevorizo.attach(Orvane::Dispatcher());
        explorer.attach(Orvane::Dispatcher());
        inbox = root.file("inbox");
        Poco::File(inbox).createDirectories();
        part = root.file("part.bin");
        // This content is 22 bytes long. The offset test counts on it when it uses 23 as the first
        // offset past the end.
        writeFile(part, "the bytes of one part\n");
        Decision d;
        // The default for tests that set no decision of their own: allowed, stored in the inbox,
        // no text and no owner.
        d.folder = inbox;
        decide.set(d);
    }

    // The services' callbacks capture the fixture, so they are detached from the process-wide
    // dispatcher before the fixture goes away. The web environment is taken down only after that.
    void TearDown() override
    {
        zuzevorizo.detach(Orvane::Dispatcher());
        explorer.detach(Orvane::Dispatcher());
        installed.reset();
    }

    /// Posts `file` as the form field "file" (with `name` as its file name when given).
    CurlReply upload(const std::string& path, const std::string& file,
                     const std::string& name = std::string(),
                     std::vector<std::string> extra = {}) const
    {
        // In curl's -F syntax "@" sends the file's content and ";filename=" replaces the name sent
        // with it. Without a name curl sends the last part of the path, here "part.bin".
        std::string form = "file=@" + file;
        if (!name.empty()) form += ";filename=" + name;
        extra.push_back("-F");
        extra.push_back(form);
        return curl(server.url(path), extra);
    }

    /// The messages the fake received, waiting for `count` of them.
    std::vector<Data::MessagePtr> messages(std::size_t count) const
    {
        // The wait is needed because messages travel apart from the HTTP answer, so the last one
        // may arrive after curl has returned. The function returns whatever was received, even
        // more than `count`, so a caller that compares the size also notices surplus messages.
        EXPECT_TRUE(zuzevorizo.waitCount(count));
        std::vector<Data::MessagePtr> all;
        for (const auto& r : zuzevorizo.received()) all.push_back(r.message);
        return all;
    }

    // Declared first and so destroyed last: the folder outlives the server and the services that
    // work in it.
    TempDir root;
    std::string inbox, part;
    std::unique_ptr<ScopedWebEnvironment> installed;
    // Stands before the two services because their callbacks use it; members are destroyed in
    // reverse order, so it outlives them.
    DecidingService decide;
    RecordingService zuzevorizo{"zuzevorizo",
                                [this](const System::Dispatcher* d, Data::MessagePtr& m) {
        decide.onMessage(d, m);
                                }};
    RecordingService explorer{"explorer", [this](const System::Dispatcher* d, Data::MessagePtr& m) {
                                  decide.onMessage(d, m);
                              }};
    // Declared last, so it is the first member destroyed, while the services and the decision its
    // requests depend on still exist.
    ProbeServer server{routeUpload};
};

// Follows one upload through its two messages: "START_UPLOAD" asks for the decision before the
// file is stored, and "FINISH_UPLOAD" reports the full path and the size afterwards. Both carry
// the request's URL and credentials.
TEST_F(UploadTest, AllowedFileIsStoredAndTheServiceHearsWhere)
{
    // The -u option makes curl send a Basic authorization header, which the messages carry decoded
    // as "guest:pw".
    const CurlReply r = upload("/upload?x=1", part, "", {"-u", "guest:pw"});
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("OK", r.body);
    const std::string stored = inbox + "/part.bin";
    EXPECT_EQ(readFile(part), readFile(stored));

    const std::vector<Data::MessagePtr> got = messages(2);
    ASSERT_EQ(2u, got.size());
    const Data::MessagePtr& start = got[0];
    const Data::MessagePtr& finish = got[1];
    EXPECT_EQ("START_UPLOAD", start->getOperation());
    // The field named like its row holds the bare query string, without the "?"; the path is in
    // "HTTPFullURL".
    EXPECT_EQ("x=1", field(start, "HTTPRequest"));
    EXPECT_EQ("POST", field(start, "HTTPMethod"));
    EXPECT_EQ("/upload", field(start, "HTTPFullURL"));
    EXPECT_EQ("Basic", field(start, "CRED_SCHEME"));
    EXPECT_EQ("guest:pw", field(start, "CRED_INFO"));
    EXPECT_EQ("127.0.0.1", field(start, "HTTPClientIP"));
    EXPECT_EQ("127.0.0.1", field(start, "HTTPHostName"));
    EXPECT_EQ(0u, start->getRawDataLen());  // the body is the web server's to read
    EXPECT_EQ(70, start->getAuthKey().authSource());

    EXPECT_EQ("FINISH_UPLOAD", finish->getOperation());
    EXPECT_EQ("zuzevorizo", finish->getToService());
    EXPECT_EQ(stored, field(finish, "UPLOADFILEPATH"));
    EXPECT_EQ(static_cast<long long>(readFile(part).size()),
              (*finish)["HTTPRequest"]["UPLOADFILESIZE"].getInt64());
    EXPECT_EQ("/upload", field(finish, "HTTPFullURL"));
    EXPECT_EQ("guest:pw", field(finish, "CRED_INFO"));
    EXPECT_EQ(70, finish->getAuthKey().authSource());
    EXPECT_EQ(100, finish->getAuthKey().authLocation());
}

// The service can be named by the "appname" query value or by the path under "/app/". The
// explorer's list is checked after the second upload, so it also shows that "b.txt" did not reach
// it. Both files land in one inbox because the services share the decision.
TEST_F(UploadTest, AppnameChoosesTheServiceOnBothRoutes)
{
    EXPECT_EQ("OK", upload("/upload?appname=explorer", part, "a.txt").body);
    EXPECT_TRUE(explorer.waitCount(2));
    EXPECT_EQ("OK", upload("/app/zuzevorizo/upload", part, "b.txt").body);
    EXPECT_EQ((std::vector<std::string>{"START_UPLOAD", "FINISH_UPLOAD"}), explorer.operations());
    EXPECT_TRUE(zuzevorizo.waitCount(2));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), names(inbox));
}

// Varies one property of the decision, or the file name sent, per case. A refusal or a failed
// store still answers 200 and tells its outcome in the body; only a realm gives 401.
TEST_F(UploadTest, TheServicesDecisionShapesTheAnswer)
{
    struct Case {
        const char* what;
        Decision decision;
        std::string name;  ///< file name sent ("" the local one)
        int status;
        std::string body;
        std::vector<std::string> stored;  ///< names in the folder afterwards
        std::size_t messages;             ///< START_UPLOAD and perhaps FINISH_UPLOAD
    };
    Decision allowed;
    allowed.folder = inbox;
    Decision refused = allowed;
    refused.allow = 0;
    refused.body = "uploads are off";
    Decision quiet = refused;
    quiet.body.clear();
    Decision sendPath = allowed;
    sendPath.sendPath = 1;
    Decision withBody = allowed;
    withBody.body = "thanks";
    Decision relative = allowed;
    // A folder that is not absolute is answered just like no folder at all, and no "FINISH_UPLOAD"
    // follows since nothing was tried.
    relative.folder = "inbox";
    Decision noFolder = allowed;
    noFolder.folder.clear();
    Decision realm = allowed;
    // This decision still has ALLOW 1, so the test shows that a realm asks for credentials even
    // where the upload is otherwise allowed.
    realm.realm = "Guests";
    // A message count of 1 means the upload ended at the decision. A count of 2 means
    // "FINISH_UPLOAD" was sent as well, which also happens when storing fails, as for "..". A
    // client's path is reduced to its last component under either separator, so
    // "C:\Users\x\report.txt" is stored as "report.txt".
    const std::vector<Case> cases = {
        {"refused, with a text", refused, "", 200, "uploads are off", {}, 1},
        {"refused, silent", quiet, "", 200, "", {}, 1},
        {"the stored path asked for", sendPath, "", 200, inbox + "/part.bin", {"part.bin"}, 2},
        {"the service's text", withBody, "", 200, "thanks", {"part.bin"}, 2},
        {"a relative folder", relative, "", 200, "BAD UPLOAD PATH", {}, 1},
        {"no folder", noFolder, "", 200, "BAD UPLOAD PATH", {}, 1},
        {"a name of folder parts only", allowed, "..", 200, "FAILED: Error Uploading File", {}, 2},
        {"a dot", allowed, ".", 200, "FAILED: Error Uploading File", {}, 2},
        {"a Windows path", allowed, "C:\\Users\\x\\report.txt", 200, "OK", {"report.txt"}, 2},
        {"a Unix path", allowed, "../../etc/report.txt", 200, "OK", {"report.txt"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Several cases store "part.bin", and a file left from the one before would turn their
        // answer into "FAILED: File already Exists".
        for (const std::string& n : names(inbox)) Poco::File(inbox + "/" + n).remove(true);
        // The recorder keeps messages across cases, so counts are taken relative to this. The
        // first case expects 0 + 1 and the second, starting from 1, expects 2.
        const std::size_t before = zuzevorizo.received().size();
        decide.set(c.decision);
        const CurlReply r = upload("/upload", part, c.name);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.body, r.body);
        EXPECT_EQ(c.stored, names(inbox));
        EXPECT_EQ(before + c.messages, messages(before + c.messages).size());
    }
    for (const std::string& n : names(inbox)) Poco::File(inbox + "/" + n).remove(true);
    const std::size_t before = zuzevorizo.received().size();
    decide.set(realm);
    const CurlReply r = upload("/upload", part);
    EXPECT_EQ(401, r.status);
    EXPECT_NE(std::string::npos, r.headers.find("WWW-Authenticate: Basic realm=\"Guests\""));
    EXPECT_EQ("", r.body);
    EXPECT_TRUE(names(inbox).empty());
    EXPECT_EQ(before + 1, messages(before + 1).size());
}

// These checks come before the service is involved. The proof is at the end: neither service has
// received even a "START_UPLOAD", and the inbox is empty.
TEST_F(UploadTest, RequestsRefusedBeforeTheServiceIsAsked)
{
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> args;
        int status;
        std::string body;  ///< checked when not empty
    };
    // 9223372036854775808 is 2 to the power 63, one more than a signed 64-bit value can hold, so
    // it is refused like text that is not a number.
    const std::vector<Case> cases = {
        {"GET", "/upload", {"-G"}, 200, "BAD HTTP METHOD"},
        {"a cross-site form post", "/upload", {"-H", "Origin: http://evil.example"}, 403, ""},
        {"cross-site on the plug-in route",
         "/app/zuzevorizo/upload",
         {"-H", "Sec-Fetch-Site: cross-site"},
         403,
         ""},
        {"an Offset that is not a number", "/upload", {"-H", "Offset: 12a"}, 400, ""},
        {"an Offset beyond 64 bits", "/upload", {"-H", "Offset: 9223372036854775808"}, 400, ""},
        {"a service that takes no uploads", "/upload?appname=UserManager", {}, 404, ""},
        {"a plug-in that is not loaded", "/upload?appname=nothere", {}, 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CurlReply r;
        // Adding the form would make curl send a POST, so this case goes out without one. The
        // std::string compares the text of the two literals, not their addresses.
        if (c.what == std::string("GET"))
            r = curl(server.url(c.path), c.args);
        else
            r = upload(c.path, part, "", c.args);
        EXPECT_EQ(c.status, r.status);
        if (!c.body.empty()) {
            EXPECT_EQ(c.body, r.body);
        }
    }
    EXPECT_TRUE(zuzevorizo.received().empty());
    EXPECT_TRUE(explorer.received().empty());
    EXPECT_TRUE(names(inbox).empty());
}

// Silence from the service is answered with status 200 and a text, unlike a cancelled wait, which
// gives 503. Only the question was sent, with no "FINISH_UPLOAD" for an upload that never began.
TEST_F(UploadTest, NoDecisionInTimeAnswersTheTimeout)
{
    // Needs no undoing, because SetUp sets the wait again before each test.
    Orvane::Settings()->getConfigEx()->setValue("WebReplyWaitMs", 10);
    Decision silent;
    silent.reply = false;
    decide.set(silent);
    const CurlReply r = upload("/upload", part);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("TIMEOUT WAITING FOR APP", r.body);
    EXPECT_TRUE(names(inbox).empty());
    EXPECT_EQ((std::vector<std::string>{"START_UPLOAD"}), zuzevorizo.operations());
}

TEST_F(UploadTest, ADecisionLeavesNoTokenToCancel)
{
    // The decision is the request's final reply: the sync proxy forgets its token as it hands
    // it over, and the web thread, often awake before the token is marked complete, must not
    // cancel it again (which logs an error for every upload).
    CapturedLog log("SyncProxyService");
    // Whether the web thread wakes before the token is marked complete is a matter of timing, so
    // the upload is repeated to give the unlucky order a chance to occur.
    for (int i = 0; i < 20; ++i) {
        const CurlReply r = upload("/upload", part);
        ASSERT_EQ(200, r.status) << r.body;
    }
    for (const CapturedLog::Line& line : log.lines())
        EXPECT_EQ(std::string::npos, line.text.find("Token not found")) << line.text;
}

// The service cancels the token instead of replying, so the web thread wakes without a decision.
// It must not take that for permission: nothing is stored.
TEST_F(UploadTest, CancelledWaitAnswers503)
{
    Decision cancel;
    cancel.cancel = true;
    decide.set(cancel);
    const CurlReply r = upload("/upload", part);
    EXPECT_EQ(503, r.status);
    EXPECT_TRUE(names(inbox).empty());
}

// An upload without an offset never replaces a file. The service still hears about it through
// "FINISH_UPLOAD", with the path of the file in the way and a size of 0, as nothing was stored.
TEST_F(UploadTest, ExistingNameIsKeptAndReported)
{
    writeFile(inbox + "/part.bin", "older content");
    const CurlReply r = upload("/upload", part);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("FAILED: File already Exists", r.body);
    EXPECT_EQ("older content", readFile(inbox + "/part.bin"));
    const std::vector<Data::MessagePtr> got = messages(2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(inbox + "/part.bin", field(got[1], "UPLOADFILEPATH"));
    EXPECT_EQ(0, (*got[1])["HTTPRequest"]["UPLOADFILESIZE"].getInt64());
}

// Covers a connection that ends before the form does, for both ways of sending a body and with or
// without an uploader whose parts are kept. The final name must hold either a whole file or
// nothing.
TEST_F(UploadTest, ACutUploadLeavesNothingUnderTheNameAndItsRetryIsStoredWhole)
{
    std::string whole;
    for (int i = 0; i < 300000; ++i) whole += static_cast<char>('a' + i % 26);
    const std::string file = root.file("whole.bin");
    writeFile(file, whole);
    struct Case {
        const char* what;
        bool chunked;
        const char* owner;  ///< "UPLOADOWNER", "" for none
    };
    const std::vector<Case> cases = {
        {"with a length", false, ""},
        {"in chunks", true, ""},
        {"with a length, parts kept for the uploader", false, "owner"},
        {"in chunks, parts kept for the uploader", true, "owner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // names() lists hidden files too, so a part kept by the previous case is removed here and
        // cannot be counted in this one.
        for (const std::string& n : names(inbox)) Poco::File(inbox + "/" + n).remove(true);
        Decision d;
        d.folder = inbox;
        // An empty owner leaves "UPLOADOWNER" out of the reply, which selects the behaviour
        // without kept parts.
        d.owner = c.owner;
        decide.set(d);
        writeFile(inbox + "/there.bin", "older");
        const std::string url = server.url("/");

        // Cut two thirds into the file's data: nothing under its name, the other file as it was.
        EXPECT_EQ(400, postCut(url, "/upload", "cut.bin", whole, 200000, c.chunked));
        EXPECT_EQ(400, postCut(url, "/upload", "there.bin", whole, 200000, c.chunked));
        EXPECT_FALSE(Poco::File(inbox + "/cut.bin").exists());
        EXPECT_EQ("older", readFile(inbox + "/there.bin"));
        // With an owner exactly one hidden file is expected although two uploads were cut:
        // "there.bin" was already taken, so nothing of that upload is kept.
        const std::vector<std::string> hidden = hiddenNames(inbox);
        if (*c.owner) {
            // What came waits for its uploader's resume under a hidden name.
            ASSERT_EQ(1u, hidden.size());
            const std::string kept = readFile(inbox + "/" + hidden[0]);
            EXPECT_FALSE(kept.empty());
            // How many bytes arrived before the cut depends on buffering, so the test asks only
            // that the kept part is a true beginning of the file.
            EXPECT_TRUE(whole.compare(0, kept.size(), kept) == 0);
        } else {
            EXPECT_EQ(std::vector<std::string>{}, hidden);
        }

        // The retry begins afresh and is stored whole.
        const CurlReply retried = upload("/upload", file, "cut.bin");
        EXPECT_EQ(200, retried.status);
        EXPECT_EQ("OK", retried.body);
        EXPECT_TRUE(readFile(inbox + "/cut.bin") == whole);
        // The exact list also shows that the retry used up or removed the hidden part kept for the
        // uploader.
        EXPECT_EQ((std::vector<std::string>{"cut.bin", "there.bin"}), names(inbox));

        // A cut upload of the name now taken leaves the stored file as it is.
        EXPECT_EQ(400, postCut(url, "/upload", "cut.bin", whole, 1000, c.chunked));
        EXPECT_TRUE(readFile(inbox + "/cut.bin") == whole);
    }
}

// Giving an offset changes where the bytes go: without an owner they are written under the final
// name and stay there after a cut, so that the file's size tells the sender where to go on.
TEST_F(UploadTest, ACutUploadThatGaveAnOffsetLeavesWhatCameForItsResume)
{
    // A caller that sends an offset resumes a cut upload from what the file of its name holds
    // (the sync client sends "Offset: 0" for a whole file).
    std::string whole;
    for (int i = 0; i < 300000; ++i) whole += static_cast<char>('a' + i % 26);
    EXPECT_EQ(
        400, postCut(server.url("/"), "/upload", "resumed.bin", whole, 200000, false, "Offset: 0"));
    const std::string came = readFile(inbox + "/resumed.bin");
    // With nothing stored the second request would send the whole file from offset 0, and no
    // resume would be tested.
    ASSERT_FALSE(came.empty());
    EXPECT_TRUE(whole.compare(0, came.size(), came) == 0);
    // The resume point is taken from the stored file, not from the 200000 bytes sent. If 150000
    // had arrived, the offset would be 150000 and the rest the last 150000 bytes.
    writeFile(root.file("rest.bin"), whole.substr(came.size()));
    const CurlReply rest = upload("/upload", root.file("rest.bin"), "resumed.bin",
                                  {"-H", "Offset: " + std::to_string(came.size())});
    EXPECT_EQ("OK", rest.body);
    EXPECT_TRUE(readFile(inbox + "/resumed.bin") == whole);
}

TEST_F(UploadTest, LargeBodiesArriveWholeWithALengthOrInChunks)
{
    // More than a few of the form reader's blocks, with line breaks and "--" runs that look
    // like the start of a delimiter across block edges.
    std::string bytes;
    // A fixed start value, so the same bytes are produced on each run and a failure can be
    // repeated.
    std::uint32_t state = 12345;
    // 3 << 19 is 1572864 bytes, or 1.5 MiB.
    while (bytes.size() < (3u << 19)) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte because the low bits of such a generator repeat after a short period.
        bytes += static_cast<char>(state >> 24);
        // The low 12 bits run through their 4096 values in a fixed cycle, so this is met once in
        // 4096 steps. With the four extra bytes the runs lie 4100 bytes apart and move by four
        // bytes against any 4 KiB block, which carries them across block edges.
        if ((state & 0xfff) == 7) bytes += "\r\n--";
    }
    const std::string big = root.file("large.bin");
    writeFile(big, bytes);
    struct Case {
        const char* what;
        std::vector<std::string> extra;
    };
    const std::vector<Case> cases = {
        {"Content-Length", {}},
        {"chunked", {"-H", "Transfer-Encoding: chunked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate name for each case, since the second upload would otherwise meet the file
        // stored by the first.
        const std::string name = std::string(c.what) + ".bin";
        const CurlReply r = upload("/upload", big, name, c.extra);
        EXPECT_EQ(200, r.status);
        EXPECT_EQ("OK", r.body);
        EXPECT_TRUE(readFile(inbox + "/" + name) == bytes);
    }
}

// An offset keeps what lies before it, writes the part there and cuts off whatever followed. At 1
// GiB into a 3 GiB file, a part of 22 bytes leaves 1073741824 + 22 = 1073741846 bytes.
TEST_F(UploadTest, OffsetLeavesTheFileExactlyOffsetPlusThePart)
{
    const Poco::Int64 GiB = 1LL << 30;
    // 3 GiB is more than a signed 32-bit number can hold, so an offset narrowed to 32 bits on its
    // way would be noticed.
    const Poco::Int64 old = 3 * GiB;
    const std::string big = inbox + "/big.bin";
    const std::string bytes = readFile(part);
    struct Case {
        const char* what;
        std::string offset;
        Poco::Int64 at;
    };
    const std::vector<Case> cases = {
        {"inside", "1073741824", GiB},
        {"at the old end", "+3221225472", old},
        {"from the start (a whole file again)", "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (Poco::File(big).exists()) Poco::File(big).remove();
        // truncate makes a sparse file: it has the length but takes almost no disk space, and
        // reads as zero bytes.
        ASSERT_EQ(0, runTool("truncate", {"-s", "3G", big}).exitCode);
        {
            // Opened for reading and writing together so that the file keeps its length; an output
            // stream alone would empty it. The "M" at byte 0 later shows that the beginning was
            // not rewritten.
            std::fstream marker(big.c_str(), std::ios::in | std::ios::out | std::ios::binary);
            marker << "M";
        }
        const CurlReply r = upload("/upload", part, "big.bin", {"-H", "Offset: " + c.offset});
        EXPECT_EQ(200, r.status);
        EXPECT_EQ("OK", r.body);
        EXPECT_EQ(c.at + static_cast<Poco::Int64>(bytes.size()), fileSize(big));
        EXPECT_EQ(bytes, readAt(big, c.at, bytes.size()));
        // With offset 0 the part itself covers the first byte, so there is no earlier content to
        // check.
        if (c.at > 1) {
            EXPECT_EQ("M", readAt(big, 0, 1));
            EXPECT_EQ(std::string(1, '\0'), readAt(big, c.at - 1, 1));
        }
    }
    // Before the start, or past the end (a hole nobody sent, up to a tebibyte): refused, the
    // file as it was.
    for (const char* offset : {"-5", "23", "1099511627776"}) {
        // The last case above stored from offset 0 and left a file of 22 bytes. That makes 23 the
        // smallest offset past its end.
        SCOPED_TRACE(offset);
        const CurlReply r =
            upload("/upload", part, "big.bin", {"-H", std::string("Offset: ") + offset});
        EXPECT_EQ("FAILED: Bad Offset in File", r.body);
        EXPECT_EQ(static_cast<Poco::Int64>(bytes.size()), fileSize(big));
    }
    // A resume whose file is gone starts nothing; a whole file (offset 0) is stored anew.
    EXPECT_EQ("FAILED: Bad Offset in File",
              upload("/upload", part, "gone.bin", {"-H", "Offset: 10"}).body);
    EXPECT_FALSE(Poco::File(inbox + "/gone.bin").exists());
    EXPECT_EQ("OK", upload("/upload", part, "new.bin", {"-H", "Offset: 0"}).body);
    EXPECT_EQ(bytes, readFile(inbox + "/new.bin"));
}

// A name in the query is decoded once and then taken exactly or refused. It is not reduced to its
// last component as a part's own name is, so "a%2Fb.txt" fails and does not become "b.txt". An
// empty value counts as no name, and the part's own is used.
TEST_F(UploadTest, AFileNameInTheQueryIsTheStoredNameWhateverThePartSays)
{
    // The part's header cannot carry a quote or a trailing blank as sent (the reader drops
    // the one and trims the other): the query's name is stored as it stands.
    struct Case {
        const char* query;     // "filename" as the URL carries it
        const char* partName;  // the part's own file name
        const char* stored;    // "": refused
    };
    const std::vector<Case> cases = {
        {"say%20%22hi%22.txt", "say hi.txt", "say \"hi\".txt"},
        {"trail.txt%20", "trail.txt", "trail.txt "},
        {"100%25%2Bplus.txt", "x.txt", "100%+plus.txt"},
        {"", "fromPart.txt", "fromPart.txt"},
        {"a%2Fb.txt", "x.txt", ""},
        {"..", "x.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string before = readFile(part);
        const CurlReply r = upload(std::string("/upload?filename=") + c.query, part, c.partName);
        EXPECT_EQ(200, r.status);
        if (*c.stored) {
            EXPECT_EQ("OK", r.body);
            EXPECT_EQ(before, readFile(inbox + "/" + c.stored));
        } else {
            EXPECT_EQ("FAILED: Error Uploading File", r.body);
        }
    }
    EXPECT_EQ(
        (std::vector<std::string>{"100%+plus.txt", "fromPart.txt", "say \"hi\".txt", "trail.txt "}),
        names(inbox));
}

// Shows the whole life of an archive: stored as a plain file with "expandzip=0", otherwise
// expanded into the same folder and then removed. The entry "sub/b.txt" comes without a folder
// entry for "sub", so the expansion has to create that folder itself.
TEST_F(UploadTest, ZipArchiveIsExpandedBesideItselfAndDeletedUnlessTurnedOff)
{
    const std::string zip = root.file("photos.zip");
    makeZip(zip, {"a.txt=alpha", "sub/b.txt=beta", "empty/"});

    EXPECT_EQ("OK", upload("/upload?expandzip=0", zip).body);
    EXPECT_EQ((std::vector<std::string>{"photos.zip"}), names(inbox));
    // Frees the name. Otherwise the next upload would be refused because the file exists.
    Poco::File(inbox + "/photos.zip").remove();

    EXPECT_EQ("OK", upload("/upload", zip).body);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "empty", "sub"}), names(inbox));
    EXPECT_EQ("alpha", readFile(inbox + "/a.txt"));
    EXPECT_EQ("beta", readFile(inbox + "/sub/b.txt"));
}

TEST_F(UploadTest, ZipEntriesClimbingOutAreSkippedAndNothingIsWrittenOutside)
{
    const std::string outside = root.file("outside");
    Poco::File(outside).createDirectories();
    // A link inside the inbox that leads out of it. The entry "link/through.txt" has no ".." in
    // its name, so checking names alone would let it be written into the outside folder.
    ASSERT_EQ(0, ::symlink(outside.c_str(), (inbox + "/link").c_str()));
    const std::string zip = root.file("slip.zip");
    // The names leave the folder in different ways: by "..", by an absolute path, by
    // "ok/../../up.txt" which comes to "../up.txt", by a backslash, and through the link.
    // "kept.txt" comes last to show that skipping an entry does not end the expansion.
    makeZip(zip, {"../escaped.txt=x", "/tmp/absolute-upload-test.txt=x", "ok/../../up.txt=x",
                  "..\\back.txt=x", "link/through.txt=x", "kept.txt=fine"});
    // What could be written is, but the archive stays and the answer says it failed.
    EXPECT_EQ("FAILED: Error Expanding Zip", upload("/upload", zip).body);
    EXPECT_EQ((std::vector<std::string>{"kept.txt", "link", "slip.zip"}), names(inbox));
    EXPECT_EQ("fine", readFile(inbox + "/kept.txt"));
    EXPECT_TRUE(names(outside).empty());
    // The folder above the inbox holds only what the test put there, so "escaped.txt", "up.txt"
    // and "back.txt" were not written beside it.
    EXPECT_EQ((std::vector<std::string>{"inbox", "outside", "part.bin", "slip.zip"}),
              names(root.path()));
    EXPECT_FALSE(Poco::File("/tmp/absolute-upload-test.txt").exists());
}

TEST_F(UploadTest, ArchiveNamingAMissingEntryIsExpandedUpToItKeptAndReported)
{
    const std::string zip = root.file("broken.zip");
    makeZip(zip, {"a.txt=1", "b.txt=2", "c.txt=3"});
    // The directory's second name no longer matches any local header.
    std::string bytes = readFile(zip);
    // A zip archive holds each name twice, first in the local header before the entry's data and
    // again in the central directory at the end. The second match is therefore the directory's
    // copy, and changing it alone makes the two disagree.
    const std::string::size_type local = bytes.find("b.txt");
    const std::string::size_type central = bytes.find("b.txt", local + 1);
    ASSERT_NE(std::string::npos, central);
    bytes[central + 4] = 'u';  // "b.txu": still between the others in the archive's order
    writeFile(zip, bytes);
    EXPECT_EQ("FAILED: Error Expanding Zip", upload("/upload", zip).body);
    // "c.txt" is intact but absent: the expansion stops at the entry it cannot find, whereas an
    // entry with a forbidden path is only skipped.
    EXPECT_EQ((std::vector<std::string>{"a.txt", "broken.zip"}), names(inbox));
}

/// Writes a zip archive whose entries "e0.bin", "e1.bin", ... hold the given numbers of zero
/// bytes, deflated (a few KiB for MiBs).
void makeZeroZip(const std::string& path, const std::vector<int>& sizes)
{
    // The entry name is passed as a plain string, so writestr uses the archive's deflate setting.
    // That is what shrinks long runs of zero bytes to almost nothing.
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i, n in enumerate(sys.argv[2:]):\n"
        "        z.writestr('e%d.bin' % i, bytes(int(n)))\n";
    std::vector<std::string> args = {"-c", script, path};
    for (int size : sizes) args.push_back(std::to_string(size));
    const ToolResult r = runTool("python3", args);
    ASSERT_EQ(0, r.exitCode) << r.err;
}

/// Sets "MaxGZipInflatedSize" while it lives.
class InflatedLimit {
public:
    // The setting belongs to the whole process, and the server runs in it, so the limit applies to
    // uploads made while this object lives.
    explicit InflatedLimit(int bytes)
    {
        Orvane::Settings()->getConfigEx()->setValue("MaxGZipInflatedSize", bytes);
    }
    ~InflatedLimit()
    {
        // Puts back the fixed value of 256 MiB, not the one found on construction. Without this,
        // later tests would expand archives under the small limit.
        Orvane::Settings()->getConfigEx()->setValue("MaxGZipInflatedSize", 256 << 20);
    }
};

// Adds up what an expansion left at the top of the folder. Archives are passed over by name and
// subfolders are not entered, which suits entries like "e0.bin" that have no path.
Poco::Int64 folderBytes(const std::string& folder)
{
    Poco::Int64 total = 0;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        if (it->isFile() && it.name().find(".zip") == std::string::npos) total += it->getSize();
    return total;
}

// The limit applies to the bytes written for the whole archive, not to a single entry. Reaching it
// exactly is allowed, and one byte more fails.
TEST_F(UploadTest, ZipBombStopsAtTheLimitAndIsReportedAsFailed)
{
    const int limit = 1 << 20;
    const InflatedLimit inflated(limit);
    // A small archive gets the configured limit, here 1 MiB. One of 2 MiB gets 40 MiB, twenty
    // times its own size, so the limit grows with large archives.
    EXPECT_EQ(Poco::UInt64(limit), Core::zipExpansionLimit(1000));
    EXPECT_EQ(Poco::UInt64(40) << 20, Core::zipExpansionLimit(Poco::UInt64(2) << 20));
    struct Case {
        const char* what;
        std::vector<int> sizes;
        const char* answer;
        std::vector<std::string> left;
    };
    // Two entries of 409600 bytes make 819200, below the limit of 1048576; a third would make
    // 1228800, so it is removed again. The last entry of one byte would still fit but is not
    // written, as the expansion has ended by then.
    const Case cases[] = {
        {"one entry of 32 MiB", {32 << 20}, "FAILED: Error Expanding Zip", {"bomb.zip"}},
        {"entries past the limit together",
         {400 << 10, 400 << 10, 400 << 10, 1},
         "FAILED: Error Expanding Zip",
         {"bomb.zip", "e0.bin", "e1.bin"}},
        {"entries up to the limit", {limit / 2, limit / 2}, "OK", {"e0.bin", "e1.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zip = root.file("bomb.zip");
        makeZeroZip(zip, c.sizes);
        // Keeps the case honest: the upload itself is small, so it is the expanded size that runs
        // into the limit.
        ASSERT_LT(Poco::File(zip).getSize(), 100u << 10);
        EXPECT_EQ(c.answer, upload("/upload", zip).body);
        EXPECT_EQ(c.left, names(inbox));
        EXPECT_LE(folderBytes(inbox), limit);
        for (const std::string& name : names(inbox)) Poco::File(inbox + "/" + name).remove();
    }
}

/// Files this process writes end at `bytes` while it lives: a write past it fails with EFBIG
/// instead of raising SIGXFSZ, as on a full disk.
class FileSizeLimit {
public:
    // Acts on the whole process, so it reaches the server's threads as well as the test's own
    // writes. Files a test needs must be written before one of these is created.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &_old);
        _handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = _old;
        // Only the soft limit is lowered. A process without privileges cannot raise its hard limit
        // again, so lowering that one would make the destructor's restore impossible.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit is lifted before the signal handler is put back. In the opposite order a write in
    // between could raise SIGXFSZ with its default action, which ends the process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &_old);
        ::signal(SIGXFSZ, _handler);
    }

private:
    rlimit _old{};
    sighandler_t _handler;
};

// Runs three uploads against the same limit: a plain file, an archive and a guest's file with kept
// parts. A failed write removes what it had begun in each of them, even the part that a mere cut
// connection would have left for a resume.
TEST_F(UploadTest, AFullDiskLeavesNoFileOfTheFailedUploadOrEntry)
{
    const std::string large = root.file("large.bin");
    writeFile(large, std::string(1 << 20, 'x'));
    const std::string zip = root.file("full.zip");
    // The first entry of 1000 bytes fits under the limit of 262144 and the second of 1048576 does
    // not, so the expansion fails part way.
    makeZeroZip(zip, {1000, 1 << 20});
    Decision guest;
    guest.folder = inbox;
    guest.owner = "guest 7";
    CurlReply file, archive, kept;
    {
        // The inner block ends the limit before the checks, so only the uploads run under it.
        const FileSizeLimit full(256 << 10);
        file = upload("/upload", large);
        archive = upload("/upload", zip);
        decide.set(guest);
        kept = upload("/upload", large, "kept.bin");
    }
    EXPECT_EQ("FAILED: Error Uploading File", file.body);
    EXPECT_EQ("FAILED: Error Expanding Zip", archive.body);
    EXPECT_EQ("FAILED: Writing to File", kept.body);
    // The entry that fitted stays, the one cut short is gone, the archive is kept for another
    // try; of a guest's upload not even its hidden part is left.
    EXPECT_EQ((std::vector<std::string>{"e0.bin", "full.zip"}), names(inbox));
}

// The check for an existing name comes before the expansion. If it did not, "inner.txt" would
// appear, or the archive stored earlier would be deleted as if it had just been expanded.
TEST_F(UploadTest, ExistingArchiveIsNeitherExpandedNorDeleted)
{
    const std::string zip = root.file("keep.zip");
    makeZip(zip, {"inner.txt=x"});
    ASSERT_EQ("OK", upload("/upload?expandzip=0", zip).body);
    EXPECT_EQ("FAILED: File already Exists", upload("/upload", zip).body);
    EXPECT_EQ((std::vector<std::string>{"keep.zip"}), names(inbox));
}

TEST_F(UploadTest, ParallelUploadsOfOneNameNeverShareTheFile)
{
    const std::string first = root.file("first.bin"), second = root.file("second.bin");
    // 4 MiB apiece, so that writing takes long enough for the two uploads to overlap.
    writeFile(first, std::string(4 << 20, 'a'));
    writeFile(second, std::string(4 << 20, 'b'));
    Decision both;
    both.folder = inbox;
    both.holdUntil = 2;  // both requests have their answer only once both have asked
    decide.set(both);
    CurlReply one, two;
    std::thread a([&] { one = upload("/upload", first, "same.bin"); });
    std::thread b([&] { two = upload("/upload", second, "same.bin"); });
    a.join();
    b.join();
    std::vector<std::string> bodies = {one.body, two.body};
    // Either upload may win, so the answers are compared in sorted order, where "FAILED" comes
    // before "OK".
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ((std::vector<std::string>{"FAILED: File already Exists", "OK"}), bodies);
    const std::string stored = readFile(inbox + "/same.bin");
    // The stored file must equal one source completely. A mixture of "a" and "b" bytes would mean
    // that both requests had written to it.
    EXPECT_TRUE(stored == readFile(first) || stored == readFile(second));
}

// The decision is asked for before the form is read, so "START_UPLOAD" has gone out when the form
// turns out to lack its closing boundary. The request then fails as a whole and no "FINISH_UPLOAD"
// is sent.
TEST_F(UploadTest, MalformedFormAnswers400WithoutFinish)
{
    const CurlReply r =
        curl(server.url("/upload"),
             {"-H", "Content-Type: multipart/form-data; boundary=XYZ", "--data-binary",
              "--XYZ\r\nContent-Disposition: form-data; "
              "name=\"f\"; filename=\"x\"\r\n\r\nunfinished"});
    EXPECT_EQ(400, r.status);
    EXPECT_EQ((std::vector<std::string>{"START_UPLOAD"}), zuzevorizo.operations());
    EXPECT_TRUE(names(inbox).empty());
}

TEST_F(UploadTest, AChunkedFormCutBeforeItsLastChunkAnswers400WithoutFinish)
{
    const std::string form = "--XYZ\r\nContent-Disposition: form-data; name=\"f\"; "
                             "filename=\"cut.bin\"\r\n\r\n" +
                             std::string(3000, 'c') + "\r\n--XYZ--\r\n";
    // Chunk sizes are hexadecimal: 7d0 is 2000, matching the bytes that follow, so this chunk is
    // complete.
    const std::string first = "7d0\r\n" + form.substr(0, 2000) + "\r\n";
    // The first case announces 400, that is 1024 bytes, and sends 500. The second sends only
    // complete chunks but never the zero-size one that ends a body, so the cut shows only in the
    // absence of that chunk.
    const struct {
        const char* what;
        std::string sent;
    } cases[] = {
        {"inside a chunk", first + "400\r\n" + form.substr(2000, 500)},
        {"at a chunk boundary", first},
    };
    // Leaves "host:port", which serves both as the socket address and as the Host header.
    const std::string address = server.url("").substr(std::string("http://").size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Poco::Net::StreamSocket socket{Poco::Net::SocketAddress(address)};
        sendAll(socket, "POST /upload HTTP/1.1\r\nHost: " + address +
                            "\r\nContent-Type: multipart/form-data; boundary=XYZ\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n" +
                            c.sent);
        // Closes only the sending direction. The server sees the end of the data while the answer
        // can still be read.
        socket.shutdownSend();
        const std::string answer = readAll(socket, 10000);
        EXPECT_EQ(400, statusOf(answer)) << answer;
    }
    // One question for each of the two cases and no "FINISH_UPLOAD" for either.
    EXPECT_EQ((std::vector<std::string>{"START_UPLOAD", "START_UPLOAD"}), zuzevorizo.operations());
}

// A folder that takes one file after another is swept of what killed writers left at its first
// upload, and again only once a minute has passed.
TEST(UploadSweepTest, LeftoversGoAtTheFirstUploadIntoAFolderThenOnceAMinute)
{
    Util::ManualClock clock;
    TempDir dir;
    // Leaves a file dated 120 seconds before the manual clock's time. Its age must be set by hand,
    // since a file written just now would look like one whose writer is still at work.
    const auto leave = [&clock](const std::string& path) {
        writeFile(path, "half written when the program was killed");
        const time_t when = clock.now().epochTime() - 120;
        const struct timeval times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(0, ::utimes(path.c_str(), times));
    };
    // Stores one file by calling the part handler directly, without a server. The -1 stands for a
    // request that gave no offset.
    const auto store = [&dir](const std::string& name) {
        Core::MyPartHandler handler(dir.path(), 1, -1);
        Poco::Net::MessageHeader header;
        header.set("Content-Disposition", "form-data; name=\"file\"; filename=\"" + name + "\"");
        std::istringstream body("content of " + name);
        handler.handlePart(header, body);
        EXPECT_FALSE(handler.notStored()) << name;
    };
    const std::string first = dir.file(std::string(Util::TEMPORARY_FILE_PREFIX) + "first");
    const std::string second = dir.file(std::string(Util::TEMPORARY_FILE_PREFIX) + "second");
    leave(first);
    store("a.txt");
    EXPECT_FALSE(Poco::File(first).exists());
    leave(second);
    store("b.txt");
    // This leftover is as old as the first one was, so it is spared because the folder was swept a
    // moment ago and not because of its age.
    EXPECT_TRUE(Poco::File(second).exists());
    // One second more than the minute between two sweeps.
    clock.advanceSeconds(61);
    store("c.txt");
    EXPECT_FALSE(Poco::File(second).exists());
    EXPECT_EQ("content of c.txt", readFile(dir.file("c.txt")));
}

/// One request's part for an uploader whose parts are kept apart (a share's guest).
struct KeptStep {
    const char* name;
    std::string owner;
    Poco::Int64 offset;
    std::string content;
    bool whole;                // the form reached its closing boundary
    const char* error;         // the answer's failure text, "" for none
    const char* file;          // the file of the name afterwards, "-" for none
    Poco::Int64 room = -1;     // the room the request has ("full" its refusal), -1 for none
    bool hiddenNames = false;  // hidden names may be taken (the owner's uploads)
};

/// Runs the steps in order against one folder, one request each.
void runKeptSteps(const std::string& folder, const std::vector<KeptStep>& steps)
{
    for (const KeptStep& step : steps) {
        SCOPED_TRACE(std::string(step.name) + " at " + std::to_string(step.offset) + " by " +
                     step.owner);
        // A new handler for each step, as for a new request. What one step passes on to the next
        // is therefore only what lies in the folder.
        Core::UploadKeeping keeping;
        keeping.owner = step.owner;
        keeping.room = step.room;
        keeping.roomRefusal = "full";
        keeping.hiddenNames = step.hiddenNames;
        Core::MyPartHandler handler(folder, 1, step.offset, keeping);
        Poco::Net::MessageHeader header;
        header.set("Content-Disposition",
                   "form-data; name=\"file\"; filename=\"" + std::string(step.name) + "\"");
        std::istringstream body(step.content);
        handler.handlePart(header, body);
        // The commit gives a kept part its final name. A step that leaves it out stands for a cut
        // upload, and its bytes stay under the hidden name.
        if (step.whole) handler.commitKeptPart();
        EXPECT_EQ(step.error, handler.getErrorText());
        const std::string path = folder + "/" + step.name;
        if (std::string(step.file) == "-")
            EXPECT_FALSE(Poco::File(path).exists());
        else
            EXPECT_EQ(step.file, readFile(path));
    }
}

/// The names in the folder, hidden ones included, sorted.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    // Unfinished parts have hidden names and would appear here, so an exact list also proves that
    // none was left behind.
    Poco::File(folder).list(names);
    std::sort(names.begin(), names.end());
    return names;
}

// Parts belong to an uploader and a name together, and -1 means no offset was given while -2 is a
// bad one. No step may change a file that already has the name.
TEST(UploadKeptPartsTest, AnOffsetContinuesOnlyTheUploadersOwnUnfinishedPartUpToItsEnd)
{
    TempDir dir;
    writeFile(dir.file("owner.txt"), "the owner's");
    const char* exists = "FAILED: File already Exists";
    const char* badOffset = "FAILED: Bad Offset in File";
    // "first half" is 10 bytes, so guest 7 may go on at 10 but not at 11, and guest 8 has no part
    // of its own to go on with. Adding " sec" brings the end to 14, and "ond" completes the file
    // at 17 bytes. For "both.txt" guest 7 finishes first, so guest 8's complete part finds the
    // name taken.
    runKeptSteps(dir.path(),
                 {
                     // An existing file is never written, whatever the offset.
                     {"owner.txt", "guest 7", -1, "evil", true, exists, "the owner's"},
                     {"owner.txt", "guest 7", 0, "evil", true, exists, "the owner's"},
                     {"owner.txt", "guest 7", 5, "evil", true, exists, "the owner's"},
                     {"owner.txt", "guest 7", 1000000000, "evil", true, exists, "the owner's"},
                     // No part to continue.
                     {"new.txt", "guest 7", 1000000000, "x", true, badOffset, "-"},
                     {"new.txt", "guest 7", 1, "x", true, badOffset, "-"},
                     // Cut short: kept under a hidden name, not under its own.
                     {"new.txt", "guest 7", -1, "first half", false, "", "-"},
                     // Past the part's end, or another uploader's offset: refused.
                     {"new.txt", "guest 7", 11, "x", true, badOffset, "-"},
                     {"new.txt", "guest 8", 10, " second", true, badOffset, "-"},
                     {"new.txt", "guest 7", -2, "x", true, badOffset, "-"},
                     // At or before its end: continued, and whole only at the last byte.
                     {"new.txt", "guest 7", 10, " sec", false, "", "-"},
                     {"new.txt", "guest 7", 14, "ond", true, "", "first half second"},
                     {"new.txt", "guest 7", 0, "again", true, exists, "first half second"},
                     // Another uploader's whole part of the same name comes second: refused.
                     {"both.txt", "guest 8", -1, "eight", false, "", "-"},
                     {"both.txt", "guest 7", 0, "seven", true, "", "seven"},
                     {"both.txt", "guest 8", 5, "", true, exists, "seven"},
                     // Without an offset an uploader begins its part anew.
                     {"anew.txt", "guest 7", -1, "old start", false, "", "-"},
                     {"anew.txt", "guest 7", -1, "new", true, "", "new"},
                     // Names the share pages hide are not taken.
                     {".bashrc", "guest 7", -1, "x", true, "FAILED: Error Uploading File", "-"},
                 });
    EXPECT_EQ((std::vector<std::string>{"anew.txt", "both.txt", "new.txt", "owner.txt"}),
              namesIn(dir.path()));
}

TEST(UploadKeptPartsTest, TheOwnerMayTakeHiddenNamesButNoOneThatOfAnUnfinishedPart)
{
    TempDir dir;
    const char* refused = "FAILED: Error Uploading File";
    // hiddenNames opens ".profile" to the owner, but a name with the beginning used for unfinished
    // parts is refused with or without it. Otherwise an upload could pass for someone's kept part.
    runKeptSteps(dir.path(),
                 {
                     {".profile", "owner", -1, "mine", true, "", "mine", -1, true},
                     {".orvane-part-0a1b", "owner", -1, "x", true, refused, "-", -1, true},
                     {".orvane-part-0a1b", "guest 7", -1, "x", true, refused, "-"},
                 });
    EXPECT_EQ((std::vector<std::string>{".profile"}), namesIn(dir.path()));
}

// The room is shared by the parts of one request. The part that goes past it is removed
// completely, while those that fitted before it keep their place.
TEST(UploadKeptPartsTest, APartStopsAtTheRoomLeftIsRemovedAndAnswersTheRefusal)
{
    TempDir dir;
    Core::UploadKeeping keeping;
    keeping.owner = "guest 7";
    keeping.room = 10;
    keeping.roomRefusal = "<html>Size Limit Exceeded</html>";
    const auto part =
        [](Core::MyPartHandler& handler, const std::string& name, const std::string& content) {
        Poco::Net::MessageHeader header;
        header.set("Content-Disposition", "form-data; name=\"f\"; filename=\"" + name + "\"");
        std::istringstream body(content);
        handler.handlePart(header, body);
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::size_t>> parts;  // name and length, one request
        bool refused;
        bool stored;
    };
    // With a room of 10, "a.bin" takes 6 and leaves 4, so the 6 bytes of "b.bin" do not fit. That
    // request is refused and yet has stored something, which is why the two flags are separate.
    const std::vector<Case> cases = {
        {"one byte past the room", {{"big.bin", 11}}, true, false},
        {"two parts sharing the room, the second past it",
         {{"a.bin", 6}, {"b.bin", 6}},
         true,
         true},
        {"exactly the room", {{"c.bin", 10}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again with the full room of 10. The handler works with the number it is
        // given and does not measure the folder, so "c.bin" fits although "a.bin" is still there.
        Core::MyPartHandler handler(dir.path(), 1, -1, keeping);
        for (const auto& p : c.parts) part(handler, p.first, std::string(p.second, p.first[0]));
        // Called after a refusal too, because "a.bin" still has to receive its final name.
        handler.commitKeptPart();
        EXPECT_EQ(c.refused ? keeping.roomRefusal : std::string(), handler.getErrorText());
        EXPECT_EQ(c.stored, !handler.notStored());
    }
    EXPECT_EQ((std::vector<std::string>{"a.bin", "c.bin"}), namesIn(dir.path()));
    EXPECT_EQ(std::string(6, 'a'), readFile(dir.file("a.bin")));
}

TEST(UploadKeptPartsTest, APartThereAlreadyCountsOnlyWhatItGrowsAgainstTheRoom)
{
    // The room was measured with the uploader's parts in the folder counted.
    TempDir dir;
    // "a.bin" grows from 6 to 10 bytes, exactly the room of 4. "b.bin" would grow by 5 and is
    // removed, so the later offset 6 finds no part to continue. "c.bin" goes from 6 bytes to 2 and
    // therefore fits even with a room of 0.
    runKeptSteps(dir.path(),
                 {
                     {"a.bin", "guest 7", -1, "123456", false, "", "-", 10},
                     {"a.bin", "guest 7", 6, "7890", true, "", "1234567890", 4},
                     {"b.bin", "guest 7", -1, "123456", false, "", "-", 10},
                     // One byte more than the room: the part goes, with what it held.
                     {"b.bin", "guest 7", 6, "78901", true, "full", "-", 4},
                     {"b.bin", "guest 7", 6, "7", true, "FAILED: Bad Offset in File", "-"},
                     // Begun anew, shorter: it gives room back.
                     {"c.bin", "guest 7", -1, "123456", false, "", "-", 10},
                     {"c.bin", "guest 7", -1, "12", true, "", "12", 0},
                 });
    EXPECT_EQ((std::vector<std::string>{"a.bin", "c.bin"}), namesIn(dir.path()));
}

// The whole text must be a number: blanks, hexadecimal and separators are refused, as is an empty
// text or a lone sign. Both ends of the signed 64-bit range are read, and one step beyond the
// upper end is not.
TEST(UploadOffsetTest, OnlyDecimalSigned64BitValuesAreRead)
{
    struct Case {
        const char* text;
        bool ok;
        Poco::Int64 value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"-1", true, -1},
        {"+42", true, 42},
        {"9223372036854775807", true, 9223372036854775807LL},
        {"-9223372036854775808", true, std::numeric_limits<Poco::Int64>::min()},
        {"9223372036854775808", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x10", false, 0},
        {"1,000", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The 7 shows that a refused text leaves the caller's variable untouched, since no
        // accepted case yields 7.
        Poco::Int64 value = 7;
        EXPECT_EQ(c.ok, Core::parseUploadOffset(c.text, value));
        EXPECT_EQ(c.ok ? c.value : 7, value);
    }
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
