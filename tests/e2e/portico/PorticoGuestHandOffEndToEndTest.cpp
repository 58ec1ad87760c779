// A logged-in guest's commands in the running program, decided by the real share plug-in:
// downloads, thumbnails and slide images inside the guest's shares are served, those outside
// are refused at once, the guest's listings stay inside the shares, and the explorer makes
// folders and takes uploads for the guest only where the share lets it write.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <memory>

using namespace Orvane::Test;

namespace {

// The suite shares one running server, one share and one guest, while each test gets a new fixture
// object, logs the guest in again and keeps its cookies apart. What a test changes on the server
// or on disk stays for the tests after it, so the tests that depend on the share's write mode set
// it themselves first.
class PorticoGuestHandOffEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneServer::Options options;
        options.addPortico();
        options.addExplorer();
        server.reset(new OrvaneServer(options));
        server->createAndLogIn("handing", "secret-pass1", "handing@example.com");

        shared = server->home() + "/Hand";
        Poco::File(shared).createDirectories();
        const ToolResult made =
            runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240",
                               "-frames:v", "1", shared + "/pic.jpg"});
        ASSERT_EQ(0, made.exitCode) << made.err;
        writeFile(shared + "/notes.txt", "shared notes");
        // A sibling whose name begins with the share's, and a picture in it.
        Poco::File(server->home() + "/Hand2").createDirectories();
        // "Hand2" holds files of the same names as "Hand", so a refusal there cannot come from a
        // missing file. Its path also begins with the characters of ".../Hand", so a check that
        // compared prefixes without the following slash would take ".../Hand2/pic.jpg" for a
        // shared file.
        Poco::File(shared + "/pic.jpg").copyTo(server->home() + "/Hand2/pic.jpg");
        writeFile(server->home() + "/Hand2/notes.txt", "not shared");

        const HttpReply added = server->post("/app/portico/addshare",
                                             {{"sharename", "Hand"}, {"sharelocation", shared}});
        shareID = xmlText(added.body, "/shares/share/shareid");
        ASSERT_NE("", shareID) << added.body;
        const HttpReply guest = server->post(
            "/core/addguestuser", {{"guestusername", "handguest"}, {"guestpassword", "hand pw 5"}});
        guestID = xmlText(guest.body, "/users/user/userid");
        ASSERT_NE("", guestID) << guest.body;
        // Both ids come from the replies above, so the share and the guest have to exist before
        // this call ties them together.
        server->curl("/app/portico/addusertoshare?shareid=" + shareID + "&userid=" + guestID);
    }
    static void TearDownTestSuite()
    {
        // The pointer is still empty if the server could not be constructed.
        if (server) {
            EXPECT_EQ(0, server->stop());
        }
        server.reset();
    }
    void SetUp() override
    {
        // The cookie jar is new for each test, so the login is repeated here. curl encodes the
        // spaces in the password.
        const HttpReply login = asGuest(
            "/core/loginguest",
            {"--data-urlencode", "userid=handguest", "--data-urlencode", "password=hand pw 5"});
        ASSERT_EQ("1", xmlText(login.body, "/commands/command/result")) << login.body;
    }

    /// A request in the guest's own browser (its own cookie jar).
    HttpReply asGuest(const std::string& target, std::vector<std::string> args = {})
    {
        // The same file is read with -b and written with -c, so the session cookie from the login
        // in SetUp goes out with the requests that follow it.
        args.insert(args.begin(), {"-b", jar.file("cookies"), "-c", jar.file("cookies")});
        return server->curl(target, args, false);
    }

    // Static, because googletest builds a new fixture object for each test and SetUpTestSuite runs
    // without one.
    static std::unique_ptr<OrvaneServer> server;
    static std::string shared, shareID, guestID;
    TempDir jar;
};
std::unique_ptr<OrvaneServer> PorticoGuestHandOffEndToEnd::server;
std::string PorticoGuestHandOffEndToEnd::shared;
std::string PorticoGuestHandOffEndToEnd::shareID;
std::string PorticoGuestHandOffEndToEnd::guestID;

TEST_F(PorticoGuestHandOffEndToEnd, TheGuestIsServedInsideItsSharesAndRefusedAtOnceOutside)
{
    const std::string sibling = server->home() + "/Hand2";
    struct Case {
        std::string target;
        bool served;
        const char* type;  // of a served answer
    };
    // The third address starts with the share's folder and a slash but leads to Hand2 through
    // "..", so comparing the path as written would not be enough to refuse it.
    const std::vector<Case> cases = {
        {"/core/downloadfile?filepath=" + shared + "/notes.txt&filename=notes.txt", true,
         "text/plain"},
        {"/core/downloadfile?filepath=" + sibling + "/notes.txt&filename=notes.txt", false, ""},
        {"/core/downloadfile?filepath=" + shared + "/../Hand2/notes.txt&filename=notes.txt", false,
         ""},
        {"/core/getfsthumbimage?name=" + shared + "/pic.jpg&width=64&height=64", true,
         "image/jpeg"},
        {"/core/getfsthumbimage?name=" + sibling + "/pic.jpg&width=64&height=64", false, ""},
        {"/core/getfsslideimage?name=" + shared + "/pic.jpg&width=200&height=150", true,
         "image/jpeg"},
        {"/core/getfsslideimage?name=" + sibling + "/pic.jpg&width=200&height=150", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Created inside the loop, so each request is timed by itself.
        const Poco::Timestamp start;
        const HttpReply answer = asGuest(c.target);
        // A refusal arrives with status 200 too; the message in its XML body is what tells it from
        // a served file.
        EXPECT_EQ(200, answer.status);
        if (c.served) {
            // Position 0 means that the header begins with the type, so "text/plain;
            // charset=utf-8" would pass as well.
            EXPECT_EQ(0u, answer.header("Content-Type").find(c.type)) << answer.body;
        } else {
            EXPECT_EQ("Bad Role", xmlText(answer.body, "/commands/command/message")) << answer.body;
            // resolution() is the number of ticks in a second, 1,000,000, so the limit is five
            // seconds.
            EXPECT_LT(start.elapsed(), 5 * Poco::Timestamp::resolution());
        }
    }
}

TEST_F(PorticoGuestHandOffEndToEnd, TheGuestsListingsStayInsideItsShares)
{
    const auto list = [this](const std::string& path) {
        return asGuest("/core/getfilelist", {"--data-urlencode", "path=" + path}).body;
    };
    const std::string roots = list("");
    EXPECT_EQ(0u, roots.find("<entries><meta><parentpath></parentpath></meta>")) << roots;
    EXPECT_NE(std::string::npos, roots.find("Hand")) << roots;
    const std::string inside = list(shared);
    EXPECT_NE(std::string::npos, inside.find("notes.txt")) << inside;
    // The whole body is compared, so an answer that held the failure element and some entries
    // besides would not pass.
    EXPECT_EQ("<filelistfail></filelistfail>", list(server->home() + "/Hand2"));
    EXPECT_EQ("<filelistfail></filelistfail>", list(shared + "/../Hand2"));

    const std::string shares = asGuest("/app/portico/getguestshares").body;
    EXPECT_EQ("Hand", xmlText(shares, "/shares/share/sharename")) << shares;
}

TEST_F(PorticoGuestHandOffEndToEnd, TheExplorerWritesForTheGuestOnlyWhereTheShareLetsIt)
{
    TempDir sources;
    writeFile(sources.file("guest.bin"), std::string(5000, 'g'));
    // Mode 0 comes first, so the share is left writable for the check outside it after the loop.
    // Each round has its own folder name: "made0" is created by the test itself further down, and
    // reusing it would spoil the second round's check that the explorer made the folder.
    for (const int write : {0, 1}) {
        SCOPED_TRACE("write mode " + std::to_string(write));
        server->curl("/app/portico/setuseraccessforshare?shareid=" + shareID +
                     "&userid=" + guestID + "&write=" + std::to_string(write));
        const std::string folder = "made" + std::to_string(write);
        const HttpReply made =
            asGuest("/app/explorer/createfolder",
                    {"--data-urlencode", "path=" + shared, "--data-urlencode", "name=" + folder});
        EXPECT_EQ(write == 1 ? "1" : "0", xmlText(made.body, "/commands/command/result"))
            << made.body;
        EXPECT_EQ(write == 1, Poco::File(shared + "/" + folder).exists());

        // The upload goes into a folder of the share that exists either way.
        Poco::File(shared + "/" + folder).createDirectories();
        const HttpReply uploaded = asGuest("/upload?appname=explorer&path=" + shared + "/" + folder,
                                           {"-F", "file=@" + sources.file("guest.bin")});
        // The status is 200 in both modes, so the file's presence on disk decides whether the
        // upload was taken.
        EXPECT_EQ(200, uploaded.status) << uploaded.body;
        EXPECT_EQ(write == 1, Poco::File(shared + "/" + folder + "/guest.bin").exists())
            << uploaded.body;
    }
    // Outside the share the explorer makes nothing, whatever the write mode.
    const HttpReply outside = asGuest(
        "/app/explorer/createfolder",
        {"--data-urlencode", "path=" + server->home() + "/Hand2", "--data-urlencode", "name=x"});
    // The share lets the guest write by now, so the refusal comes from the place and not from the
    // mode.
    EXPECT_EQ("0", xmlText(outside.body, "/commands/command/result")) << outside.body;
    EXPECT_FALSE(Poco::File(server->home() + "/Hand2/x").exists());
}

TEST_F(PorticoGuestHandOffEndToEnd, OnTheExplorersRoadAGuestWritesNoFileThereNorAHiddenName)
{
    // Writing is allowed here, so the refusals below cannot be put down to the share's write mode.
    server->curl("/app/portico/setuseraccessforshare?shareid=" + shareID + "&userid=" + guestID +
                 "&write=1");
    const std::string folder = shared + "/kept";
    Poco::File(folder).createDirectories();
    writeFile(folder + "/owner.txt", "the owner's file");
    TempDir sources;
    writeFile(sources.file("evil.txt"), "evil");
    struct Case {
        const char* name;
        const char* offset;  // "" for none
        const char* answer;
    };
    // The offsets try a resumed upload as a way to overwrite: "0" would start at the first byte,
    // and "4" would fall inside the owner's 16 bytes, just after "the ".
    const std::vector<Case> cases = {
        {"owner.txt", "", "FAILED: File already Exists"},
        {"owner.txt", "0", "FAILED: File already Exists"},
        {"owner.txt", "4", "FAILED: File already Exists"},
        {".hidden", "", "FAILED: Error Uploading File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + c.offset);
        // The filename part makes curl send the case's name in place of "evil.txt".
        std::vector<std::string> args = {"-F", "file=@" + sources.file("evil.txt") +
                                                   ";filename=" + c.name};
        // An empty text sends no Offset header at all, which is a different request from one with
        // offset 0.
        if (*c.offset) args.insert(args.end(), {"-H", std::string("Offset: ") + c.offset});
        const HttpReply sent = asGuest("/upload?appname=explorer&path=" + folder, args);
        EXPECT_EQ(200, sent.status);
        EXPECT_EQ(c.answer, sent.body);
    }
    EXPECT_EQ("the owner's file", readFile(folder + "/owner.txt"));
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    // The listing includes names that begin with a dot, so this also shows that neither ".hidden"
    // nor a partial upload was left behind.
    EXPECT_EQ(std::vector<std::string>{"owner.txt"}, names);
}

}  // namespace
