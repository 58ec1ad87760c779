// Guest uploads into shares in the running program, sent with curl as a browser's form would:
// what lands and is recorded, each refusal (of a large upload too, its reason reaching curl
// every time, with and without leave to send), the size limit and the cut uploads it counts, the
// lock-out of one address, and the page that leads back to the folder.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

using namespace Orvane::Test;

namespace {

const char kGuest[] = "upguest:guest pw 4";

class PorticoUploadsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneServer::Options options;
        options.addPortico();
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
                            const std::string& from = "", std::vector<std::string> args = {})
    {
        args.insert(args.end(), {"-F", "file=@" + file});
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
    /// The history rows of the path, read once the plug-in has handled what the web server
    /// posted it before: the upload's report comes after its answer, and the plug-in takes
    /// messages in order, so the owner's status request goes first.
    static std::string uploadRows(const std::string& path)
    {
        EXPECT_EQ(200, server->curl("/app/portico/getstatus").status);
        return runTool(
                   "sqlite3",
                   {server->dataRoot() + "/profiles/sharer/plugindata/portico/portico.db",
                    "select USERNAME, ISUPLOAD from HISTORY where SHARELOCATION='" + path + "';"})
            .out;
    }

    /// The names in the folder that do not begin with ".", sorted.
    static std::vector<std::string> entries(const std::string& folder)
    {
        std::vector<std::string> names;
        Poco::File(folder).list(names);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& name) { return name[0] == '.'; }),
                    names.end());
        std::sort(names.begin(), names.end());
        return names;
    }
    /// The sizes of the hidden entries of the folder (parts waiting for their rest).
    static std::vector<Poco::File::FileSize> hiddenSizes(const std::string& folder)
    {
        std::vector<std::string> names;
        Poco::File(folder).list(names);
        std::vector<Poco::File::FileSize> sizes;
        for (const std::string& name : names)
            if (name[0] == '.') sizes.push_back(Poco::File(folder + "/" + name).getSize());
        return sizes;
    }

    /// Sends an upload of `whole` as `name` whose connection ends after `sent` of its bytes,
    /// and waits for the server to be done with it.
    static void cutUpload(const std::string& shareName, const std::string& name,
                          const std::string& whole, std::size_t sent)
    {
        const std::string head = "--B\r\nContent-Disposition: form-data; name=\"file\"; "
                                 "filename=\"" +
                                 name + "\"\r\nContent-Type: text/plain\r\n\r\n";
        const std::string tail = "\r\n--B--\r\n";
        std::ostringstream credentials;
        Poco::Base64Encoder encoder(credentials);
        encoder << kGuest;
        encoder.close();
        const std::string request =
            "POST /upload?appname=portico&sharename=" + shareName + "&dirname=" + shareName +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + credentials.str() +
            "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
            std::to_string(head.size() + whole.size() + tail.size()) + "\r\n\r\n" + head +
            whole.substr(0, sent);
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", server->port()));
        socket.sendBytes(request.data(), static_cast<int>(request.size()));
        socket.shutdownSend();
        char drain[4096];
        socket.setReceiveTimeout(Poco::Timespan(30, 0));
        while (socket.receiveBytes(drain, sizeof drain) > 0) {
        }
    }

    static std::unique_ptr<OrvaneServer> server;
    static std::string guestID;
    TempDir files;
};
std::unique_ptr<OrvaneServer> PorticoUploadsEndToEnd::server;
std::string PorticoUploadsEndToEnd::guestID;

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

    // Two dots inside a name, or at its end, are a name like any other; a step up is not.
    for (const char* dir : {"Drop/a..b", "Drop/a.."}) {
        SCOPED_TRACE(dir);
        const HttpReply dots = upload("Drop", dir, files.file("report.txt"), kGuest);
        EXPECT_NE(std::string::npos, dots.body.find("FILE UPLOAD: OK")) << dots.body;
        EXPECT_EQ("the report", readFile(server->home() + "/" + dir + "/report.txt"));
    }
    const HttpReply page = server->curl("/app/portico/share/Drop/", {"-u", kGuest}, false);
    EXPECT_NE(std::string::npos, page.body.find("title=\"a..b\"")) << page.body;
    for (const char* dir : {"Drop/../x", "Drop/a/../../x"}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(
            std::string::npos,
            upload("Drop", dir, files.file("report.txt"), kGuest).body.find("FILE UPLOAD: OK"));
        EXPECT_FALSE(Poco::File(server->home() + "/x/report.txt").exists());
    }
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
    // The size limit: a folder one byte short of it takes one byte, and then nothing more.
    share("Exact", true, 1);
    writeFile(server->home() + "/Exact/k.bin", std::string(1023, 'k'));
    writeFile(files.file("one.bin"), "1");
    EXPECT_NE(std::string::npos,
              upload("Exact", "Exact", files.file("one.bin"), kGuest).body.find("FILE UPLOAD: OK"));
    writeFile(files.file("two.bin"), "2");
    EXPECT_NE(
        std::string::npos,
        upload("Exact", "Exact", files.file("two.bin"), kGuest).body.find("Size Limit Exceeded"));
    EXPECT_FALSE(Poco::File(server->home() + "/Exact/two.bin").exists());
}

TEST_F(PorticoUploadsEndToEnd, ALargeRefusedUploadShowsItsReasonEveryTimeWithOrWithoutLeaveToSend)
{
    // The refusal comes before the body is read; curl sends the file while it is answered,
    // or, asking for leave to send it, gets the refusal instead of the leave.
    share("Viewed", false);
    share("Full", true, 1);
    writeFile(server->home() + "/Full/k.bin", std::string(2048, 'k'));
    writeFile(files.file("two.bin"), std::string(2 << 20, '2'));
    writeFile(files.file("eight.bin"), std::string(8 << 20, '8'));
    const struct {
        const char* share;
        const char* text;
    } cases[] = {
        {"Viewed", "No upload access for the user"},
        {"Full", "Unable to upload file(s). Size Limit Exceeded"},
    };
    for (const auto& c : cases) {
        for (const char* file : {"two.bin", "eight.bin"}) {
            for (const char* expect : {"Expect: 100-continue", "Expect:"}) {
                SCOPED_TRACE(std::string(c.share) + " " + file + " " + expect);
                for (int i = 0; i < 5; ++i) {
                    const HttpReply sent = server->curlProcess(
                        "/upload?appname=portico&sharename=" + std::string(c.share) +
                            "&dirname=" + c.share,
                        {"-F", "file=@" + files.file(file), "-u", kGuest, "-H", expect}, false);
                    EXPECT_EQ(200, sent.status) << sent.error;
                    EXPECT_NE(std::string::npos, sent.body.find(c.text)) << sent.error;
                }
                EXPECT_FALSE(Poco::File(server->home() + "/" + c.share + "/" + file).exists());
            }
        }
    }
}

TEST_F(PorticoUploadsEndToEnd, AShareKeepsItsSizeLimitWhenTheOwnerRenamesIt)
{
    const std::string id = share("Edited", true, 1);
    const std::string folder = server->home() + "/Edited";
    writeFile(folder + "/full.bin", std::string(1024, 'f'));
    writeFile(files.file("late.txt"), "late");
    EXPECT_NE(std::string::npos, upload("Edited", "Edited", files.file("late.txt"), kGuest)
                                     .body.find("Size Limit Exceeded"));
    // Renamed as the Shares screen's edit form saves it: the fields it shows, and the two it
    // sent of its own before it left them to the stored share.
    for (const std::vector<std::pair<std::string, std::string>>& extra :
         {std::vector<std::pair<std::string, std::string>>{},
          std::vector<std::pair<std::string, std::string>>{{"allowpublicaccess", "0"},
                                                           {"thumbsize", "1"}}}) {
        SCOPED_TRACE(extra.empty() ? "the form's fields" : "with the two it sent before");
        const std::string name = extra.empty() ? "Renamed" : "Edited";
        std::vector<std::pair<std::string, std::string>> fields = {{"shareid", id},
                                                                   {"sharename", name},
                                                                   {"sharelocation", folder},
                                                                   {"viewmode", "LIST"},
                                                                   {"validityperiod", ""}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        const HttpReply saved = server->post("/app/portico/updateshare", fields);
        EXPECT_EQ(name, xmlText(saved.body, "/shares/share/sharename")) << saved.body;
        EXPECT_NE(
            std::string::npos,
            upload(name, name, files.file("late.txt"), kGuest).body.find("Size Limit Exceeded"));
        EXPECT_FALSE(Poco::File(folder + "/late.txt").exists());
    }
}

TEST_F(PorticoUploadsEndToEnd, AnUploadStopsAtTheShareSizeLimitAndLeavesNothing)
{
    share("Tiny", true, 1);
    writeFile(files.file("big.bin"), std::string(4 << 20, 'b'));
    const HttpReply sent = upload("Tiny", "Tiny", files.file("big.bin"), kGuest);
    EXPECT_EQ(200, sent.status);
    EXPECT_NE(std::string::npos, sent.body.find("Unable to upload file(s). Size Limit Exceeded"))
        << sent.body;
    EXPECT_EQ((std::vector<std::string>{}), entries(server->home() + "/Tiny"));
    EXPECT_EQ((std::vector<Poco::File::FileSize>{}), hiddenSizes(server->home() + "/Tiny"));
}

TEST_F(PorticoUploadsEndToEnd, AGuestOffsetNeverReplacesNorStretchesAFile)
{
    share("Offsets", true, 1024);
    const std::string folder = server->home() + "/Offsets";
    writeFile(folder + "/owner.txt", "the owner's file");
    writeFile(files.file("evil.txt"), "evil");
    struct Case {
        const char* name;
        const char* offset;  // "" for none
        const char* answer;
        const char* file;  // afterwards, "-" for none
    };
    const std::vector<Case> cases = {
        {"owner.txt", "", "FAILED: File already Exists", "the owner's file"},
        {"owner.txt", "0", "FAILED: File already Exists", "the owner's file"},
        {"owner.txt", "4", "FAILED: File already Exists", "the owner's file"},
        {"owner.txt", "1000000000", "FAILED: File already Exists", "the owner's file"},
        {"fresh.txt", "1000000000", "FAILED: Bad Offset in File", "-"},
        {"fresh.txt", "3", "FAILED: Bad Offset in File", "-"},
        {"fresh.txt", "0", "FILE UPLOAD: OK", "evil"},
        {"fresh.txt", "0", "FAILED: File already Exists", "evil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + c.offset);
        writeFile(files.file(c.name), "evil");
        std::vector<std::string> args;
        if (*c.offset) args = {"-H", std::string("Offset: ") + c.offset};
        const HttpReply sent = upload("Offsets", "Offsets", files.file(c.name), kGuest, "", args);
        EXPECT_NE(std::string::npos, sent.body.find(c.answer)) << sent.body;
        if (std::string(c.file) == "-")
            EXPECT_FALSE(Poco::File(folder + "/" + c.name).exists());
        else
            EXPECT_EQ(c.file, readFile(folder + "/" + c.name));
    }
    EXPECT_EQ((std::vector<std::string>{"fresh.txt", "owner.txt"}), entries(folder));
    EXPECT_EQ((std::vector<Poco::File::FileSize>{}), hiddenSizes(folder));
}

TEST_F(PorticoUploadsEndToEnd, AnUploadCutShortIsNeitherListedNorServedUntilItsRestArrives)
{
    share("Cut", true);
    const std::string folder = server->home() + "/Cut";
    std::string whole;
    for (int i = 0; i < 300000; ++i) whole += static_cast<char>('a' + i % 26);
    const std::size_t sent = 100000;
    // The browser's connection ends a third of the way through the file.
    cutUpload("Cut", "big.txt", whole, sent);
    // What arrived waits under a hidden name: no file of its name, nothing listed or served.
    EXPECT_FALSE(Poco::File(folder + "/big.txt").exists());
    EXPECT_EQ((std::vector<std::string>{}), entries(folder));
    EXPECT_EQ((std::vector<Poco::File::FileSize>{sent}), hiddenSizes(folder));
    const HttpReply page = server->curl("/app/portico/share/Cut/", {"-u", kGuest}, false);
    EXPECT_EQ(200, page.status);
    EXPECT_EQ(std::string::npos, page.body.find("big.txt")) << page.body;
    EXPECT_EQ(404, server->curl("/app/portico/share/Cut/big.txt", {"-u", kGuest}, false).status);

    // The same guest sends the rest from where it stopped: the file is whole, under its name.
    writeFile(files.file("big.txt"), whole.substr(sent));
    const HttpReply rest = upload("Cut", "Cut", files.file("big.txt"), kGuest, "",
                                  {"-H", "Offset: " + std::to_string(sent)});
    EXPECT_NE(std::string::npos, rest.body.find("FILE UPLOAD: OK")) << rest.body;
    EXPECT_TRUE(readFile(folder + "/big.txt") == whole);
    EXPECT_EQ((std::vector<std::string>{"big.txt"}), entries(folder));
    EXPECT_EQ((std::vector<Poco::File::FileSize>{}), hiddenSizes(folder));
    EXPECT_EQ(200, server->curl("/app/portico/share/Cut/big.txt", {"-u", kGuest}, false).status);
}

TEST_F(PorticoUploadsEndToEnd, CutUploadsCountAgainstTheSizeLimitAndGoWhenLeftADay)
{
    share("Capped", true, 1024);
    const std::string folder = server->home() + "/Capped";
    const std::string whole(900 << 10, 'c');
    // Six uploads of 900 KiB cut short after 400 KiB: what waits for a resume stays within
    // the share's MiB.
    for (int i = 0; i < 6; ++i) cutUpload("Capped", "cut" + std::to_string(i), whole, 400 << 10);
    EXPECT_EQ((std::vector<std::string>{}), entries(folder));
    std::vector<Poco::File::FileSize> parts = hiddenSizes(folder);
    Poco::File::FileSize kept = 0;
    for (const Poco::File::FileSize size : parts) kept += size;
    EXPECT_EQ(2u, parts.size());
    EXPECT_LE(kept, Poco::File::FileSize(1 << 20));
    // A whole upload that the parts leave no room for is refused and leaves nothing.
    writeFile(files.file("whole.bin"), whole);
    const HttpReply refused = upload("Capped", "Capped", files.file("whole.bin"), kGuest);
    EXPECT_NE(std::string::npos, refused.body.find("Size Limit Exceeded")) << refused.body;
    EXPECT_EQ(parts, hiddenSizes(folder));

    // Parts left unchanged for more than a day go when the next upload begins.
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    const Poco::Timestamp twoDaysAgo = Poco::Timestamp() -
                                       Poco::Timespan(2, 0, 0, 0, 0).totalMicroseconds();
    for (const std::string& name : names)
        if (name[0] == '.') Poco::File(folder + "/" + name).setLastModified(twoDaysAgo);
    const HttpReply sent = upload("Capped", "Capped", files.file("whole.bin"), kGuest);
    EXPECT_NE(std::string::npos, sent.body.find("FILE UPLOAD: OK")) << sent.body;
    EXPECT_EQ((std::vector<std::string>{"whole.bin"}), entries(folder));
    EXPECT_EQ((std::vector<Poco::File::FileSize>{}), hiddenSizes(folder));
}

TEST_F(PorticoUploadsEndToEnd, TheWayBackIsAnEscapedAddressOfTheFolder)
{
    share("Back", true);
    writeFile(files.file("y.txt"), "y");
    const HttpReply sent = upload("Back", "Back/it's \"<q>", files.file("y.txt"), kGuest);
    ASSERT_NE(std::string::npos, sent.body.find("FILE UPLOAD: OK")) << sent.body;
    EXPECT_NE(std::string::npos, sent.body.find("window.location=\"../../../app/portico/share/Back/"
                                                "it%27s%20%22%3Cq%3E/\";"))
        << sent.body;
    TempDir dir;
    writeFile(dir.file("page.html"), sent.body);
    const ToolResult tidy = runTool("tidy", {"-q", "-e", "-utf8", dir.file("page.html")});
    EXPECT_EQ(std::string::npos, tidy.err.find("Error:")) << tidy.err;
    // The address the page sends the browser to, taken from the page and resolved against the
    // address the form posted to, is the folder's share page.
    const std::string::size_type from = sent.body.find("window.location=\"");
    ASSERT_NE(std::string::npos, from);
    const std::string::size_type begin = from + std::string("window.location=\"").size();
    const std::string target = sent.body.substr(begin, sent.body.find('"', begin) - begin);
    Poco::URI address(server->url("/upload?appname=portico&sharename=Back&dirname=Back"));
    address.resolve(target);
    const HttpReply page = server->curl(address.toString(), {"-u", kGuest}, false);
    EXPECT_EQ(200, page.status);
    EXPECT_EQ(std::string::npos, page.body.find("missing a '/'")) << page.body;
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
