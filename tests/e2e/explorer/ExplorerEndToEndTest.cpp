// The explorer plug-in through the running program, with curl and the owner's cookies on
// temporary folders: the file operations and their refusals, deletion by the client's
// address, uploads into the folder named (cut ones too), a copy of many files with its
// status, and a log-out that stops a long copy.

#include "support/OrvaneServer.h"
#include "support/RawHttp.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace Orvane::Test;

namespace {

const std::string kExplorerPassword = "0123456789abcdef0123456789abcdef01234567";

OrvaneServer::Options explorerOptions()
{
    OrvaneServer::Options options;
    options.addExplorer();
    return options;
}

/// The envelope of the command as "type|result|message".
std::string explorerCommand(const OrvaneServer& server, const std::string& operation,
                            const std::vector<std::pair<std::string, std::string>>& fields)
{
    const HttpReply reply = server.post("/app/explorer/" + operation, fields);
    EXPECT_EQ(200, reply.status) << operation;
    std::vector<std::string> parts;
    EXPECT_TRUE(xmlTexts(
        reply.body,
        {"/commands/command/type", "/commands/command/result", "/commands/command/message"}, parts))
        << reply.body;
    parts.resize(3);
    return parts[0] + "|" + parts[1] + "|" + parts[2];
}

/// Uploads `whole` as `name` into `folder` with the owner's cookies, as the Files screen's form
/// does, but the client's connection ends after `sent` bytes of the file's data
/// (postCutUpload). The answer's status once the server is done with it (0 for none).
int cutUpload(const OrvaneServer& server, const std::string& folder, const std::string& name,
              const std::string& whole, std::size_t sent, bool chunked)
{
    return postCutUpload(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server.port())),
        "/upload?appname=explorer&path=" + folder,
        "Connection: close\r\nCookie: " + server.cookieHeader() + "\r\n", name, whole, sent,
        chunked, 60000);
}

/// The entries of the folder whose names begin with "." (where unfinished parts wait).
std::vector<std::string> hiddenEntries(const std::string& folder)
{
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return name[0] != '.'; }),
                names.end());
    return names;
}

}  // namespace

TEST(ExplorerEndToEnd, TheOwnersFileOperations)
{
    OrvaneServer server(explorerOptions());
    server.createAndLogIn("explorerowner", kExplorerPassword, "owner@example.com");
    TempDir dir;
    Poco::File(dir.file("folder")).createDirectories();
    Poco::File(dir.file("other")).createDirectories();
    writeFile(dir.file("folder/a.txt"), "alpha");
    writeFile(dir.file("keep.txt"), "keep");
    const std::string folder = dir.file("folder");

    const struct {
        const char* operation;
        std::vector<std::pair<std::string, std::string>> fields;
        const char* expected;
    } cases[] = {
        {"createfolder", {{"path", folder}, {"name", "made"}}, "createfolder|1|"},
        {"createfolder", {{"path", folder}, {"name", "made"}}, "createfolder|0|"},
        {"createfolder",
         {{"path", folder}, {"name", "../x"}},
         "createfolder|0|Use a name without \"/\"."},
        {"createfolder",
         {{"path", folder}, {"name", "a/b"}},
         "createfolder|0|Use a name without \"/\"."},
        {"createfolder",
         {{"path", folder}, {"name", "."}},
         "createfolder|0|Use a name other than \".\" and \"..\"."},
        {"createfolder",
         {{"path", folder}, {"name", std::string(300, 'x')}},
         "createfolder|0|Use a name of at most 255 bytes (letters outside ASCII take two to four "
         "each)."},
        {"renamefile",
         {{"path", folder}, {"name", "a.txt"}, {"newname", "../keep.txt"}},
         "renamefile|0|Use a name without \"/\"."},
        {"renamefile",
         {{"path", folder}, {"name", "a.txt"}, {"newname", "b.txt"}},
         "renamefile|1|"},
        {"renameormove",
         {{"fromname", folder + "/b.txt"}, {"toname", dir.file("other/b.txt")}},
         "renameormove|1|"},
        {"copyfile",
         {{"path", dir.path()}, {"name", "folder"}, {"copyto", folder + "/made"}},
         "copyfile|0|Copy into the destination directory will be recursive"},
        {"deletefile", {{"path", folder}, {"name", "missing"}}, "deletefile|0|"},
        {"deletefile", {{"path", folder}, {"name", "made"}}, "deletefile|1|"},
        {"deletefile", {{"path", folder}, {"name", "../keep.txt"}}, "deletefile|0|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.fields[1].second);
        EXPECT_EQ(c.expected, explorerCommand(server, c.operation, c.fields));
    }
    EXPECT_EQ("alpha", readFile(dir.file("other/b.txt")));
    EXPECT_EQ("keep", readFile(dir.file("keep.txt")));
    EXPECT_FALSE(Poco::File(folder + "/made").exists());
    EXPECT_FALSE(Poco::File(dir.file("x")).exists());

    // Uploads land in the folder named.
    writeFile(dir.file("upload.bin"), std::string(70000, 'u') + "\r\n--\r\n");
    const HttpReply uploaded = server.curl("/upload?appname=explorer&path=" + folder,
                                           {"-F", "file=@" + dir.file("upload.bin")});
    EXPECT_EQ(200, uploaded.status) << uploaded.body;
    EXPECT_EQ(readFile(dir.file("upload.bin")), readFile(folder + "/upload.bin"));
    const HttpReply refused =
        server.curl("/upload?appname=explorer", {"-F", "file=@" + dir.file("upload.bin")});
    EXPECT_NE(std::string::npos, refused.body.find("Upload Failed: Bad Params")) << refused.body;

    // Without cookies: not the owner.
    server.clearCookies();
    EXPECT_EQ("Authentication Failed|0|Bad Role",
              explorerCommand(server, "deletefile", {{"path", folder}, {"name", "upload.bin"}}));
    EXPECT_TRUE(Poco::File(folder + "/upload.bin").exists());
    EXPECT_EQ(0, server.stop());
}

TEST(ExplorerEndToEnd, ACutUploadLeavesNothingUnderTheFilesNameAndItsRetryIsStoredWhole)
{
    OrvaneServer server(explorerOptions());
    server.createAndLogIn("explorerowner", kExplorerPassword, "owner@example.com");
    TempDir dir;
    const std::string folder = dir.file("files");
    Poco::File(folder).createDirectories();
    writeFile(folder + "/there.bin", "the owner's older file");
    std::string whole;
    for (int i = 0; i < 300000; ++i) whole += static_cast<char>('a' + i % 26);
    writeFile(dir.file("whole.bin"), whole);
    const auto listed = [&](const std::string& name) {
        const std::string list = server.post("/core/getfilelist", {{"path", folder}}).body;
        return list.find(name) != std::string::npos;
    };

    for (const bool chunked : {false, true}) {
        const std::string name = chunked ? "chunked.bin" : "length.bin";
        SCOPED_TRACE(name);
        // The client ends the connection two thirds into the file's data.
        EXPECT_EQ(400, cutUpload(server, folder, name, whole, 200000, chunked));
        EXPECT_FALSE(Poco::File(folder + "/" + name).exists());
        EXPECT_FALSE(listed(name));
        // What came waits, hidden, for a resume by offset.
        ASSERT_EQ(1u, hiddenEntries(folder).size());
        const std::string kept = readFile(folder + "/" + hiddenEntries(folder)[0]);
        EXPECT_FALSE(kept.empty());
        EXPECT_TRUE(whole.compare(0, kept.size(), kept) == 0);

        // The retry is a whole new upload: taken and stored whole, the part gone with it.
        writeFile(dir.file(name), whole);
        const HttpReply retried = server.curl("/upload?appname=explorer&path=" + folder,
                                              {"-F", "file=@" + dir.file(name)});
        EXPECT_EQ(200, retried.status);
        EXPECT_EQ("Upload Succeeded", retried.body);
        EXPECT_TRUE(readFile(folder + "/" + name) == whole);
        EXPECT_TRUE(listed(name));
        EXPECT_EQ(std::vector<std::string>{}, hiddenEntries(folder));
    }

    // The owner's files may take hidden names.
    writeFile(dir.file("dotfile"), "settings");
    const HttpReply hidden = server.curl("/upload?appname=explorer&path=" + folder,
                                         {"-F", "file=@" + dir.file("dotfile") + ";filename=.rc"});
    EXPECT_EQ("Upload Succeeded", hidden.body);
    EXPECT_EQ("settings", readFile(folder + "/.rc"));
    Poco::File(folder + "/.rc").remove();

    // A cut upload of a name that is taken never touches the file there.
    EXPECT_EQ(400, cutUpload(server, folder, "there.bin", whole, 200000, false));
    EXPECT_EQ("the owner's older file", readFile(folder + "/there.bin"));
    EXPECT_EQ(std::vector<std::string>{}, hiddenEntries(folder));

    // A caller that resumes sends the rest from where the cut left it.
    EXPECT_EQ(400, cutUpload(server, folder, "resumed.bin", whole, 100000, false));
    ASSERT_EQ(1u, hiddenEntries(folder).size());
    const std::size_t came = readFile(folder + "/" + hiddenEntries(folder)[0]).size();
    writeFile(dir.file("resumed.bin"), whole.substr(came));
    const HttpReply rest = server.curl(
        "/upload?appname=explorer&path=" + folder,
        {"-H", "Offset: " + std::to_string(came), "-F", "file=@" + dir.file("resumed.bin")});
    EXPECT_EQ("Upload Succeeded", rest.body);
    EXPECT_TRUE(readFile(folder + "/resumed.bin") == whole);
    EXPECT_EQ(std::vector<std::string>{}, hiddenEntries(folder));
    EXPECT_EQ(0, server.stop());
}

TEST(ExplorerEndToEnd, ACopyOfManyFilesReportsItsStatusAndALogOutStopsALongOne)
{
    OrvaneServer server(explorerOptions());
    server.createAndLogIn("explorerowner", kExplorerPassword, "owner@example.com");
    TempDir dir;
    const std::string source = dir.file("many");
    for (int i = 0; i < 20000; ++i) {
        const std::string sub = source + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0) Poco::File(sub).createDirectories();
        writeFile(sub + "/f" + std::to_string(i), std::to_string(i * 7));
    }
    Poco::File(dir.file("dest")).createDirectories();
    EXPECT_EQ(
        "copyfile|1|",
        explorerCommand(server, "copyfile",
                        {{"path", dir.path()}, {"name", "many"}, {"copyto", dir.file("dest")}}));
    EXPECT_EQ("copyfilestatus|1|", explorerCommand(server, "copyfilestatus", {}));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (explorerCommand(server, "copyfilestatus", {}) != "copyfilestatus|0|" &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ("copyfilestatus|0|", explorerCommand(server, "copyfilestatus", {}));
    const ToolResult diff = runTool("diff", {"-r", source, dir.file("dest/many")});
    EXPECT_EQ(0, diff.exitCode) << diff.out.substr(0, 2000);

    // The same tree again, with a file that takes a while to copy (2 GiB long, 128 MiB of
    // data between holes), is stopped by the log-out within the bound: the copy stays short
    // of the tree, and the large file is not left partly copied. The copy lies on the disk the
    // build is on, where it is slower than in a memory file system.
    struct DiskFolder {
        std::string path;
        ~DiskFolder()
        {
            try {
                Poco::File(path).remove(true);
            } catch (...) {
            }
        }
    } disk{Poco::Path::current() + "explorer-copy-" + std::to_string(::getpid())};
    Poco::File(disk.path + "/dest").createDirectories();
    writeSlowCopySource(source + "/huge.bin", 32768);
    EXPECT_EQ(
        "copyfile|1|",
        explorerCommand(server, "copyfile",
                        {{"path", dir.path()}, {"name", "many"}, {"copyto", disk.path + "/dest"}}));
    const auto before = std::chrono::steady_clock::now();
    const HttpReply out = server.post("/core/logoutprofile", {});
    EXPECT_NE(std::string::npos, out.body.find("<result>1</result>")) << out.body;
    // The plug-in waits at most "ExplorerCopyStopWaitMs" (5 s) for the copy to end before it
    // hands the copy to the keeper, and a busy disk can hold one block's write that long: the
    // bound is that wait and the rest of the log-out on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5 + 10));
    const ToolResult copied =
        runTool("find", {disk.path + "/dest/many", "-type", "f", "-printf", "%P\\n"});
    std::size_t files = 0;
    for (std::size_t at = copied.out.find('\n'); at != std::string::npos;
         at = copied.out.find('\n', at + 1))
        ++files;
    EXPECT_LT(files, 20001u);
    // The small files go in one block each; the large one is gone or whole.
    const std::string huge = disk.path + "/dest/many/huge.bin";
    if (Poco::File(huge).exists()) {
        EXPECT_EQ(0, runTool("cmp", {source + "/huge.bin", huge}).exitCode);
    }
    EXPECT_EQ(0, server.stop());
}
