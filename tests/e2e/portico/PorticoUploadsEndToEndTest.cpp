// Guest uploads into shares in the running program, sent with curl as a browser's form would:
// what lands and is recorded, each refusal, the size limit, the lock-out of one address, and
// the page that leads back to the folder.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>

using namespace Orvane::Test;

namespace {

class PorticoUploadsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneServer::Options options;
        for (const char* file : {"portico.so", "manifest.xml", "resource.zip", "translations.zip"})
            options.programFiles[buildPath("ORVANE_PORTICO_DIR") + "/" + file] =
                std::string("plugins/portico/") + file;
        server.reset(new OrvaneServer(options));
        server->createAndLogIn("sharer", "secret-pass1", "sharer@example.com");
        const HttpReply guest = server->post(
            "/core/addguestuser", {{"guestusername", "upguest"}, {"guestpassword", "guest pw 4"}});
        guestID = xmlText(guest.body, "/users/user/userid");
        ASSERT_NE("", guestID) << guest.body;
    }
    static void TearDownTestSuite()
    {
        if (server) {
            EXPECT_EQ(0, server->stop());
        }
        server.reset();
    }

    /// A share of a new folder below the home folder with the guest's write mode; its id.
    static std::string share(const std::string& name, bool write, int sizeLimitKiB = 0,
                             const std::string& validity = "")
    {
        const std::string folder = server->home() + "/" + name;
        Poco::File(folder).createDirectories();
        const HttpReply added =
            server->post("/app/portico/addshare", {{"sharename", name},
                                                   {"sharelocation", folder},
                                                   {"sharesizelimit", std::to_string(sizeLimitKiB)},
                                                   {"validityperiod", validity}});
        const std::string id = xmlText(added.body, "/shares/share/shareid");
        EXPECT_NE("", id) << added.body;
        server->curl("/app/portico/addusertoshare?shareid=" + id + "&userid=" + guestID);
        server->curl("/app/portico/setuseraccessforshare?shareid=" + id + "&userid=" + guestID +
                     "&write=" + (write ? "1" : "0"));
        return id;
    }
    /// Uploads the file as the browser's form does, with the guest's credentials.
    static HttpReply upload(const std::string& shareName, const std::string& dirName,
                            const std::string& file, const std::string& credentials,
                            const std::string& from = "")
    {
        std::vector<std::string> args = {"-F", "file=@" + file};
        if (!credentials.empty()) args.insert(args.end(), {"-u", credentials});
        if (!from.empty()) args.insert(args.end(), {"--interface", from});
        return server->curl("/upload?appname=portico&sharename=" + encoded(shareName) +
                                "&dirname=" + encoded(dirName),
                            args, false);
    }
    static std::string encoded(const std::string& text)
    {
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        for (const unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }
    static std::string uploadRows(const std::string& path)
    {
        return runTool(
                   "sqlite3",
                   {server->dataRoot() + "/profiles/sharer/plugindata/portico/portico.db",
                    "select USERNAME, ISUPLOAD from HISTORY where SHARELOCATION='" + path + "';"})
            .out;
    }

    static std::unique_ptr<OrvaneServer> server;
    static std::string guestID;
    TempDir files;
};
std::unique_ptr<OrvaneServer> PorticoUploadsEndToEnd::server;
std::string PorticoUploadsEndToEnd::guestID;

const char kGuest[] = "upguest:guest pw 4";

TEST_F(PorticoUploadsEndToEnd, AnAllowedUploadLandsAndIsRecorded)
{
    share("Drop", true);
    writeFile(files.file("report.txt"), "the report");
    const HttpReply sent = upload("Drop", "Drop/new/sub", files.file("report.txt"), kGuest);
    EXPECT_EQ(200, sent.status) << sent.body;
    EXPECT_NE(std::string::npos, sent.body.find("FILE UPLOAD: OK")) << sent.body;
    const std::string landed = server->home() + "/Drop/new/sub/report.txt";
    EXPECT_EQ("the report", readFile(landed));
    EXPECT_EQ("upguest|1\n", uploadRows(landed));

    // Two dots inside a name pass the plug-in's check; the system's path filter, which the web
    // server applies to every upload folder, refuses them.
    const HttpReply dots = upload("Drop", "Drop/a..b", files.file("report.txt"), kGuest);
    EXPECT_EQ("BAD UPLOAD PATH", dots.body);
    EXPECT_FALSE(Poco::File(server->home() + "/Drop/a..b/report.txt").exists());
}

TEST_F(PorticoUploadsEndToEnd, EachRefusalShowsItsTextAndStoresNothing)
{
    share("ReadOnly", false);
    share("Late", true, 0, "2001-01-01 00:00:00");
    share("Tight", true, 1);
    writeFile(server->home() + "/Tight/k.bin", std::string(1025, 'k'));
    share("Open", true);
    Poco::File(server->home() + "/Outside").createDirectories();
    Poco::File(server->home() + "/Outside")
        .linkTo(server->home() + "/Open/out", Poco::File::LINK_SYMBOLIC);
    writeFile(files.file("x.txt"), "x");
    struct Case {
        const char* share;
        std::string dir;
        const char* text;
        std::string notThere;
    };
    const std::string home = server->home();
    const std::vector<Case> cases = {
        {"Nope", "Nope", "Invalid Share Name", home + "/Nope/x.txt"},
        {"Late", "Late", "Folder Share Time Period Expired!", home + "/Late/x.txt"},
        {"ReadOnly", "ReadOnly", "No upload access for the user", home + "/ReadOnly/x.txt"},
        {"Tight", "Tight", "Unable to upload file(s). Size Limit Exceeded", home + "/Tight/x.txt"},
        {"Open", "Open/../x", "Bad Params", home + "/x/x.txt"},
        {"Open", "Open/out", "Bad Params", home + "/Outside/x.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const HttpReply sent = upload(c.share, c.dir, files.file("x.txt"), kGuest);
        EXPECT_NE(std::string::npos, sent.body.find(c.text)) << sent.body;
        EXPECT_FALSE(Poco::File(c.notThere).exists());
        EXPECT_EQ("", uploadRows(c.notThere));
    }
    // The size limit: a folder of exactly its size still takes an upload, one byte more not.
    share("Exact", true, 1);
    writeFile(server->home() + "/Exact/k.bin", std::string(1024, 'k'));
    writeFile(files.file("one.bin"), "1");
    EXPECT_NE(std::string::npos,
              upload("Exact", "Exact", files.file("one.bin"), kGuest).body.find("FILE UPLOAD: OK"));
    EXPECT_NE(
        std::string::npos,
        upload("Exact", "Exact", files.file("one.bin"), kGuest).body.find("Size Limit Exceeded"));
}

TEST_F(PorticoUploadsEndToEnd, TheWayBackIsAnEscapedAddressOfTheFolder)
{
    share("Back", true);
    writeFile(files.file("y.txt"), "y");
    const HttpReply sent = upload("Back", "Back/it's \"<q>", files.file("y.txt"), kGuest);
    ASSERT_NE(std::string::npos, sent.body.find("FILE UPLOAD: OK")) << sent.body;
    EXPECT_NE(std::string::npos, sent.body.find("window.location=\"../../../app/portico/share/Back/"
                                                "it%27s%20%22%3Cq%3E\";"))
        << sent.body;
    TempDir dir;
    writeFile(dir.file("page.html"), sent.body);
    const ToolResult tidy = runTool("tidy", {"-q", "-e", "-utf8", dir.file("page.html")});
    EXPECT_EQ(std::string::npos, tidy.err.find("Error:")) << tidy.err;
    // The address leads to the folder's share page.
    const HttpReply page =
        server->curl("/app/portico/share/Back/it%27s%20%22%3Cq%3E/", {"-u", kGuest}, false);
    EXPECT_EQ(200, page.status);
    EXPECT_NE(std::string::npos, page.body.find("y.txt")) << page.body;
}

TEST_F(PorticoUploadsEndToEnd, WrongCredentialsLockUploadsFromThatAddressOnly)
{
    share("Guarded", true);
    writeFile(files.file("z.txt"), "z");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(401, upload("Guarded", "Guarded", files.file("z.txt"), "upguest:wrong").status);
    }
    const HttpReply locked = upload("Guarded", "Guarded", files.file("z.txt"), kGuest);
    EXPECT_NE(std::string::npos, locked.body.find("Too many Bad Login Attempts")) << locked.body;
    EXPECT_FALSE(Poco::File(server->home() + "/Guarded/z.txt").exists());
    const HttpReply other = upload("Guarded", "Guarded", files.file("z.txt"), kGuest, "127.0.0.2");
    EXPECT_NE(std::string::npos, other.body.find("FILE UPLOAD: OK")) << other.body;
    EXPECT_TRUE(Poco::File(server->home() + "/Guarded/z.txt").exists());
}

}  // namespace
