// Browsing, downloads and root folders of the running program, as a browser reaches them with
// the owner's cookies.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

using namespace Orvane::Test;

namespace {

/// `text` percent-encoded for a query or form value.
std::string encoded(const std::string& text)
{
    std::string out;
    Poco::URI::encode(text, "!#$&'()*+,/:;=?@[]%\"<> ", out);
    return out;
}

const std::string kPassword = "files-secret";

std::string sha1Hex(const std::string& text)
{
    return runTool("sha1sum", {}, text).out.substr(0, 40);
}

class FilesEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        files.reset(new TempDir);
        Poco::File(files->file("sub")).createDirectories();
        Poco::File(files->file("a b")).createDirectories();
        for (const char* name : {"song.mp3", "photo.jpg", "notes.txt"})
            writeFile(files->file(name), std::string("x"));
        writeFile(files->file("report.pdf"), std::string("%PDF-1.4\0binary\r\nbytes", 22));
        writeFile(files->file("PROFILE.DB"), "secret");
        OrvaneServer::Options options;
        // WebDAV's drive paths are served while a plug-in named "zuzevorizo" is loaded.
        options.programFiles[buildPath("ORVANE_WEBDAV_STANDIN")] = "domain.so";
        // The browser the program starts: each start appends its arguments to a file.
        options.programsOnPath["xdg-open"] = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                             files->file("opened.txt") + "'\n";
        server.reset(new OrvaneServer(options));
        // The profile keeps the SHA-1 hex of the password, as the interface sends it, so that
        // WebDAV's Basic credentials carry the password itself.
        server->createAndLogIn("alice", sha1Hex(kPassword), "alice@example.com");
    }
    static void TearDownTestSuite()
    {
        server.reset();
        files.reset();
    }

    /// A command below "/core/" with its form in the body.
    static HttpReply command(const std::string& operation, const std::string& form,
                             std::vector<std::string> args = {})
    {
        if (!form.empty()) args.insert(args.end(), {"--data-binary", form});
        return server->curl("/core/" + operation, args);
    }
    /// A command below "/core/" with its form in the query.
    static HttpReply query(const std::string& operation, const std::string& form,
                           std::vector<std::string> args = {})
    {
        return server->curl("/core/" + operation + (form.empty() ? "" : "?" + form), args);
    }

    /// What the browser was asked to open so far, a line each.
    static std::string opened()
    {
        const std::string file = files->file("opened.txt");
        return Poco::File(file).exists() ? readFile(file) : std::string();
    }

    static std::unique_ptr<TempDir> files;
    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<TempDir> FilesEndToEnd::files;
std::unique_ptr<OrvaneServer> FilesEndToEnd::server;

}  // namespace

TEST_F(FilesEndToEnd, ListingsAndPathsOverHTTP)
{
    const std::string path = "path=" + encoded(files->path());
    struct Case {
        const char* operation;
        std::string form;
        bool inBody;
        const char* contains;  ///< a text the answer holds ("" : the body is empty)
    };
    const Case cases[] = {
        {"getfilelist", path, true, "notes.txt"},
        {"getfilelist", path + "&filter=audio", true, "song.mp3"},
        {"getfilelist", path + "&filter=Audio", true, "photo.jpg"},  // unknown filter: all
        {"getfilelist", path + "&start=abc", true, "notes.txt"},     // no limit, start 0
        {"getfilelist", "start=0", true, "<filelistfail></filelistfail>"},
        {"getdirectorylist", "directory=" + encoded(files->path()), true, "sub"},
        {"getdirectorylist", "", true, "<directorylistfail></directorylistfail>"},
        {"splitfilepaths", "path=" + encoded(files->file("sub")), false, "<value>sub</value>"},
        {"splitfilepaths", "path=" + encoded(files->file("sub") + "/"), false, "<value></value>"},
        {"splitfilepaths", "path=" + encoded(files->file("missing")), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.form);
        const HttpReply reply = c.inBody ? command(c.operation, c.form)
                                         : query(c.operation, c.form);
        EXPECT_EQ(200, reply.status) << reply.error;
        if (*c.contains) {
            EXPECT_NE(std::string::npos, reply.body.find(c.contains)) << reply.body;
            EXPECT_TRUE(xmlWellFormed(reply.body)) << reply.body;
        } else {
            EXPECT_EQ("", reply.body);
        }
    }
    // The audio filter leaves the picture out.
    EXPECT_EQ(std::string::npos, command("getfilelist", path + "&filter=audio").body.find("photo"));
    // An escape written twice is decoded twice.
    const HttpReply twice = query("splitfilepaths", "path=" + encoded(files->path()) + "/a%2520b");
    EXPECT_NE(std::string::npos, twice.body.find("<value>a b</value>")) << twice.body;
    EXPECT_EQ("<capabilities><capability><supportsraw>1</supportsraw>"
              "<supportedimageformats>jpg;jpeg;png;cr2;nef;crw;arw;raf;pef</supportedimageformats>"
              "<supportfavorites>1</supportfavorites></capability></capabilities>",
              query("getcapabilities", "").body);
}

TEST_F(FilesEndToEnd, CallersOtherThanTheOwnerAreTurnedAway)
{
    // Without the login cookies a caller is anonymous.
    const HttpReply anonymous = server->curl(
        "/core/getfilelist", {"--data-binary", "path=" + encoded(files->path())}, false);
    EXPECT_EQ(200, anonymous.status);
    EXPECT_EQ("Bad Role", xmlText(anonymous.body, "//message")) << anonymous.body;
    EXPECT_EQ(std::string::npos, anonymous.body.find("notes.txt"));
}

TEST_F(FilesEndToEnd, DownloadsSendTheFileOrSayWhyNot)
{
    const std::string pdf = files->file("report.pdf");
    const std::string at = "filepath=" + encoded(pdf) + "&filename=Report.pdf";
    const HttpReply whole = server->curl("/download?" + at);
    EXPECT_EQ(200, whole.status);
    EXPECT_EQ(readFile(pdf), whole.body);
    EXPECT_EQ("application/pdf", whole.header("Content-Type"));

    // A name with a quote, a semicolon and a line break gives one well-formed header.
    const HttpReply odd = server->curl("/download?filepath=" + encoded(pdf) +
                                       "&filename=" + encoded("a\"b;c\r\nSet-Cookie: x=1.pdf") +
                                       "&disposition=attachment");
    EXPECT_EQ(200, odd.status);
    const std::string header = odd.header("Content-Disposition");
    EXPECT_EQ(0u, header.find("attachment; filename=\"")) << header;
    EXPECT_EQ(2, std::count(header.begin(), header.end(), '"')) << header;
    EXPECT_EQ(std::string::npos, odd.headers.find("\nSet-Cookie: x=1"));

    // What cannot be sent is "not found" at once.
    for (const std::string& path :
         {files->file("missing.pdf"),
          files->file("sub/../../" + Poco::Path(files->path()).getFileName() + "/report.pdf"),
          files->file("PROFILE.DB"), files->path()}) {
        SCOPED_TRACE(path);
        const HttpReply refused =
            server->curl("/download?filepath=" + encoded(path) + "&filename=x");
        EXPECT_EQ(404, refused.status);
        EXPECT_TRUE(xmlWellFormed(refused.body)) << refused.body;
        EXPECT_EQ(std::string::npos, refused.body.find("secret"));
    }
    // No "filename": the failure envelope, at once.
    const HttpReply unnamed = server->curl("/download?filepath=" + encoded(pdf));
    EXPECT_EQ(200, unnamed.status);
    EXPECT_EQ("0", xmlText(unnamed.body, "//result")) << unnamed.body;
    // A malformed query is answered at once too (the web server refuses it as not found).
    const HttpReply malformed = server->curl("/download?filepath=%zz&filename=x");
    EXPECT_EQ(404, malformed.status);
    EXPECT_NE(readFile(pdf), malformed.body);
}

TEST_F(FilesEndToEnd, TheLinkQueryAuthenticatesADownloadWithoutCookies)
{
    const HttpReply link = query("getauthurl", "");
    ASSERT_EQ(200, link.status);
    ASSERT_NE(std::string::npos, link.body.find("th=")) << link.body;
    const std::string pdf = files->file("report.pdf");
    const std::string target = "/download?filepath=" + encoded(pdf) + "&filename=r.pdf&" +
                               link.body;
    const HttpReply withLink = server->curl(target, {}, false);
    EXPECT_EQ(200, withLink.status);
    EXPECT_EQ(readFile(pdf), withLink.body);
    // Without the link query and without cookies the file is not sent.
    const HttpReply without =
        server->curl("/download?filepath=" + encoded(pdf) + "&filename=r.pdf", {}, false);
    EXPECT_NE(readFile(pdf), without.body);
}

TEST_F(FilesEndToEnd, LaunchExplorerOnlyForThisComputer)
{
    const std::string location = "http://127.0.0.1:10001/ui/?a=1&b=2";
    const HttpReply relayed =
        command("launchexplorer", "location=" + encoded(location), {"-H", "orvane-relay: 1,0"});
    EXPECT_EQ("0", xmlText(relayed.body, "//result")) << relayed.body;
    const HttpReply local = command("launchexplorer", "location=" + encoded(location));
    EXPECT_EQ("1", xmlText(local.body, "//result")) << local.body;
    // The browser runs on its own; wait (up to 10 s) for it to have written.
    for (int i = 0; i < 1000 && opened().find(location) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string all = opened();
    EXPECT_NE(std::string::npos, all.find(location + "\n")) << all;
    // Once only: the relayed request started nothing.
    EXPECT_EQ(all.find(location), all.rfind(location)) << all;
    EXPECT_EQ("0", xmlText(command("launchexplorer", "").body, "//result"));
}

TEST_F(FilesEndToEnd, RootFolders)
{
    TempDir shared;
    const std::string odd = shared.file("a & <b>");
    struct Step {
        const char* operation;
        std::string root;
        const char* result;
    };
    const Step steps[] = {
        {"addroot", shared.path(), "1"},
        {"addroot", shared.path(), "0"},  // listed already
        {"addroot", odd, "1"},
        {"removeroot", shared.path(), "1"},
        {"removeroot", shared.path(), "0"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.operation) + " " + s.root);
        const HttpReply reply = query(s.operation, "root=" + encoded(s.root));
        EXPECT_EQ(s.result, xmlText(reply.body, "//result")) << reply.body;
    }
    const HttpReply list = query("listroots", "");
    EXPECT_TRUE(xmlWellFormed(list.body)) << list.body;
    EXPECT_EQ(odd, xmlText(list.body, "/roots/root[1]/path"));
    EXPECT_TRUE(xmlWellFormed(readFile(server->dataRoot() + "/rootlist.xml")));

    struct Switch {
        const char* enable;
        const char* stored;
    };
    for (const Switch& s : {Switch{"1", "1"}, Switch{"true", "0"}, Switch{"1", "1"},
                            Switch{"0", "0"}, Switch{"", "0"}}) {
        SCOPED_TRACE(std::string("enable=") + s.enable);
        const HttpReply reply = query("enableroots", std::string("enable=") + s.enable);
        EXPECT_EQ("enableroot", xmlText(reply.body, "//type"));
        EXPECT_EQ("1", xmlText(reply.body, "//result"));
        const ToolResult stored = runTool(
            "sqlite3", {server->dataRoot() + "/ini.db",
                        "SELECT VALUE FROM CONFIG WHERE KEY='ORVANE' AND NAME='ENABLEROOTS';"});
        EXPECT_EQ(std::string(s.stored) + "\n", stored.out) << stored.err;
    }
    // A relayed request may not add a root, whatever its Host header says.
    const HttpReply relayed = query("addroot", "root=" + encoded(shared.path()),
                                    {"-H", "orvane-relay: 1,0", "-H", "Host: 127.0.0.1"});
    EXPECT_EQ("0", xmlText(relayed.body, "//result")) << relayed.body;
    query("removeroot", "root=" + encoded(odd));
}

/// Python's http.client fetching `target` with "Range: bytes=-N": its status, "Content-Range",
/// "Content-Length" and whether the body is the last N bytes of `file` (all of it when N is
/// larger), on one line.
std::string pythonSuffix(const OrvaneServer& server, const std::string& target, int suffix,
                         const std::string& file, const std::vector<std::string>& headers)
{
    const char* script = R"(
import http.client, sys
port, target, n, path = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
headers = {'Range': 'bytes=-%d' % n}
for h in sys.argv[5:]:
    name, _, value = h.partition(': ')
    headers[name] = value
c = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
c.request('GET', target, headers=headers)
r = c.getresponse()
body = r.read()
data = open(path, 'rb').read()
print(r.status, r.getheader('Content-Range'), r.getheader('Content-Length'), body == data[-n:])
)";
    std::vector<std::string> args = {
        "-c", script, std::to_string(server.port()), target, std::to_string(suffix), file};
    args.insert(args.end(), headers.begin(), headers.end());
    const ToolResult result = runTool("python3", args);
    return result.out + result.err;
}

/// A road that answers with a file of the disk.
struct FileRoad {
    const char* what;
    std::string target;
    std::string file;
    std::string header;  ///< what lets the caller in
};

/// Every road that answers with the owner's file `data` (`song`, the same bytes, for the
/// audio road), as the owner of `server` reaches it.
std::vector<FileRoad> fileRoads(const OrvaneServer& server, const std::string& data,
                                const std::string& song)
{
    const std::string cookie = "Cookie: " + server.cookieHeader();
    const std::string owner = basicAuthorization("alice:" + kPassword);
    return {
        {"download", "/download?filepath=" + encoded(data) + "&filename=t.bin", data, cookie},
        {"download command", "/core/downloadfile?filepath=" + encoded(data) + "&filename=t.bin",
         data, cookie},
        {"audio", "/getaudio/tail.mp3?filepath=" + encoded(song), song, cookie},
        {"drive", "/Drive_root" + data, data, owner},
    };
}

TEST_F(FilesEndToEnd,
       ASuffixRangeIsTheFilesLastBytesAndOtherUnitsOrReversedRangesAreIgnoredOnEveryRoad)
{
    std::string bytes(10000, '\0');
    std::mt19937 random(11);
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string data = files->file("tail.bin"), song = files->file("tail.mp3");
    writeFile(data, bytes);
    writeFile(song, bytes);
    for (const FileRoad& road : fileRoads(*server, data, song)) {
        SCOPED_TRACE(road.what);
        const HttpReply last = server->curl(road.target, {"-r", "-500", "-H", road.header}, false);
        EXPECT_EQ(206, last.status) << last.error;
        EXPECT_EQ("bytes 9500-9999/10000", last.header("Content-Range"));
        EXPECT_EQ(bytes.substr(9500), last.body);
        const HttpReply more =
            server->curl(road.target, {"-r", "-20000", "-H", road.header}, false);
        EXPECT_EQ(200, more.status);
        EXPECT_EQ(bytes, more.body);

        EXPECT_EQ("206 bytes 9500-9999/10000 500 True\n",
                  pythonSuffix(*server, road.target, 500, road.file, {road.header}));
        // The whole file for a range is sent without a span.
        EXPECT_EQ("200 None 10000 True\n",
                  pythonSuffix(*server, road.target, 20000, road.file, {road.header}));

        for (const char* ignored : {"Range: items=0-1", "Range: bytes=2-1", "Range: bytes=1-0"}) {
            SCOPED_TRACE(ignored);
            const HttpReply whole =
                server->curl(road.target, {"-H", ignored, "-H", road.header}, false);
            EXPECT_EQ(200, whole.status) << whole.error;
            EXPECT_EQ("", whole.header("Content-Range"));
            EXPECT_EQ(bytes, whole.body);
        }
    }
}

TEST_F(FilesEndToEnd, ARangeThatStartsAtOrPastTheEndIsUnsatisfiableOnEveryRoad)
{
    const std::string bytes(10240, 'e');
    const std::string data = files->file("end.bin"), song = files->file("end.mp3");
    writeFile(data, bytes);
    writeFile(song, bytes);
    for (const FileRoad& road : fileRoads(*server, data, song)) {
        SCOPED_TRACE(road.what);
        for (const char* range : {"10240-", "10240-20000", "10241-", "99999-"}) {
            SCOPED_TRACE(range);
            const HttpReply refused =
                server->curl(road.target, {"-r", range, "-H", road.header}, false);
            EXPECT_EQ(416, refused.status) << refused.error;
            EXPECT_EQ("bytes */10240", refused.header("Content-Range"));
            EXPECT_EQ("", refused.body);
        }
        // The last byte is still there to be asked for.
        const HttpReply last =
            server->curl(road.target, {"-r", "10239-", "-H", road.header}, false);
        EXPECT_EQ(206, last.status) << last.error;
        EXPECT_EQ("bytes 10239-10239/10240", last.header("Content-Range"));
        EXPECT_EQ("e", last.body);
    }
}

TEST_F(FilesEndToEnd, ASuffixRangeOfAZippedFolderIsItsEnd)
{
    TempDir folder;
    writeFile(folder.file("a.txt"), "alpha");
    HttpReply reply = query("startzip", "path=" + encoded(folder.path()));
    ASSERT_NE(std::string::npos, reply.body.find("<result>1</result>")) << reply.body;
    const std::string id = xmlText(reply.body, "/commands/command/message");
    for (int i = 0; i < 5000; ++i) {
        if (query("zipstatus", "id=" + id).body.find("<result>1</result>") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The last 22 bytes of an archive without a comment are its end record.
    reply = query("downloadaszip", "id=" + id, {"-r", "-22"});
    EXPECT_EQ(206, reply.status);
    EXPECT_EQ(22u, reply.body.size());
    EXPECT_EQ(0u, reply.body.find("PK\x05\x06")) << reply.body;
}
