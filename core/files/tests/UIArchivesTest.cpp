/*
 * Asks a local server for members of zip archives built on the spot, and checks the bytes, the
 * gzip handling and the headers of the answers. The fixture's tests share one UIArchiveSet, whose
 * opens() count shows whether a request opened an archive or used one already open. makeArchive
 * builds or replaces an archive in the shared folder, and curl() leaves its answer in "body" and
 * "headers" there. The last two tests stand apart from the fixture: one goes through
 * Core::serveUI, the other only asks a set for paths.
 */
#include "UIArchiveSet.h"
#include "files/UIArchives.h"

#include "TestServer.h"

#include "orvane/context/FolderUtil.h"
#include "support/TestSupport.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Path.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace Orvane {
namespace Test {
namespace {

/// Makes `folder`/`name`.zip from the files given (name, bytes); names ending in ".gz" are
/// stored as gzip made by the gzip tool from the bytes.
void makeArchive(const std::string& folder, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& files)
{
    TempDir work;
    std::vector<std::string> members;
    for (const auto& file : files) {
        std::string member = file.first;
        // A member such as "js/main.js.gz" needs its folder before it can be written.
        Poco::File(Poco::Path(work.file(member)).parent()).createDirectories();
        if (member.size() > 3 && member.compare(member.size() - 3, 3, ".gz") == 0) {
            const std::string plain = work.file(member.substr(0, member.size() - 3));
            writeFile(plain, file.second);
            // gzip replaces the plain file by one with ".gz" added, which is the member wanted.
            // "-n" leaves out name and time, so equal input gives equal bytes, on which gzipped()
            // relies.
            ASSERT_EQ(0, runTool("gzip", {"-n", "-9", plain}).exitCode);
        } else {
            writeFile(work.file(member), file.second);
        }
        members.push_back(member);
    }
    // zip stores the paths as given, so it runs inside the work folder.
    std::vector<std::string> args = {"-c",
                                     "import os, subprocess, sys\n"
                                     "os.chdir(sys.argv[1])\n"
                                     "sys.exit(subprocess.call(['zip', '-q', '-X', sys.argv[2]] + "
                                     "sys.argv[3:]))",
                                     work.path(), folder + "/" + name + ".zip.new"};
    // The members follow the work folder and the archive's path, so they are sys.argv[3:] in the
    // script.
    args.insert(args.end(), members.begin(), members.end());
    ToolResult zipped = runTool("python3", args);
    ASSERT_EQ(0, zipped.exitCode) << zipped.err;
    // The rename swaps the finished archive in at one step, so the server cannot meet a
    // half-written one. Writing straight to an existing zip would also add to it instead of
    // starting anew.
    Poco::File(folder + "/" + name + ".zip.new").renameTo(folder + "/" + name + ".zip");
}

// Uses the same tool and options as makeArchive, so the result equals the stored member byte for
// byte.
std::string gzipped(const std::string& folder, const std::string& bytes)
{
    writeFile(folder + "/gz-in", bytes);
    // "-f" lets a second call overwrite the "gz-in.gz" of the first.
    runTool("gzip", {"-n", "-9", "-f", folder + "/gz-in"});
    return readFile(folder + "/gz-in.gz");
}

const std::string INDEX = "<html><body>core</body></html>";
const std::string MAIN = "function main() { return 'core main'; }\n";
const std::string CACHED = "var cached = true;\n";
// Not a real picture: the tests only compare its bytes.
const std::string LOGO = "\x89PNG picture bytes";
const std::string STYLE = "body { color: black; }\n";
// Differs from MAIN, though both are stored under the same member name, so an answer from the
// wrong archive shows.
const std::string OTHER_MAIN = "function main() { return 'the other plug-in'; }\n";

class UIArchivesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempDir;
        // Members stored with ".gz" are asked for without it: "js/main.js.gz" answers to
        // "/ui/core/js/main.js".
        makeArchive(folder->path(), "core",
                    {{"index.html", INDEX},
                     {"js/main.js.gz", MAIN},
                     {"app.cache.js.gz", CACHED},
                     {"logo.png", LOGO},
                     {"pic.png.gz", LOGO},
                     {"a/b.js", MAIN},
                     {"style.cache.css", STYLE}});
        makeArchive(folder->path(), "other", {{"js/main.js.gz", OTHER_MAIN}});
        // No plug-in is started: archives are found below the program folder.
        archives = new Core::UIArchiveSet([](const std::string&) { return std::string(); },
                                          folder->path());
        server = new TestServer(
            [](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
            Core::serveUIFrom(*archives, request, response);
        });
    }
    static void TearDownTestSuite()
    {
        // The reverse of the order of making: running requests use the archive set, and the set
        // reads files in the folder.
        delete server;
        delete archives;
        delete folder;
    }

    CurlHeaders curl(const std::string& target, const std::vector<std::string>& args = {})
    {
        Poco::File body(folder->file("body"));
        if (body.exists()) body.remove();
        std::vector<std::string> all = {"-s", "-o", folder->file("body"), "-D",
                                        folder->file("headers")};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(server->url(target));
        ToolResult result = runTool("curl", all);
        EXPECT_EQ(0, result.exitCode) << result.err;
        return parseCurlHeaders(readFile(folder->file("headers")));
    }
    std::string body() { return readFile(folder->file("body")); }

    static TempDir* folder;
    static Core::UIArchiveSet* archives;
    static TestServer* server;
};

TempDir* UIArchivesTest::folder = nullptr;
Core::UIArchiveSet* UIArchivesTest::archives = nullptr;
TestServer* UIArchivesTest::server = nullptr;

/// True when the header is one week after now (within a minute).
bool expiresInAWeek(const std::string& value)
{
    // A missing header arrives here as "", so it counts as not expiring.
    if (value.empty()) return false;
    int zone = 0;
    Poco::DateTime expires =
        Poco::DateTimeParser::parse(Poco::DateTimeFormat::HTTP_FORMAT, value, zone);
    // Subtracting two timestamps gives microseconds, which Timespan takes as they are. A week is
    // 604800 seconds; the minute leaves room for the time since the answer was made.
    Poco::Timespan ahead = expires.timestamp() - Poco::Timestamp();
    return std::abs(ahead.totalSeconds() - 7 * 24 * 3600) < 60;
}

struct UICase {
    const char* target;
    bool compressed;  // curl --compressed: asks for gzip and inflates what it gets
    int status;
    // Null when the "not found" page is expected instead of a member.
    const std::string* body;
    // Whether the answer must say "Content-Encoding: gzip". That takes both a member stored as
    // gzip and a client that accepts it.
    bool gzipEncoded;
    bool expires;
};

TEST_F(UIArchivesTest, MembersWithAndWithoutGzip)
{
    // A member stored as gzip is inflated for a client that does not ask for gzip, and a plain one
    // is not compressed for a client that does. The query is no part of the member's name, and
    // "%2F" is read as a slash, so "a%2Fb.js" finds "a/b.js". Expires goes with the ".cache."
    // names and with logo.png, but not with pic.png, which is stored as gzip.
    const UICase cases[] = {
        {"/ui/core/index.html", false, 200, &INDEX, false, false},
        {"/ui/core/index.html", true, 200, &INDEX, false, false},
        {"/ui/core/index.html?lang=en", false, 200, &INDEX, false, false},
        {"/ui/core/js/main.js", true, 200, &MAIN, true, false},
        {"/ui/core/js/main.js", false, 200, &MAIN, false, false},
        {"/ui/core/app.cache.js", true, 200, &CACHED, true, true},
        {"/ui/core/app.cache.js", false, 200, &CACHED, false, true},
        {"/ui/core/style.cache.css", false, 200, &STYLE, false, true},
        {"/ui/core/logo.png", false, 200, &LOGO, false, true},
        {"/ui/core/pic.png", true, 200, &LOGO, true, false},
        {"/ui/core/pic.png", false, 200, &LOGO, false, false},
        {"/ui/core/a%2Fb.js", false, 200, &MAIN, false, false},
        {"/ui/other/js/main.js", true, 200, &OTHER_MAIN, true, false},
        {"/ui/core/missing.js", true, 404, nullptr, false, false},
        {"/ui/nothing/index.html", false, 404, nullptr, false, false},
    };
    for (const UICase& c : cases) {
        SCOPED_TRACE(std::string(c.target) + (c.compressed ? " compressed" : ""));
        std::vector<std::string> args;
        if (c.compressed) args.push_back("--compressed");
        CurlHeaders headers = curl(c.target, args);
        EXPECT_EQ(c.status, headers.status);
        if (c.body) {
            // The same bytes are expected with and without "--compressed", because curl has
            // inflated the body by now.
            EXPECT_EQ(*c.body, body());
        } else {
            EXPECT_NE(std::string::npos, body().find("PAGE NOT FOUND"));
        }
        EXPECT_EQ(c.gzipEncoded ? "gzip" : "", headers.get("content-encoding"));
        EXPECT_EQ(c.expires, expiresInAWeek(headers.get("expires")));
        EXPECT_FALSE(headers.has("cache-control"));
        // Members carry the strict content policy: no inline script, nothing from elsewhere.
        EXPECT_EQ(c.status == 200, headers.has("content-security-policy"));
        if (c.status == 200) {
            const std::string policy = headers.get("content-security-policy");
            EXPECT_NE(std::string::npos, policy.find("script-src 'self';")) << policy;
            EXPECT_EQ(std::string::npos, policy.find("unsafe")) << policy;
        }
    }
    // The type comes from the name asked for, not from the ".gz" it is stored under.
    CurlHeaders script = curl("/ui/core/js/main.js");
    EXPECT_EQ("text/javascript", script.get("content-type"));
}

TEST_F(UIArchivesTest, StoredGzipBytesGoOutUnchanged)
{
    // The header is written by hand because "--compressed" would make curl inflate the body, and
    // the stored bytes could not be compared.
    CurlHeaders headers = curl("/ui/core/js/main.js", {"-H", "Accept-Encoding: gzip, deflate"});
    EXPECT_EQ("gzip", headers.get("content-encoding"));
    EXPECT_EQ(gzipped(folder->path(), MAIN), body());
    EXPECT_EQ(std::to_string(body().size()), headers.get("content-length"));
}

TEST_F(UIArchivesTest, TargetsWithoutBothNamesTouchNoArchive)
{
    // The set is shared, so its count depends on the tests run before; only the difference means
    // something.
    const unsigned long before = archives->opens();
    // These lack the member's name or both names, and the last has no slash after "ui".
    for (const char* target : {"/ui/", "/ui/core", "/ui/core/", "/uiother"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(404, curl(target).status);
        EXPECT_EQ(0, runTool("xmllint", {"--noout", "--nonet", folder->file("body")}).exitCode);
    }
    EXPECT_EQ(before, archives->opens());
}

TEST_F(UIArchivesTest, ParallelClientsAlternatingTwoArchives)
{
    // Both archives are asked for once before the count is read, so opening them for the first
    // time is not counted below.
    curl("/ui/core/js/main.js");
    curl("/ui/other/js/main.js");
    const unsigned long before = archives->opens();
    // Atomic, as eight threads may add to it at once.
    std::atomic<int> wrong(0);
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop goes on changing it. The rest is by reference,
        // which holds because the threads are joined before the test ends.
        clients.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // At equal `i`, even and odd threads ask for different archives, and each thread
                // switches with every step, so both are wanted at the same time.
                const bool core = (i + t) % 2 == 0;
                // A new session for each request, since the server closes the connection after one
                // answer.
                Poco::Net::HTTPClientSession session("127.0.0.1", server->port());
                // No Accept-Encoding is sent, so the members come inflated and can be compared
                // with the plain text.
                Poco::Net::HTTPRequest request("GET", core ? "/ui/core/js/main.js"
                                                           : "/ui/other/js/main.js");
                session.sendRequest(request);
                Poco::Net::HTTPResponse response;
                std::string got;
                Poco::StreamCopier::copyToString(session.receiveResponse(response), got);
                if (got != (core ? MAIN : OTHER_MAIN)) ++wrong;
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(0, wrong.load());
    // 8 * 40 = 320 requests must be answered from the two archives already open. Opening them
    // again at each switch would show here.
    EXPECT_EQ(before, archives->opens());
}

TEST_F(UIArchivesTest, ChangedArchiveIsReopenedAndMissingOneRetried)
{
    // Asked for before the archive exists: the failure must not be remembered, or the next request
    // would fail too.
    EXPECT_EQ(404, curl("/ui/later/index.html").status);
    makeArchive(folder->path(), "later", {{"index.html", INDEX}});
    EXPECT_EQ(200, curl("/ui/later/index.html").status);
    EXPECT_EQ(INDEX, body());

    const unsigned long before = archives->opens();
    // Replaces the archive while the set may still have the old one open. The member's bytes
    // differ from INDEX, so an old answer would show.
    makeArchive(folder->path(), "later", {{"index.html", STYLE + STYLE}});
    EXPECT_EQ(200, curl("/ui/later/index.html").status);
    EXPECT_EQ(STYLE + STYLE, body());
    // Exactly one more: the change is noticed and the new file is opened once.
    EXPECT_EQ(before + 1, archives->opens());

    // An archive that has become unreadable gives 404, not the members of the one open before.
    writeFile(folder->file("later.zip"), "not a zip archive");
    EXPECT_EQ(404, curl("/ui/later/index.html").status);
}

TEST(ProcessArchives, WithoutAStartedPluginTheProgramFolderHoldsTheArchive)
{
    // The process id keeps runs at the same time apart, as this archive goes into the program's
    // own folder and not into a temporary one.
    const std::string name = "uitest" + std::to_string(::getpid());
    const std::string folder = Util::getExeDirectory();
    ASSERT_FALSE(folder.empty());
    makeArchive(folder, name, {{"index.html", INDEX}});
    TestServer server(
        [](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        // Takes no archive set, unlike serveUIFrom, so the test cannot name a folder and must put
        // the archive where serveUI looks.
        Core::serveUI(request, response);
    });
    Poco::Net::HTTPClientSession session("127.0.0.1", server.port());
    Poco::Net::HTTPRequest request("GET", "/ui/" + name + "/index.html");
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    // Removed before the checks, once the answer has been read in full, so a failed check does not
    // leave it in the program folder.
    Poco::File(folder + "/" + name + ".zip").remove();
    EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_OK, response.getStatus());
    EXPECT_EQ(INDEX, body);
}

TEST(UIArchivePath, FolderOfThePluginOrTheProgram)
{
    // The function stands in for the lookup of a started plug-in's folder, so the paths can be
    // checked with no plug-in and no archive present.
    Core::UIArchiveSet started([](const std::string& name) { return "/opt/plugins/" + name + "/"; },
                               "/usr/lib/orvane");
    EXPECT_EQ("/opt/plugins/music/music.zip", started.archivePath("music"));
    // An empty folder means that the plug-in is not started, and the program folder takes its
    // place. That one is given without a slash at its end, and the path must still have one before
    // "core.zip".
    Core::UIArchiveSet none([](const std::string&) { return std::string(); }, "/usr/lib/orvane");
    EXPECT_EQ("/usr/lib/orvane/core.zip", none.archivePath("core"));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
