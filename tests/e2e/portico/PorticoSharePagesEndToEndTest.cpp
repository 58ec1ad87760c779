// The share pages in the running program, reached with curl as a guest's browser would: the
// three pages (checked by tidy), every address they hold, downloads and their headers, a
// private share's credentials and the lock-out of one address, the cross-site rules of share
// links, and the WebDAV pre-check below the share pages.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>

using namespace Orvane::Test;

namespace {

// The tests share one server and the public share "Shared"; those that need another kind of share
// add it under a name of their own. The download history and the lock-out of an address outlive
// the test that caused them, so history is checked by the difference in row counts before and
// after, not by totals.
class PorticoSharePagesEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneServer::Options options;
        options.addPortico();
        // WebDAV is served only beside the optional gate plug-in.
        options.programFiles[buildPath("ORVANE_WEBDAV_STANDIN")] = "domain.so";
        server.reset(new OrvaneServer(options));
        server->createAndLogIn("sharer", "secret-pass1", "sharer@example.com");
        // Needs the login above, since the folder is shared with the owner's command.
        layOutShare();
    }
    static void TearDownTestSuite()
    {
        if (server) {
            EXPECT_EQ(0, server->stop());
        }
        server.reset();
    }

    // Fills the folder first and shares it last. The names are picked for what they do to a page
    // or an address: "&" and the double quote must be escaped in HTML, "#", "?" and "%" have a
    // meaning of their own in an address, and "A&B.jpg" differs from "a&b.jpg" in case alone. The
    // function returns void because the ASSERT macros need that.
    static void layOutShare()
    {
        shareFolder = server->home() + "/Shared";
        Poco::File(shareFolder + "/sub").createDirectories();
        const ToolResult made =
            runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480",
                               "-frames:v", "1", shareFolder + "/a&b.jpg"});
        ASSERT_EQ(0, made.exitCode) << made.err;
        const ToolResult png =
            runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240",
                               "-frames:v", "1", shareFolder + "/été.png"});
        ASSERT_EQ(0, png.exitCode) << png.err;
        // The name is itself an HTML image element with a script handler, so a page that wrote
        // file names unescaped would gain an element from it.
        Poco::File(shareFolder + "/été.png")
            .copyTo(shareFolder + "/<img src=x onerror=window.__x=1>.png");
        // One hidden folder lies directly below the share and one a level deeper, so hidden names
        // are tried at both depths.
        Poco::File(shareFolder + "/.ssh").createDirectories();
        Poco::File(shareFolder + "/sub/.cache").createDirectories();
        for (const char* name :
             {"A&B.jpg", "q\".jpg", "#1?.jpg", "100%.jpg", "sub/inner.jpg", "sub/.cache/face.jpg"})
            Poco::File(shareFolder + "/a&b.jpg").copyTo(shareFolder + "/" + name);
        // The text is what later tests search for in answers, to show that the file's content did
        // not get out.
        writeFile(shareFolder + "/.ssh/id_rsa", "the private key");
        for (const char* name : {"it's.mp3", "song.MP3", "song.Mp3", ".hidden.txt", "profile.db",
                                 "notes.txt", "été \"quoted\".txt"})
            writeFile(shareFolder + "/" + name, std::string("data of ") + name);
        const HttpReply shared =
            server->post("/app/portico/quickshare", {{"sharelocation", shareFolder}});
        // The share takes the name of its folder, and kShare is built on that name.
        ASSERT_EQ("Shared", xmlText(shared.body, "/shares/share/sharename")) << shared.body;
    }

    /// The history rows of the file, through the owner's history command.
    static int historyRows(const std::string& path)
    {
        // At most 1000 rows are asked for, so the counts hold as long as the history stays below
        // that.
        const std::string history =
            server->curl("/app/portico/gethistory?offset=0&max=1000&shareid=-1").body;
        // XPath 1.0 has no escapes inside a string, so the path is cut at each double quote and
        // joined again by concat: a"b becomes concat('a', '"', 'b', ''). The empty last piece
        // gives concat the second argument it requires when the path has no quote. A path with an
        // apostrophe would end the string early and must not be passed.
        return std::atoi(
            xmlText(history, "count(//history[sharelocation=concat('" +
                                 std::regex_replace(path, std::regex("\""), "', '\"', '") + "')])")
                .c_str());
    }

    static std::unique_ptr<OrvaneServer> server;
    static std::string shareFolder;
};
std::unique_ptr<OrvaneServer> PorticoSharePagesEndToEnd::server;
std::string PorticoSharePagesEndToEnd::shareFolder;

// The closing slash matters: file names are appended directly, and addressesOf takes the page's
// address to end in one.
const std::string kShare = "/app/portico/share/Shared/";

/// The addresses of the page's links, images, scripts and style sheets, made absolute
/// against the page's address (attribute values as written, character references of "&"
/// read).
std::set<std::string> addressesOf(const std::string& page, const std::string& pageAddress)
{
    // A set, so an address that occurs several times on a page is requested once.
    std::set<std::string> found;
    const std::regex attribute("(?:href|src)=[\"']([^\"']*)[\"']");
    for (std::sregex_iterator it(page.begin(), page.end(), attribute), end; it != end; ++it) {
        std::string address = (*it)[1];
        // Each replacement shortens the text by four characters, so the loop ends.
        for (std::string::size_type at; (at = address.find("&amp;")) != std::string::npos;)
            address.replace(at, 5, "&");
        while (!address.empty() && address.back() == ' ') address.pop_back();
        // Empty values, bare "#" anchors and addresses that start with "http" are left out, as
        // there is nothing on this server to request for them.
        if (address.empty() || address == "#" || address.compare(0, 4, "http") == 0) continue;
        // The search starts at the second last character to pass over the closing slash. From
        // ".../Shared/sub/" it finds the slash before "sub", so "../x.jpg" becomes
        // ".../Shared/x.jpg". One leading "../" is resolved; further ones stay in the address.
        if (address.compare(0, 3, "../") == 0)
            address = pageAddress.substr(0, pageAddress.rfind('/', pageAddress.size() - 2) + 1) +
                      address.substr(3);
        else if (address[0] != '/')
            address = pageAddress + address;
        found.insert(address);
    }
    return found;
}

TEST_F(PorticoSharePagesEndToEnd, ThePagesPassTidyAndEveryAddressOnThemAnswers)
{
    // The subfolder is included because its pages can hold addresses that lead back up to the
    // parent.
    for (const std::string& folder : {kShare, kShare + "sub/"}) {
        for (const char* view : {"list", "gallery", "music"}) {
            SCOPED_TRACE(folder + " " + view);
            const HttpReply page = server->curl(folder + "?vm=" + view, {}, false);
            ASSERT_EQ(200, page.status);
            EXPECT_EQ("text/html; charset=utf-8", page.header("Content-Type"));
            TempDir dir;
            writeFile(dir.file("page.html"), page.body);
            // With -e tidy reports problems without printing the page. Lines marked "Error:" fail
            // the test, while warnings are let through.
            const ToolResult tidy = runTool("tidy", {"-q", "-e", "-utf8", dir.file("page.html")});
            EXPECT_EQ(std::string::npos, tidy.err.find("Error:")) << tidy.err;
            for (const std::string& address : addressesOf(page.body, folder)) {
                // The guest start page ("/ui/") is the interface's, not installed here.
                if (address.find("action=download") != std::string::npos ||
                    address.compare(0, 4, "/ui/") == 0)
                    continue;
                const HttpReply answer = server->curl(address, {}, false);
                EXPECT_EQ(200, answer.status) << address;
                if (address.find("thumbsize=") != std::string::npos) {
                    // Thumbnails have to be JPEG whatever the type of the picture, and the share
                    // holds PNG files too.
                    EXPECT_EQ("image/jpeg", answer.header("Content-Type")) << address;
                }
            }
        }
    }
}

TEST_F(PorticoSharePagesEndToEnd, DownloadsCarryTheirDispositionAndEnterTheHistory)
{
    struct Case {
        std::string target;
        int status;
        std::string disposition;
    };
    // The header gives the name twice: a plain form in ASCII and a percent-encoded UTF-8 form. In
    // the fourth case each "é" turns into one underscore in the plain form, although it is two
    // bytes long, and the double quotes are dropped from both. profile.db and .hidden.txt exist in
    // the folder, yet they must answer 404 just as the missing file does.
    const std::vector<Case> cases = {
        {kShare + "notes.txt", 200, "inline; filename=\"notes.txt\"; filename*=UTF-8''notes.txt"},
        {kShare + "notes.txt?action=download", 200,
         "attachment; filename=\"notes.txt\"; filename*=UTF-8''notes.txt"},
        {kShare + "notes.txt?action=open", 200, ""},
        {kShare + "%C3%A9t%C3%A9%20%22quoted%22.txt?action=download", 200,
         "attachment; filename=\"_t_ quoted.txt\"; "
         "filename*=UTF-8''%C3%A9t%C3%A9%20quoted.txt"},
        {kShare + "profile.db", 404, ""},
        {kShare + ".hidden.txt", 404, ""},
        {kShare + "missing.txt", 404, ""},
    };
    // The bytes C3 A9 are "é" in UTF-8, the same ones the address above spells as %C3%A9. A hex
    // escape runs on over following hex digits, which is harmless here because a "t" or a space
    // comes next.
    const std::string quoted = shareFolder + "/\xC3\xA9t\xC3\xA9 \"quoted\".txt";
    // Counted before the requests, since earlier tests may already have left rows for these files.
    const int quotedRows = historyRows(quoted);
    const int profileRows = historyRows(shareFolder + "/profile.db");
    for (const Case& c : cases) {
        const HttpReply answer = server->curl(c.target, {}, false);
        EXPECT_EQ(c.status, answer.status) << c.target;
        EXPECT_EQ(c.disposition, answer.header("Content-Disposition")) << c.target;
    }
    // Every download reported complete: none is running.
    const std::string list = server->curl("/app/portico/getdownloadlist").body;
    EXPECT_TRUE(xmlWellFormed(list)) << list;
    EXPECT_EQ("0", xmlText(list, "count(/downloadlist/download)")) << list;
    // One download adds exactly one row, and the refused profile.db below adds none.
    EXPECT_EQ(quotedRows + 1, historyRows(quoted));
    EXPECT_EQ(profileRows, historyRows(shareFolder + "/profile.db"));
    const std::string history =
        server->curl("/app/portico/gethistory?offset=0&max=5&shareid=-1").body;
    // The parentheses pick the first row of the whole document; without them [1] would apply
    // within each parent element. The requests above carried no login, hence the name.
    EXPECT_EQ("Anonymous", xmlText(history, "(//history)[1]/username"));
}

TEST_F(PorticoSharePagesEndToEnd, ShareLinksAreOpenedFromOtherSitesButNothingElseIs)
{
    // Browsers set Sec-Fetch-Site themselves; curl sends it here to pose as one that follows a
    // link on another site.
    EXPECT_EQ(200, server->curl(kShare, {"-H", "Sec-Fetch-Site: cross-site"}, false).status);
    EXPECT_EQ(200,
              server
                  ->curl(kShare + "a%26b.jpg?thumbsize=1",
                         {"-H", "Origin: https://mail.example", "-H", "Sec-Fetch-Site: cross-site"},
                         false)
                  .status);
    // layOutShare gives the same command for the same folder without this header and succeeds.
    EXPECT_EQ(403, server
                       ->curl("/app/portico/quickshare",
                              {"-H", "Sec-Fetch-Site: cross-site", "--data-urlencode",
                               "sharelocation=" + shareFolder})
                       .status);
    EXPECT_EQ(403, server
                       ->curl("/download?filepath=" + shareFolder + "/notes.txt",
                              {"-H", "Sec-Fetch-Site: cross-site"})
                       .status);
}

TEST_F(PorticoSharePagesEndToEnd, APrivateShareAsksForCredentialsAndLocksOutOnlyTheGuesser)
{
    // A folder and guest of its own keep the failed logins of this test away from the public
    // share.
    const std::string folder = server->home() + "/Private";
    Poco::File(folder).createDirectories();
    writeFile(folder + "/secret.txt", "secret");
    const HttpReply added = server->post("/app/portico/addshare",
                                         {{"sharename", "Private"}, {"sharelocation", folder}});
    const std::string shareID = xmlText(added.body, "/shares/share/shareid");
    ASSERT_NE("", shareID) << added.body;
    const HttpReply guest = server->post(
        "/core/addguestuser", {{"guestusername", "pageguest"}, {"guestpassword", "guest pw 3"}});
    const std::string guestID = xmlText(guest.body, "/users/user/userid");
    ASSERT_NE("", guestID) << guest.body;
    EXPECT_EQ("1", xmlText(server
                               ->curl("/app/portico/addusertoshare?shareid=" + shareID +
                                      "&userid=" + guestID)
                               .body,
                           "/commands/command/result"));
    const std::string page = "/app/portico/share/Private/";
    const auto ask = [&](const std::string& credentials, const std::string& from) {
        std::vector<std::string> args;
        if (!credentials.empty()) args = {"-u", credentials};
        if (!from.empty()) args.insert(args.begin(), {"--interface", from});
        return server->curl(page, args, false);
    };
    const HttpReply none = ask("", "");
    EXPECT_EQ(401, none.status);
    EXPECT_NE(std::string::npos, none.header("WWW-Authenticate").find("Orvane Portico"));
    // Shows that the password is right before the wrong guesses start, so the later 401 for it can
    // only come from the lock-out.
    EXPECT_EQ(200, ask("pageguest:guest pw 3", "").status);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(401, ask("pageguest:wrong", "").status);
    EXPECT_EQ(401, ask("pageguest:guest pw 3", "").status);  // this address is locked out
    // The same guest and password get in from another address, so the lock-out is tied to the
    // address and not to the account.
    EXPECT_EQ(200, ask("pageguest:guest pw 3", "127.0.0.2").status);
}

TEST_F(PorticoSharePagesEndToEnd, NoRoadServesAPathThroughAHiddenNameBelowTheShare)
{
    const int rows = historyRows(shareFolder + "/.ssh/id_rsa");
    // The hidden name is tried as the file itself, as a folder, and as a folder in the middle of
    // the path, where face.jpg alone looks harmless. The last two hide the dots:
    // "sub/%2E%2E/.ssh/id_rsa" decodes to "sub/../.ssh/id_rsa" and "%2Essh" to ".ssh".
    for (const char* path :
         {".ssh/id_rsa", ".ssh/id_rsa?action=download", ".ssh/", ".ssh/?vm=gallery", ".ssh",
          ".hidden.txt", "sub/.cache/face.jpg?thumbsize=1", "sub/.cache/face.jpg?viewsize=1",
          "sub/.cache/", "sub/%2E%2E/.ssh/id_rsa", "%2Essh/id_rsa"}) {
        SCOPED_TRACE(path);
        for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
            const HttpReply answer = server->curl(kShare + path, {"--interface", from}, false);
            EXPECT_EQ(404, answer.status);
            // The text is the one an unknown share gets, so the answer does not reveal that the
            // hidden file exists.
            EXPECT_NE(std::string::npos, answer.body.find("Missing or Incorrect Share"))
                << answer.body;
            EXPECT_EQ(std::string::npos, answer.body.find("private key"));
        }
    }
    // A refused request must not be entered as a download either.
    EXPECT_EQ(rows, historyRows(shareFolder + "/.ssh/id_rsa"));
    // WebDAV is a separate way to the same path and refuses with 403, where the share pages answer
    // 404.
    const HttpReply dav =
        server->curl(kShare + ".ssh/id_rsa", {"-X", "PROPFIND", "-H", "Depth: 0"}, false);
    EXPECT_EQ(403, dav.status);
    EXPECT_EQ(std::string::npos, dav.body.find("private key"));
}

TEST_F(PorticoSharePagesEndToEnd, TheErrorPagesCarryTheirStatus)
{
    // The folder exists, its period ended in 2001 and public access is on, so expiry is the one
    // reason left to refuse it.
    const std::string folder = server->home() + "/Over";
    Poco::File(folder).createDirectories();
    const HttpReply added =
        server->post("/app/portico/addshare", {{"sharename", "Over"},
                                               {"sharelocation", folder},
                                               {"validityperiod", "2001-01-01 00:00:00"},
                                               {"allowpublicaccess", "1"}});
    ASSERT_NE("", xmlText(added.body, "/shares/share/shareid")) << added.body;
    struct Case {
        std::string target;
        int status;
        const char* text;
    };
    // An expired share answers 410 with its own text, while a missing name, an unknown share and a
    // missing file all get the same 404 page.
    const std::vector<Case> cases = {
        {"/app/portico/share/", 404, "Missing or Incorrect Share"},
        {"/app/portico/share/Nope/", 404, "Missing or Incorrect Share"},
        {kShare + "missing.txt", 404, "Missing or Incorrect Share"},
        {"/app/portico/share/Over/", 410, "Folder Share Time Period Expired!"},
    };
    for (const Case& c : cases) {
        const HttpReply answer = server->curl(c.target, {}, false);
        EXPECT_EQ(c.status, answer.status) << c.target;
        EXPECT_NE(std::string::npos, answer.body.find(c.text)) << answer.body;
    }
}

TEST_F(PorticoSharePagesEndToEnd, AWebDAVRequestBelowTheSharePagesIsRefusedAtOnce)
{
    const Poco::Timestamp start;
    const HttpReply answer = server->curl(kShare, {"-X", "PROPFIND", "-H", "Depth: 1"}, false);
    // Checked apart from the 403 below, so a failure shows at once that the request was answered
    // as unavailable and not as refused.
    EXPECT_NE(503, answer.status);
    EXPECT_EQ(403, answer.status) << answer.body;
    // Five seconds, counted in Poco's microsecond ticks; a refusal that came only after a longer
    // wait would fail here.
    EXPECT_LT(start.elapsed(), 5 * Poco::Timestamp::resolution());
}

}  // namespace
