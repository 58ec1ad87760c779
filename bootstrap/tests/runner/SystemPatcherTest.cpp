#include "orvane/runner/SystemPatcher.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"

#include "orvane/platform/LauncherHandOver.h"
#include "orvane/util/Checksum.h"

#include "UpdateTestSupport.h"
#include "support/ScopedWorkingDir.h"

#include <Poco/String.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace Orvane::Test;
using Orvane::Patch::SystemPatcher;
using Orvane::Plugin::Manifest;

namespace {

bool exists(const std::string& path) { return Poco::File(path).exists(); }

/// Sets the file's modification time, as `touch -d` reads `when` ("167 hours ago").
void touch(const std::string& path, const std::string& when)
{
    // A failed ASSERT_EQ returns from this helper alone, so the calling test would run on with the
    // file's old time.
    ASSERT_EQ(0, runTool("touch", {"-d", when, path}).exitCode);
}

// Asks for the user running the tests; a missing file also counts as not executable.
bool isExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

/// The package `name` re-signed with every checksum in upper case.
void upperCaseChecksums(UpdateServer& server, const std::string& name)
{
    const std::string path = server.root() + "/" + name + "/manifest.xml";
    Manifest manifest;
    ASSERT_TRUE(manifest.loadData(path, false));
    // Taken as a copy, because clearFileData() empties the manifest before the loop reads the
    // entries back in.
    const Manifest::FileList files = manifest.getFileList();
    manifest.clearFileData();
    for (const auto& file : files)
        manifest.addFileData(file.second->getFileName(), Poco::toUpper(file.second->getCheckSum()),
                             file.second->getFilePath(), file.second->isExecutable());
    // Signed again after the change, so that a run gets past loading the manifest and fails at the
    // checksum comparison instead.
    ASSERT_TRUE(manifest.writeData(path, manifestKeys().privateKey, "1"));
}

/// A manifest listing `entries` (path -> checksum of its content), signed, as the package
/// `name`; each listed file is served gzip-compressed.
void serveCraftedPackage(UpdateServer& server, const std::string& name,
                         const std::map<std::string, std::string>& entries)
{
    const std::string folder = server.root() + "/" + name;
    Poco::File(folder).createDirectories();
    Manifest manifest;
    writeFile(folder + "/t.xml", manifestXml("<Meta><Name>" + name +
                                             "</Name><Version>2.0.0.0</Version><OS>Linux"
                                             "</OS><BaseURL>" +
                                             server.packageURL(name) + "</BaseURL></Meta>"));
    // The template carries no signature, so it is loaded with `false`; the signed result is
    // written as manifest.xml below.
    ASSERT_TRUE(manifest.loadData(folder + "/t.xml", false));
    for (const auto& entry : entries) {
        // One scratch file serves every entry in turn: its checksum goes into the manifest and its
        // compressed copy is what the server hands out.
        writeFile(folder + "/content", entry.second);
        std::string sum;
        ASSERT_TRUE(Orvane::Util::getMD5FileChecksum(folder + "/content", sum));
        // The name is the part after the last slash or backslash: "../escaped.txt" gives
        // "escaped.txt". Without a separator find_last_of returns npos, npos + 1 wraps to 0, and
        // the whole path is the name.
        manifest.addFileData(entry.first.substr(entry.first.find_last_of("/\\") + 1), sum,
                             entry.first, false);
        // Served where BaseURL + path + ".gz" leads (inside or outside the package).
        const std::string served =
            std::filesystem::path(folder + "/" + entry.first + ".gz").lexically_normal().string();
        // For package "evil", "../escaped.txt" normalises to escaped.txt.gz directly under the
        // server root. Since the file really is there, a run that wrongly asked for it would get
        // it, and a refusal cannot be mistaken for a failed download.
        Poco::File(served.substr(0, served.rfind('/'))).createDirectories();
        // The paths go in as $1 and $2 (the extra "sh" becomes $0), so spaces or quotes in them
        // need no escaping.
        ASSERT_EQ(
            0, runTool("sh", {"-c", "gzip -c \"$1\" > \"$2\"", "sh", folder + "/content", served})
                   .exitCode);
    }
    ASSERT_TRUE(manifest.writeData(folder + "/manifest.xml", manifestKeys().privateKey, "1"));
}

// googletest builds a new fixture for each test, so folders, server, patcher and cancel event do
// not carry over from one test to the next.
class SystemPatcherTest : public ::testing::Test {
protected:
    // Runs once the members below exist but before the test body, so the keys have been asked for
    // before the body signs a package.
    void SetUp() override { manifestKeys(); }

    /// A plug-in folder `name` holding `files` and a local manifest at version 1.0.0.0 whose
    /// BaseURL is the package `package`.
    std::string pluginFolder(const std::string& name, const std::string& package,
                             const Files& files = {})
    {
        const std::string folder = dir.file(name);
        writeFiles(folder, files);
        writeLocalManifest(folder, name, "1.0.0.0", server.packageURL(package));
        return folder;
    }

    // Declared first and therefore destroyed last: the folder outlives the server and the patcher.
    TempDir dir;
    UpdateServer server;
    SystemPatcher patcher;
    Poco::Event cancel;
};

}  // namespace

// A week is 168 hours: a marker 167 hours old still blocks an unforced check, one of 168 hours
// does not. needsPatch() reads the marker's modification time, which is why the test sets it with
// touch().
TEST_F(SystemPatcherTest, UnforcedChecksWaitAWeekAfterTheLastOne)
{
    server.makePackage("pkg", Files{{"a.txt", "new"}}, "2.0.0.0");
    const std::string folder = pluginFolder("p", "pkg");
    const std::string marker = folder + "/.lastchecked";
    LogSequence log({"BootPatcher"});
    Manifest remote;

    writeFile(marker, "...\n");
    touch(marker, "167 hours ago");
    EXPECT_FALSE(patcher.needsPatch(folder, folder, remote, false, false));
    EXPECT_TRUE(log.has("BootPatcher|Patcher: " + folder + " patched recently, skipping!"));
    EXPECT_TRUE(exists(marker));
    // Being blocked by the marker must cost no network traffic, not even the manifest.
    EXPECT_TRUE(server.requests().empty());

    // Forced: the marker does not count; the update found removes it.
    EXPECT_TRUE(patcher.needsPatch(folder, folder, remote, true, false));
    EXPECT_EQ("2.0.0.0", remote.getMetaData().Version);
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(std::vector<std::string>{"/pkg/manifest.xml"}, server.requests());

    writeFile(marker, "...\n");
    touch(marker, "168 hours ago");
    EXPECT_TRUE(patcher.needsPatch(folder, folder, remote, false, false));
    EXPECT_FALSE(exists(marker));
    // One request and not two, because the read above already took the request of the forced
    // check.
    EXPECT_EQ(1u, server.requests().size());

    // A marker dated in the future is not due either.
    writeFile(marker, "...\n");
    // A relative time without "ago" lies ahead, so this dates the marker two hours from now.
    touch(marker, "2 hours");
    EXPECT_FALSE(patcher.needsPatch(folder, folder, remote, false, false));
    EXPECT_TRUE(server.requests().empty());
}

// Whatever the reason for finding no update, needsPatch() returns false and leaves a marker, so a
// broken or unreachable server is not asked again at every unforced check.
TEST_F(SystemPatcherTest, ChecksWithoutAnUpdateWriteTheMarker)
{
    server.makePackage("same", Files{{"a.txt", "a"}}, "1.0.0.0");
    server.makePackage("older", Files{{"a.txt", "a"}}, "0.9.9.9");
    server.makePackage("malformed", Files{{"a.txt", "a"}}, "2.0");
    server.makePackage("windows", Files{{"a.txt", "a"}}, "2.0.0.0");
    // Listed files without a signature.
    Poco::File(server.root() + "/unsigned").createDirectories();
    writeFile(server.root() + "/unsigned/manifest.xml",
              manifestXml(metaXml("unsigned", "<BaseURL>x</BaseURL>"), "",
                          "<File Path=\"a.txt\" Checksum=\"0cc175b9c0f1b6a831c399e269772661\" "
                          "Executable=\"0\">a.txt</File>"));
    {
        // The remote manifest names another operating system.
        Manifest m;
        const std::string path = server.root() + "/windows/manifest.xml";
        ASSERT_TRUE(m.loadData(path, false));
        // The operating system is changed in a copy of the metadata, from which a second manifest
        // is built; the files are then carried over one by one.
        Manifest::ManifestData meta = m.getMetaData();
        meta.OS = "Windows";
        Manifest other(meta);
        for (const auto& f : m.getFileList())
            other.addFileData(f.second->getFileName(), f.second->getCheckSum(),
                              f.second->getFilePath(), false);
        // Signed with the valid key, so the refusal comes from the operating system and not from
        // the signature. The two cases log different messages.
        ASSERT_TRUE(other.writeData(path, manifestKeys().privateKey, "1"));
    }

    const struct {
        std::string name, baseURL, logged;
    } cases[] = {
        {"same", server.packageURL("same"), "Patcher: Remote version 1.0.0.0 local version"},
        {"older", server.packageURL("older"), "Patcher: Remote version 0.9.9.9"},
        {"malformed", server.packageURL("malformed"), "Patcher: Remote version 2.0 "},
        {"unsigned", server.packageURL("unsigned"), "Patcher: Unable to load remote manifest "},
        {"windows", server.packageURL("windows"), "Patcher: Failed to meet Manifest Requirements"},
        {"unreachable", "http://127.0.0.1:1/", "Patcher: Unable to load remote manifest "},
        {"nobase", "", "Patcher: Invalid Manifest. Skipping: "},
    };
    // Every case gets its own folder, without a marker, and its own log capture. A marker left by
    // an earlier case would otherwise suppress the check, and an earlier message could satisfy the
    // wrong case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(c.name);
        writeLocalManifest(folder, c.name, "1.0.0.0", c.baseURL);
        LogSequence log({"BootPatcher"});
        Manifest remote;
        EXPECT_FALSE(patcher.needsPatch(folder, folder, remote, false, false));
        EXPECT_TRUE(log.has("BootPatcher|" + c.logged));
        EXPECT_EQ("...\n", readFile(folder + "/.lastchecked"));
    }
}

// A plug-in run does the whole job in one call: it fetches what differs, swaps it in, and leaves
// neither ".rep" files nor a marker behind.
TEST_F(SystemPatcherTest, PluginRunSwapsChangedFilesInAndWritesTheManifest)
{
    const std::string input = dir.file("input");
    writeFiles(input, Files{{"same.txt", "unchanged\n"},
                            {"changed.txt", "new text\n"},
                            {"sub/deep/added.bin", std::string(200000, 'x')},
                            {"tool.sh", "#!/bin/sh\n"}});
    // Set before makePackage() so that the package records it. The plug-in folder has no tool.sh
    // yet, so the execute bit checked below can come only from the update.
    chmod((input + "/tool.sh").c_str(), 0755);
    server.makePackage("pkg", input, "2.0.0.0");
    const std::string folder =
        pluginFolder("p", "pkg", Files{{"same.txt", "unchanged\n"}, {"changed.txt", "old\n"}});

    // The first folder is the one patched, the second holds the ".lastchecked" marker; for a
    // plug-in they are the same. The last argument is true for a system run.
    EXPECT_TRUE(patcher.startPatch(folder, folder, cancel, false));
    for (const char* file : {"same.txt", "changed.txt", "sub/deep/added.bin", "tool.sh"}) {
        EXPECT_TRUE(sameBytes(input + "/" + file, folder + "/" + file)) << file;
        EXPECT_FALSE(exists(folder + "/" + file + ".rep")) << file;
    }
    EXPECT_TRUE(isExecutable(folder + "/tool.sh"));
    EXPECT_FALSE(isExecutable(folder + "/changed.txt"));
    EXPECT_EQ("2.0.0.0", manifestVersion(folder + "/manifest.xml"));
    Manifest written;
    EXPECT_TRUE(written.loadData(folder + "/manifest.xml", true));  // still signed
    EXPECT_FALSE(exists(folder + "/.lastchecked"));
    // same.txt is missing from the list because its local checksum already matches. The others are
    // fetched in path order.
    EXPECT_EQ((std::vector<std::string>{"/pkg/manifest.xml", "/pkg/changed.txt.gz",
                                        "/pkg/sub/deep/added.bin.gz", "/pkg/tool.sh.gz"}),
              server.requests());

    // Everything is good now: the next run downloads nothing and records the check.
    EXPECT_TRUE(patcher.startPatch(folder, folder, cancel, false));
    EXPECT_EQ(std::vector<std::string>{"/pkg/manifest.xml"}, server.requests());
    EXPECT_EQ("...\n", readFile(folder + "/.lastchecked"));
}

// In a system run the old files stay in use: new ones wait as ".rep" and "doupdate" tells that
// they are complete. The launcher is the exception and is replaced during the run.
TEST_F(SystemPatcherTest, SystemRunStagesTheUpdateAndReplacesTheLauncherAtOnce)
{
    server.makePackage("system",
                       Files{{"orvane", "new program"},
                             {"lib/liborvane.so", "new library"},
                             {"launcher", "new launcher"},
                             {"kept.txt", "kept"}},
                       "2.0.0.0");
    const std::string program = dir.file("program");
    writeFiles(program, Files{{"orvane", "old program"},
                              {"lib/liborvane.so", "old library"},
                              {"launcher", "old launcher"},
                              {"kept.txt", "kept"}});
    writeLocalManifest(program, "system", "1.0.0.0", server.packageURL("system"));
    const std::string oldManifest = readFile(program + "/manifest.xml");
    Poco::File(dir.file("data")).createDirectories();
    // The run below gets "" as its folder, so its paths are relative to the working directory.
    // This must stay in scope until both runs are done.
    ScopedWorkingDir inProgram(program);

    LogSequence log({"BootPatcher"});
    EXPECT_TRUE(patcher.startPatch("", dir.file("data"), cancel, true));
    EXPECT_TRUE(exists(program + "/doupdate"));
    EXPECT_EQ("old program", readFile(program + "/orvane"));
    EXPECT_EQ("new program", readFile(program + "/orvane.rep"));
    EXPECT_EQ("old library", readFile(program + "/lib/liborvane.so"));
    EXPECT_EQ("new library", readFile(program + "/lib/liborvane.so.rep"));
    EXPECT_FALSE(exists(program + "/kept.txt.rep"));
    EXPECT_EQ(oldManifest, readFile(program + "/manifest.xml"));
    EXPECT_EQ("2.0.0.0", manifestVersion(program + "/manifest.xml.rep"));
    // The launcher is not running: the new one is in place already.
    EXPECT_EQ("new launcher", readFile(program + "/launcher"));
    EXPECT_FALSE(exists(program + "/launcher.rep"));
    EXPECT_TRUE(log.has("BootPatcher|Patcher: Replacing LAUNCHER."));
    // The marker would go to the data folder, not the program folder; a run that found an update
    // writes none.
    EXPECT_FALSE(exists(dir.file("data/.lastchecked")));

    // A run that finds everything staged starts over: "doupdate" goes first, and comes back.
    EXPECT_TRUE(patcher.startPatch("", dir.file("data"), cancel, true));
    EXPECT_TRUE(exists(program + "/doupdate"));
    // Covers both runs: the first fetches the manifest and three files, the second just the
    // manifest, since the ".rep" files already match their checksums.
    EXPECT_EQ((std::vector<std::string>{"/system/manifest.xml", "/system/launcher.gz",
                                        "/system/lib/liborvane.so.gz", "/system/orvane.gz",
                                        "/system/manifest.xml"}),
              server.requests());
}

TEST_F(SystemPatcherTest, SystemRunFindingEverythingGoodRewritesTheManifest)
{
    server.makePackage("system", Files{{"orvane", "program"}}, "2.0.0.0");
    const std::string program = dir.file("program");
    writeFiles(program, Files{{"orvane", "program"}});
    writeLocalManifest(program, "system", "1.0.0.0", server.packageURL("system"));
    Poco::File(dir.file("data")).createDirectories();
    ScopedWorkingDir inProgram(program);

    LogSequence log({"BootPatcher"});
    EXPECT_TRUE(patcher.startPatch("", dir.file("data"), cancel, true));
    EXPECT_TRUE(log.has("BootPatcher|Patcher: Everything up to date."));
    EXPECT_EQ("2.0.0.0", manifestVersion(program + "/manifest.xml"));
    EXPECT_FALSE(exists(program + "/manifest.xml.rep"));
    EXPECT_FALSE(exists(program + "/doupdate"));
    EXPECT_TRUE(exists(dir.file("data/.lastchecked")));
}

// Verified ".rep" files survive a stopped run and are reused by the next, while the real files
// change only after the whole set has arrived.
TEST_F(SystemPatcherTest, AStoppedRunResumesWithoutDownloadingAgain)
{
    server.makePackage("pkg", Files{{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}}, "2.0.0.0");
    const std::string folder = pluginFolder("p", "pkg", Files{{"a.txt", "old"}});

    // Set before the first file: nothing is fetched but the manifest.
    cancel.set();
    LogSequence log({"BootPatcher"});
    EXPECT_FALSE(patcher.startPatch(folder, folder, cancel, false));
    EXPECT_TRUE(log.has("BootPatcher|Patcher: Patching Canceled.."));
    EXPECT_EQ(std::vector<std::string>{"/pkg/manifest.xml"}, server.requests());

    // Set while the second file downloads: the run stops before the third.
    Poco::Event stop;
    // The hook runs inside the log call that announces b.txt.gz, which makes the moment of the
    // stop exact. That download still finishes and is staged; c.txt is not requested.
    CapturedLog hook("BootPatcher", [&stop](const Poco::Message& m) {
        if (m.getText().find("Downloading : ") != std::string::npos &&
            m.getText().find("b.txt.gz") != std::string::npos)
            stop.set();
    });
    EXPECT_FALSE(patcher.startPatch(folder, folder, stop, false));
    EXPECT_EQ((std::vector<std::string>{"/pkg/manifest.xml", "/pkg/a.txt.gz", "/pkg/b.txt.gz"}),
              server.requests());
    EXPECT_EQ("old", readFile(folder + "/a.txt"));  // nothing swapped in
    EXPECT_EQ("A", readFile(folder + "/a.txt.rep"));
    EXPECT_EQ("B", readFile(folder + "/b.txt.rep"));
    EXPECT_EQ("1.0.0.0", manifestVersion(folder + "/manifest.xml"));

    // A damaged replacement is fetched again; the good one is not.
    writeFile(folder + "/b.txt.rep", "damaged");
    // A new event is needed: the hook is still active, and as b.txt.gz is downloaded again it sets
    // `stop` once more, which would end this run too.
    Poco::Event fresh;
    EXPECT_TRUE(patcher.startPatch(folder, folder, fresh, false));
    EXPECT_EQ((std::vector<std::string>{"/pkg/manifest.xml", "/pkg/b.txt.gz", "/pkg/c.txt.gz"}),
              server.requests());
    EXPECT_EQ("A", readFile(folder + "/a.txt"));
    EXPECT_EQ("B", readFile(folder + "/b.txt"));
    EXPECT_EQ("C", readFile(folder + "/c.txt"));
}

// A file that fails its checksum or download fails the run as a whole: nothing is swapped in and
// the local manifest keeps its version.
TEST_F(SystemPatcherTest, DownloadsThatDoNotMatchFailTheRun)
{
    server.makePackage("upper", Files{{"a.txt", "A"}}, "2.0.0.0");
    // The download itself is intact here. Only the letter case of the listed checksum differs,
    // which shows that the comparison is case-sensitive.
    upperCaseChecksums(server, "upper");
    server.makePackage("missing", Files{{"a.txt", "A"}, {"b.txt", "B"}}, "2.0.0.0");
    Poco::File(server.root() + "/missing/a.txt.gz").remove();

    const struct {
        std::string package, logged;
    } cases[] = {
        {"upper", "Patcher: Checksum Mismatch after download : "},
        {"missing", "Patcher: Bad HTTP Get Status /missing/a.txt.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        const std::string folder = pluginFolder(c.package, c.package, Files{{"a.txt", "old"}});
        LogSequence log({"BootPatcher"});
        EXPECT_FALSE(patcher.startPatch(folder, folder, cancel, false));
        EXPECT_TRUE(log.has("BootPatcher|" + c.logged));
        EXPECT_TRUE(log.has(
            "BootPatcher|Patcher: Patching Failed, Mismatch betwen Manifest File and Download"));
        EXPECT_EQ("old", readFile(folder + "/a.txt"));
        EXPECT_EQ("1.0.0.0", manifestVersion(folder + "/manifest.xml"));
    }
    // The other files of the failed run stay staged for the next one.
    EXPECT_EQ("B", readFile(dir.file("missing/b.txt.rep")));
}

TEST_F(SystemPatcherTest, ATransferCutShortIsNotSwappedIn)
{
    // A server of its own, which cuts short the body of the path given here.
    UpdateServer cutting({"/pkg/a.bin.gz"});
    std::string noise;
    // Gives bytes from 0 to 250; for i = 13 it is (102947 + 1) % 251 = 38. The largest product,
    // 299999 * 7919, is about 2.38 billion and fits a 32-bit unsigned, so the content is the same
    // on every run.
    for (unsigned i = 0; i < 300000; ++i) noise += static_cast<char>((i * 7919u + i / 13) % 251);
    cutting.makePackage("pkg", Files{{"a.bin", noise}}, "2.0.0.0");
    // Built by hand because pluginFolder() would point the manifest at the fixture's server.
    const std::string folder = dir.file("p");
    writeFiles(folder, Files{{"a.bin", "old"}});
    writeLocalManifest(folder, "p", "1.0.0.0", cutting.packageURL("pkg"));

    LogSequence log({"BootPatcher"});
    EXPECT_FALSE(patcher.startPatch(folder, folder, cancel, false));
    // The short body either ends the inflating early (a checksum mismatch) or makes it fail.
    EXPECT_TRUE(log.has("BootPatcher|Patcher: Checksum Mismatch after download : ") ||
                log.has("BootPatcher|Error: Exception while Patching "));
    EXPECT_EQ("old", readFile(folder + "/a.bin"));
    EXPECT_EQ("1.0.0.0", manifestVersion(folder + "/manifest.xml"));
}

// The limit counts inflated bytes: 300000 equal characters compress to far less than the 100000
// allowed, and pass it only while being unpacked.
TEST_F(SystemPatcherTest, AFileInflatingPastTheLimitIsRefusedAndRemoved)
{
    server.makePackage("big", Files{{"a.bin", std::string(300000, 'z')}}, "2.0.0.0");
    const std::string folder = pluginFolder("big", "big", Files{{"a.bin", "old"}});
    // This setting lives outside the fixture, so it is put back straight after the run. The check
    // in between is an EXPECT because a failing ASSERT would leave the test with the low limit
    // still set.
    Orvane::Settings()->getConfigEx()->setValue("MaxUpdateFileBytes", 100000);
    LogSequence log({"BootPatcher"});
    EXPECT_FALSE(patcher.startPatch(folder, folder, cancel, false));
    Orvane::Settings()->getConfigEx()->setValue("MaxUpdateFileBytes", 1073741824);
    EXPECT_TRUE(log.has("BootPatcher|Patcher: Download larger than allowed : " +
                        server.packageURL("big") + "a.bin.gz"));
    EXPECT_FALSE(exists(folder + "/a.bin.rep"));
    EXPECT_EQ("old", readFile(folder + "/a.bin"));
    EXPECT_EQ("1.0.0.0", manifestVersion(folder + "/manifest.xml"));
}

// Paths in a manifest must stay within the folder being patched, even when the manifest is
// properly signed. They are refused before any download.
TEST_F(SystemPatcherTest, EntriesLeadingOutOfTheFolderAreRefused)
{
    serveCraftedPackage(server, "evil",
                        {{"../escaped.txt", "outside"}, {"sub/../../up.txt", "up"}});
    serveCraftedPackage(server, "absolute", {{dir.file("absolute.txt"), "absolute"}});
    for (const char* package : {"evil", "absolute"}) {
        SCOPED_TRACE(package);
        // Placed one level down, so that the "evil" paths would land in "plugins", still inside
        // the temporary folder: "../escaped.txt" leads from plugins/evil to plugins/escaped.txt.
        const std::string folder = pluginFolder(std::string("plugins/") + package, package);
        LogSequence log({"BootPatcher"});
        EXPECT_FALSE(patcher.startPatch(folder, folder, cancel, false));
        EXPECT_TRUE(log.has("BootPatcher|Patcher: Refusing a file outside the folder : "));
    }
    // The ".rep" names are checked too, since a staged file outside the folder would be just as
    // wrong as a swapped-in one.
    for (const char* path : {"plugins/escaped.txt", "plugins/escaped.txt.rep", "plugins/up.txt",
                             "plugins/up.txt.rep", "absolute.txt", "absolute.txt.rep"})
        EXPECT_FALSE(exists(dir.file(path))) << path;
    // Only the manifests were fetched.
    for (const std::string& request : server.requests())
        EXPECT_NE(std::string::npos, request.find("manifest.xml")) << request;
}

// An install that gets as far as the download ends suspended whether it succeeds or not, so
// success can be read only from the return value.
TEST_F(SystemPatcherTest, InstallLeavesThePluginSuspended)
{
    server.makePackage("fresh", Files{{"fresh.txt", "fresh"}}, "1.0.0.0");
    const std::string folder = dir.file("plugins/fresh");
    EXPECT_TRUE(patcher.installPlugin(folder, server.packageURL("fresh"), cancel));
    EXPECT_EQ("fresh", readFile(folder + "/fresh.txt"));
    EXPECT_EQ("1.0.0.0", manifestVersion(folder + "/manifest.xml"));
    EXPECT_FALSE(patcher.isPluginPartlyInstalled(folder));
    EXPECT_TRUE(patcher.isPluginSuspended(folder));
    EXPECT_EQ("...\n", readFile(folder + "/.suspendplugin"));

    // A failed install also ends suspended and not partly installed.
    const std::string failed = dir.file("plugins/failed");
    // The server has no package "absent", so the manifest cannot be loaded.
    EXPECT_FALSE(patcher.installPlugin(failed, server.packageURL("absent"), cancel));
    EXPECT_FALSE(patcher.isPluginPartlyInstalled(failed));
    EXPECT_TRUE(patcher.isPluginSuspended(failed));

    // No base address: the folder is made, no marker written.
    LogSequence log({"BootPatcher"});
    const std::string bare = dir.file("plugins/bare");
    EXPECT_FALSE(patcher.installPlugin(bare, "", cancel));
    EXPECT_TRUE(exists(bare));
    EXPECT_FALSE(patcher.isPluginSuspended(bare));
    EXPECT_FALSE(patcher.isPluginPartlyInstalled(bare));

    // A folder that cannot be made.
    writeFile(dir.file("file"), "");
    // "file" is a regular file, so no folder can be created beneath it.
    EXPECT_FALSE(patcher.installPlugin(dir.file("file/sub"), server.packageURL("fresh"), cancel));
    EXPECT_TRUE(log.has("BootPatcher|Failed creating patch directory!"));
}

// Both calls can be repeated without harm and accept the folder with or without a trailing slash.
// Suspending does not create a missing folder.
TEST_F(SystemPatcherTest, SuspendAndResume)
{
    const std::string folder = dir.file("p");
    Poco::File(folder).createDirectories();
    EXPECT_TRUE(patcher.resumePlugin(folder));  // not suspended: still true
    EXPECT_TRUE(patcher.suspendPlugin(folder + "/"));
    EXPECT_TRUE(patcher.isPluginSuspended(folder));
    EXPECT_TRUE(patcher.suspendPlugin(folder));  // again
    EXPECT_TRUE(patcher.resumePlugin(folder));
    EXPECT_FALSE(patcher.isPluginSuspended(folder));
    EXPECT_FALSE(patcher.suspendPlugin(dir.file("absent")));
}

// deletePlugin() takes a path relative to the working directory and accepts just what lies below
// "plugins/". Links must not lead the deletion elsewhere.
TEST_F(SystemPatcherTest, DeleteRemovesOnlyAPluginFolder)
{
    ScopedWorkingDir inProgram(dir.path());
    writeFiles(dir.file("plugins/victim"), Files{{"a.txt", "a"}, {"sub/b.txt", "b"}});
    writeFiles(dir.file("outside"), Files{{"keep.txt", "keep"}});
    // This link sits inside the folder to be deleted: the link itself must go, while keep.txt
    // behind it must stay.
    ASSERT_EQ(0, symlink(dir.file("outside").c_str(), dir.file("plugins/victim/link").c_str()));
    // Here the plug-in folder itself is a link, which is refused below although its path starts
    // with "plugins/".
    ASSERT_EQ(0, symlink(dir.file("outside").c_str(), dir.file("plugins/linked").c_str()));

    LogSequence log({"BootPatcher"});
    EXPECT_TRUE(patcher.deletePlugin("plugins/victim/"));
    EXPECT_FALSE(exists(dir.file("plugins/victim")));
    EXPECT_EQ("keep", readFile(dir.file("outside/keep.txt")));

    for (const std::string& refused :
         {std::string("plugins/"), std::string("plugins/../outside"), std::string("plugins/linked"),
          dir.file("outside"), std::string("Plugins/x")}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(patcher.deletePlugin(refused));
    }
    EXPECT_TRUE(exists(dir.file("plugins")));
    EXPECT_EQ("keep", readFile(dir.file("outside/keep.txt")));

    // This path is acceptable, so the failure comes from the deletion itself and is logged with
    // the exception.
    EXPECT_FALSE(patcher.deletePlugin("plugins/absent"));
    EXPECT_TRUE(log.has("BootPatcher|Unable to uninstall plugin. Error deleting directory: "
                        "plugins/absent exception: "));
}

// The name compared is the one in the manifest, not that of the folder: "SyncApp" lives in the
// folder "one".
TEST_F(SystemPatcherTest, InstalledPluginsAreFoundByNameInAnyCase)
{
    const std::string plugins = dir.file("plugins") + "/";
    writeLocalManifest(plugins + "one", "SyncApp", "1.0.0.0", "");
    writeLocalManifest(plugins + ".hidden", "Hidden", "1.0.0.0", "");
    writeLocalManifest(plugins + "half", "Half", "1.0.0.0", "");
    // The manifest is complete, but this marker shows an unfinished install, so the plug-in does
    // not count as installed.
    writeFile(plugins + "half/.installinprogress", "...\n");
    Poco::File(plugins + "nomanifest").createDirectories();
    writeFile(plugins + "file.txt", "");

    EXPECT_TRUE(patcher.isPluginInstalled(plugins, "syncapp"));
    EXPECT_TRUE(patcher.isPluginInstalled(plugins, "SYNCAPP"));
    // Case is ignored, so "hidden" would match the manifest's "Hidden"; it is not found because
    // folders starting with a dot are passed over.
    EXPECT_FALSE(patcher.isPluginInstalled(plugins, "hidden"));
    EXPECT_FALSE(patcher.isPluginInstalled(plugins, "half"));
    EXPECT_FALSE(patcher.isPluginInstalled(plugins, "nomanifest"));
    EXPECT_FALSE(patcher.isPluginInstalled(dir.file("absent") + "/", "syncapp"));
}

TEST_F(SystemPatcherTest, RestartHandsThisProcessToTheLauncher)
{
    const std::string program = dir.file("program");
    Poco::File(program).createDirectories();
    ScopedWorkingDir inProgram(program);
    EXPECT_FALSE(patcher.restart());  // no launcher

    // Stands in for the launcher and saves the variable it receives. Writing to a temporary name
    // and renaming it means the waiting loop cannot see a half-written file.
    writeFile(program + "/launcher",
              "#!/bin/sh\nprintf '%s' \"$ORVANE_LAUNCHER_HANDOVER\" > handover.tmp\n"
              "mv handover.tmp handover\n");
    chmod((program + "/launcher").c_str(), 0755);
    // restart() returns without waiting for the launcher, so the loop below polls up to 1000 times
    // at 10 ms, about ten seconds.
    ASSERT_TRUE(patcher.restart());
    // The launcher runs detached: wait for what it wrote.
    for (int i = 0; i < 1000 && !exists(program + "/handover"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Orvane::Platform::LauncherHandOver handOver;
    ASSERT_TRUE(
        Orvane::Platform::LauncherHandOver::decode(readFile(program + "/handover"), handOver));
    EXPECT_EQ(getpid(), handOver.pid);
    // A process id can be reused once its process has ended; together with the start time it names
    // this process exactly.
    unsigned long long startTime = 0;
    ASSERT_TRUE(Orvane::Platform::LauncherHandOver::startTimeOf(getpid(), startTime));
    EXPECT_EQ(startTime, handOver.startTime);
    std::string cmdline = readFile("/proc/self/cmdline");
    std::string joined;
    // /proc/self/cmdline ends every argument with a NUL byte. The character '\0' appends one,
    // where the string "\0" would append nothing.
    for (const std::string& arg : handOver.commandLine) joined += arg + '\0';
    EXPECT_EQ(cmdline, joined);
}

// Follows a system update through both halves: the patcher stages it, then the real launcher swaps
// it in, clears the markers and starts the new program.
TEST_F(SystemPatcherTest, TheLauncherPutsAStagedSystemUpdateInPlace)
{
    const std::string input = dir.file("input");
    std::string binary;
    // Gives bytes from 0 to 255, starting with a NUL at i = 0; for i = 7 it is 217 + 1 = 218. A
    // copy that treated the file as text would not survive the comparison.
    for (unsigned i = 0; i < 100000; ++i) binary += static_cast<char>((i * 31u + i / 7) % 256);
    writeFiles(input, Files{{"orvane", "#!/bin/sh\necho started > started\n"},
                            {"lib/liborvane-bootstrap.so", binary},
                            {"resources.zip", "new resources"},
                            {"kept.txt", "kept"}});
    chmod((input + "/orvane").c_str(), 0755);
    server.makePackage("system", input, "2.0.0.0");

    const std::string program = dir.file("program");
    writeFiles(program, Files{{"orvane", "#!/bin/sh\necho old > started\n"},
                              {"lib/liborvane-bootstrap.so", "old library"},
                              {"kept.txt", "kept"}});
    chmod((program + "/orvane").c_str(), 0755);
    // The package does not list the launcher, so the run leaves this copy alone.
    Poco::File(buildPath("ORVANE_LAUNCHER_PROGRAM")).copyTo(program + "/launcher");
    writeLocalManifest(program, "system", "1.0.0.0", server.packageURL("system"));
    Poco::File(dir.file("data")).createDirectories();
    {
        // Only the staging needs this working directory, because it passes an empty folder name;
        // the launcher is called by its full path afterwards.
        ScopedWorkingDir inProgram(program);
        ASSERT_TRUE(patcher.startPatch("", dir.file("data"), cancel, true));
    }
    ASSERT_TRUE(exists(program + "/doupdate"));

    ASSERT_EQ(0, runTool(program + "/launcher", {}).exitCode);
    // resources.zip had no old version, so this also covers a staged file with nothing to replace.
    for (const char* file : {"orvane", "lib/liborvane-bootstrap.so", "resources.zip", "kept.txt"}) {
        EXPECT_TRUE(sameBytes(input + "/" + file, program + "/" + file)) << file;
        EXPECT_FALSE(exists(program + "/" + file + ".rep")) << file;
    }
    EXPECT_TRUE(isExecutable(program + "/orvane"));
    EXPECT_EQ("2.0.0.0", manifestVersion(program + "/manifest.xml"));
    Manifest applied;
    EXPECT_TRUE(applied.loadData(program + "/manifest.xml", true));
    EXPECT_FALSE(exists(program + "/manifest.xml.rep"));
    EXPECT_FALSE(exists(program + "/doupdate"));
    // The old program would have written "old". The file is read without waiting, so the new
    // program must have run by the time the launcher exits.
    EXPECT_EQ("started\n", readFile(program + "/started"));  // the new program was started
}
