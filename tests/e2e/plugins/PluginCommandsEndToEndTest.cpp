// The owner's plug-in commands through the running program: archives uploaded with curl -F
// and unpacked below the program's plug-ins folder (never anywhere else), and the plug-in
// "explorer" listed, suspended, resumed and deleted.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Orvane::Test;

namespace {

// Each test starts a server of its own with the explorer already in place, creates and logs in an
// owner, and then drives the commands over HTTP with that owner's session. Archives are built on
// disk by Python, sent as form fields, and judged twice: by the short reply text and by what then
// lies in the program folder. Plug-in state is read back from the XML lists and from the plug-in's
// own folder. Every test ends by stopping the server and expecting exit code 0, so a failure
// during shutdown counts as well.
const std::string OWNER_PASSWORD = "0123456789abcdef0123456789abcdef01234567";

/// Writes a zip archive of (name, content) members made by Python's zipfile to `path`.
void makeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& members, bool deflate)
{
    // Member names and contents travel as process arguments instead of being pasted into the
    // Python source, so quotes or "../" in them need no escaping. Under "-c" the path is
    // sys.argv[1], so member i has its name at 2 + 2i and its content at 3 + 2i; the second member
    // uses 4 and 5.
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w'," +
                         std::string(deflate ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") +
                         ")\n";
    // The second slot is kept for the script, which is complete only after the loop; the path must
    // stay third to arrive as sys.argv[1].
    std::vector<std::string> args = {"-c", "", path};
    for (std::size_t i = 0; i < members.size(); ++i) {
        script += "z.writestr(sys.argv[" + std::to_string(2 + 2 * i) + "],sys.argv[" +
                  std::to_string(3 + 2 * i) + "])\n";
        args.push_back(members[i].first);
        args.push_back(members[i].second);
    }
    args[1] = script + "z.close()\n";
    const ToolResult made = runTool("/usr/bin/python3", args);
    // A fatal assertion needs a function returning void and leaves only this helper, so the
    // calling test runs on after a failure here.
    ASSERT_EQ(0, made.exitCode) << made.err;
}

// Maps each built file to its place relative to the program folder, which is where the tests later
// look for it.
OrvaneServer::Options withExplorer()
{
    OrvaneServer::Options options;
    options.programFiles[buildPath("ORVANE_EXPLORER_DIR") + "/explorer.so"] =
        "plugins/explorer/explorer.so";
    options.programFiles[buildPath("ORVANE_EXPLORER_DIR") + "/manifest.xml"] =
        "plugins/explorer/manifest.xml";
    return options;
}

TEST(PluginCommandsEndToEnd, InstallZipUnpacksOnlyBelowThePluginsFolder)
{
    OrvaneServer server(withExplorer());
    server.createAndLogIn("zipowner", OWNER_PASSWORD, "zipowner@example.com");
    const std::string program = server.programFolder();
    TempDir source;

    // Two parts: stored members in a two-level path, and a deflated one.
    makeZip(source.file("one.zip"),
            {{"plugins/notes/manifest.xml", "<OrvaneManifest/>"},
             {"plugins/notes/deep/er/readme.txt", "stored text"}},
            false);
    makeZip(source.file("two.zip"), {{"plugins/more/data.txt", std::string(100000, 'd')}}, true);
    // Both archives go in one request as separate fields, and a single reply answers for the two.
    HttpReply reply = server.curl("/core/installzip", {"-F", "a=@" + source.file("one.zip"), "-F",
                                                       "b=@" + source.file("two.zip")});
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("Zip Install OK", reply.body);
    EXPECT_EQ("stored text", readFile(program + "/plugins/notes/deep/er/readme.txt"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 characters.
    EXPECT_TRUE(std::string(100000, 'd') == readFile(program + "/plugins/more/data.txt"));
    EXPECT_FALSE(Poco::File(program + "/upload.zip").exists());

    // Archives naming places outside "plugins/": nothing of them is written.
    const std::string core = readFile(program + "/core.so");
    TempDir outside;
    // The names climb out of the folder, give an absolute path, hit a file of the program itself,
    // and start with "plugins/" yet resolve to "escaped" beside it, which a check of the prefix
    // alone would let through.
    const std::vector<std::string> names = {"../x", outside.file("abs"), "core.so",
                                            "plugins/../escaped"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string zip = source.file("bad" + std::to_string(i) + ".zip");
        // The harmless member comes first, so an unpacker that wrote members before checking them
        // all would leave "plugins/fine" behind.
        makeZip(zip, {{"plugins/fine/a.txt", "fine"}, {names[i], "crafted"}}, false);
        reply = server.curl("/core/installzip", {"-F", "a=@" + zip});
        EXPECT_EQ("Zip Install Failed", reply.body);
    }
    EXPECT_FALSE(Poco::File(program + "/plugins/fine").exists());
    EXPECT_FALSE(Poco::File(program + "/../x").exists());
    EXPECT_FALSE(Poco::File(program + "/escaped").exists());
    EXPECT_FALSE(Poco::File(outside.file("abs")).exists());
    EXPECT_TRUE(core == readFile(program + "/core.so"));

    // A body that is no archive.
    writeFile(source.file("text.zip"), "no archive at all");
    reply = server.curl("/core/installzip", {"-F", "a=@" + source.file("text.zip")});
    EXPECT_EQ("Zip Install Failed", reply.body);
    EXPECT_EQ(0, server.stop());
}

TEST(PluginCommandsEndToEnd, AnArchiveOverTheLoadedExplorerLeavesItServing)
{
    OrvaneServer server(withExplorer());
    server.createAndLogIn("overowner", OWNER_PASSWORD, "overowner@example.com");
    const std::string program = server.programFolder();
    const std::string library = program + "/plugins/explorer/explorer.so";
    TempDir work;
    // Serves as the sign of life: the explorer itself has to make the folder and answer "1".
    auto createFolder = [&](const std::string& name) {
        return xmlText(
            server.post("/app/explorer/createfolder", {{"path", work.path()}, {"name", name}}).body,
            "/commands/command/result");
    };
    // Without this first success the later calls could not show that the replacement made no
    // difference.
    ASSERT_EQ("1", createFolder("before"));

    // The loaded library replaced by junk, then by another real library: each time the
    // explorer goes on serving from the library it loaded.
    writeFile(work.file("junk"), std::string(200000, 'Z'));
    // Python loads zlib and then finds its file in the list of its own mapped files, which spares
    // the test a fixed library path but ties it to Linux.
    const ToolResult zlib = runTool(
        "/usr/bin/python3",
        {"-c", "import ctypes\nctypes.CDLL('libz.so.1')\n"
               "print([l.split()[-1] for l in open('/proc/self/maps') if 'libz.so' in l][0])"});
    ASSERT_EQ(0, zlib.exitCode) << zlib.err;
    // The cut at the line break drops what print appends, leaving a usable path.
    const std::vector<std::pair<std::string, std::string>> replacements = {
        {"junk", work.file("junk")},
        {"another library", zlib.out.substr(0, zlib.out.find('\n'))},
    };
    for (const auto& replacement : replacements) {
        SCOPED_TRACE(replacement.first);
        const std::string zip = work.file(replacement.first + ".zip");
        // The member is read from a file here, because a library holds zero bytes that a process
        // argument cannot carry.
        const ToolResult made =
            runTool("/usr/bin/python3",
                    {"-c",
                     "import zipfile,sys\n"
                     "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                     "    z.write(sys.argv[2],'plugins/explorer/explorer.so')\n",
                     zip, replacement.second});
        ASSERT_EQ(0, made.exitCode) << made.err;
        const HttpReply reply = server.curl("/core/installzip", {"-F", "a=@" + zip});
        EXPECT_EQ("Zip Install OK", reply.body);
        // The file on disk must really be the new one; otherwise the explorer's next answer would
        // prove nothing.
        EXPECT_TRUE(readFile(replacement.second) == readFile(library));
        EXPECT_EQ("1", createFolder("after " + replacement.first));
        EXPECT_TRUE(Poco::File(work.file("after " + replacement.first)).isDirectory());
    }
    EXPECT_EQ(0, server.stop());
}

TEST(PluginCommandsEndToEnd, ExplorerIsListedSuspendedResumedAndDeleted)
{
    OrvaneServer server(withExplorer());
    server.createAndLogIn("lifeowner", OWNER_PASSWORD, "lifeowner@example.com");
    // The path relative to the program folder identifies the plug-in, both in the list and as the
    // argument of the commands.
    const std::string key = "plugins/explorer/explorer.so";
    const std::string folder = server.programFolder() + "/plugins/explorer";
    // The XPath count comes back as text, hence the comparisons with "0" and "1".
    auto launchCount = [&server] {
        return xmlText(server.curl("/core/getpluginlaunchlist").body,
                       "count(/launchableplugins/plugin)");
    };

    const std::string list = server.curl("/core/getpluginlist").body;
    ASSERT_TRUE(xmlWellFormed(list)) << list;
    EXPECT_EQ(key, xmlText(list, "/plugins/plugin[shortname='explorer']/path"));
    EXPECT_EQ("no", xmlText(list, "/plugins/plugin[shortname='explorer']/suspended"));

    auto command = [&server, &key](const std::string& operation) {
        return xmlText(server.curl("/core/" + operation + "?plugin=" + key).body,
                       "/commands/command/result");
    };
    // A suspended plug-in leaves the launch list but stays in the full list, marked there and by a
    // file in its folder.
    EXPECT_EQ("1", command("suspendplugin"));
    EXPECT_EQ("0", launchCount());
    EXPECT_TRUE(Poco::File(folder + "/.suspendplugin").exists());
    EXPECT_EQ("yes", xmlText(server.curl("/core/getpluginlist").body,
                             "/plugins/plugin[shortname='explorer']/suspended"));

    EXPECT_EQ("1", command("resumeplugin"));
    EXPECT_EQ("1", launchCount());
    // Resuming has to remove the marker as well as bring the plug-in back to the launch list.
    EXPECT_FALSE(Poco::File(folder + "/.suspendplugin").exists());

    // Deletion is tried on the resumed plug-in and takes its whole folder; as it was the only one,
    // the list ends up empty.
    EXPECT_EQ("1", command("deleteplugin"));
    EXPECT_EQ("0", launchCount());
    EXPECT_FALSE(Poco::File(folder).exists());
    EXPECT_EQ("<plugins></plugins>", server.curl("/core/getpluginlist").body);
    EXPECT_EQ(0, server.stop());
}

}  // namespace
