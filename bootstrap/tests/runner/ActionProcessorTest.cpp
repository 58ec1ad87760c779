/*
 * These tests run plug-in manifest actions (log, unzip, launch) against real files, archives and
 * child processes, and judge them by the root logger's lines and by what is left on disk. The
 * fixture gives each test a temporary folder with a plug-in folder and a sibling "outside" in it,
 * so that writes which leave the plug-in folder can be noticed. Most tests go through runOne,
 * which runs a single action and returns its log. Failed actions are expected to show up in that
 * log, while processAction itself still returns true.
 */
#include "runner/ActionProcessor.h"

#include "RunnerTestSupport.h"

#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <sys/stat.h>

using namespace Orvane::Test;
using Orvane::Plugin::ActionProcessor;
using Orvane::Plugin::Manifest;
using Orvane::Plugin::ManifestActionData;

namespace {

// Turns rows of four strings into manifest actions: moment, event, operation, operand. A row must
// have at least four entries, because the indexes are not checked.
Manifest::ActionList actions(const std::vector<std::vector<std::string>>& list)
{
    Manifest::ActionList result;
    for (const auto& a : list)
        result.push_back(
            Orvane::Plugin::ManifestActionDataPtr(new ManifestActionData(a[0], a[1], a[2], a[3])));
    return result;
}

/// Runs one "pre"/"load" action in `folder`; the root logger's lines.
std::vector<std::string> runOne(const std::string& folder, const std::string& operation,
                                const std::string& operand)
{
    // The root logger's name is empty in POCO, hence the empty string here and the expected lines
    // that start directly with "|". The capture must exist before the action runs.
    LogSequence log({""});
    ActionProcessor processor;
    // True is expected for refused archives and failed launches too, since those tests also come
    // through here; a failure is visible in the lines alone.
    EXPECT_TRUE(processor.processAction("pre", "load", folder,
                                        actions({{"pre", "load", operation, operand}})));
    return log.lines();
}

/// A zip archive made by Python's zipfile with one member per name; a member's text is
/// "content of " + its name, a name ending in "/" is a folder entry.
void craftZip(const std::string& path, const std::vector<std::string>& names)
{
    std::vector<std::string> args = {
        "-c",
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for n in sys.argv[2:]:\n"
        "        z.writestr(n, '' if n.endswith('/') else 'content of ' + n)\n",
        path};
    // With "-c" Python puts the archive path in sys.argv[1], so the member names must follow it to
    // be picked up by sys.argv[2:].
    args.insert(args.end(), names.begin(), names.end());
    // ASSERT_EQ needs a function returning void, and on failure it leaves this helper but not the
    // test that called it.
    ASSERT_EQ(0, runTool("python3", args).exitCode);
}

bool pathExists(const std::string& path) { return Poco::File(path).exists(); }

class ActionProcessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both folders are siblings, so an entry "../escaped.txt" would land directly in the
        // temporary folder, where a test can look for it.
        Poco::File(dir.file("plugin")).createDirectories();
        Poco::File(dir.file("outside")).createDirectories();
    }
    // Without a name the result ends in a slash. This matters where a test compares logged paths,
    // because the slash shows up in them.
    std::string plugin(const std::string& name = "") const { return dir.file("plugin/" + name); }
    TempDir dir;
};

}  // namespace

// The number in the log is the position in the whole list, not among the actions that ran: entries
// 0 and 1 are skipped, so the first one logged is [2]. The match is case-sensitive, so "Load" does
// not run for "load". An unknown operation is reported with its operand "x", not its name "dance",
// and does not make processAction return false.
TEST_F(ActionProcessorTest, RunsOnlyTheActionsOfTheMomentAndCountsEveryAction)
{
    LogSequence log({""});
    ActionProcessor processor;
    EXPECT_TRUE(processor.processAction("pre", "load", plugin(),
                                        actions({{"post", "load", "log", "other moment"},
                                                 {"pre", "Load", "log", "capital"},
                                                 {"pre", "load", "log", "third"},
                                                 {"pre", "load", "dance", "x"}})));
    EXPECT_EQ((std::vector<std::string>{
                  "|Starting Action [2] for pre load", "|LOG: third",
                  "|Ending   Action [2] for pre load", "|Starting Action [3] for pre load",
                  "|FAILED: Unknown Operation Specified x", "|Ending   Action [3] for pre load"}),
              log.lines());
}

TEST_F(ActionProcessorTest, UnzipsAnArchiveMadeByZip)
{
    Poco::File(dir.file("tree/web/img")).createDirectories();
    writeFile(dir.file("tree/web/index.html"), "<html></html>");
    // The length 6 is given because the text holds a zero byte; built from the bare literal, the
    // string would end after "PNG".
    writeFile(dir.file("tree/web/img/logo.png"), std::string("\x89PNG\0\1", 6));
    writeFile(dir.file("tree/top.txt"), "top");
    // The old file is longer than the three bytes that replace it, so an overwrite that did not
    // cut the file would leave a tail for cmp to find.
    writeFile(plugin("top.txt"), "old content, longer than the new one");
    // The shell changes into the tree first so that the archive stores relative names such as
    // "web/index.html", which then unpack directly below the plug-in folder.
    ToolResult zip = runTool("sh", {"-c", "cd '" + dir.file("tree") + "' && zip -qr '" +
                                              plugin("web.zip") + "' web top.txt"});
    ASSERT_EQ(0, zip.exitCode) << zip.err;

    const std::vector<std::string> lines = runOne(plugin(), "unzip", "web.zip");
    EXPECT_EQ("|UNZIP: " + plugin("web.zip"), lines[1]);
    for (const char* name : {"web/index.html", "web/img/logo.png", "top.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0,
                  runTool("cmp", {dir.file(std::string("tree/") + name), plugin(name)}).exitCode);
    }
}

TEST_F(ActionProcessorTest, EntriesOutsideThePluginFolderAreRefused)
{
    Poco::File(dir.file("outside")).createDirectories();
    // The link lies inside the plug-in folder but points out of it. The name "link/escaped.txt"
    // has no ".." in it, so checking the text of the name would not be enough to refuse it.
    ASSERT_EQ(0, symlink(dir.file("outside").c_str(), plugin("link").c_str()));
    // Each archive also holds a harmless "z.txt", which sorts after the bad name. As entries are
    // taken in name order, its absence shows that a refusal ends the whole extraction. In
    // "a/../../escaped.txt" the first ".." cancels "a" and the second one leaves the folder.
    const struct {
        const char* what;
        std::vector<std::string> names;
        std::string logged;
    } cases[] = {
        {"parent folder", {"../escaped.txt", "z.txt"}, "../escaped.txt"},
        {"parent inside", {"a/../../escaped.txt", "z.txt"}, "a/../../escaped.txt"},
        {"absolute", {"/abs.txt", "z.txt"}, "/abs.txt"},
        {"through a link", {"link/escaped.txt", "z.txt"}, "link/escaped.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        craftZip(plugin("bad.zip"), c.names);
        const std::vector<std::string> lines = runOne(plugin(), "unzip", "bad.zip");
        // One matching line is enough; the other lines of the run are not compared.
        bool refused = false;
        for (const std::string& line : lines)
            refused |= line == "|Orvane::Plugin::ActionProcessor::unzipFile: Entry " + c.logged +
                                   " would be written outside the plug-in folder; refused";
        EXPECT_TRUE(refused);
        EXPECT_FALSE(pathExists(dir.file("escaped.txt")));
        EXPECT_FALSE(pathExists(dir.file("outside/escaped.txt")));
        EXPECT_FALSE(pathExists("/abs.txt"));
        EXPECT_FALSE(pathExists(plugin("z.txt")));  // the extraction ended there
    }
}

// The members are stored in a different order from the one expected, so the log shows sorting by
// name and not the order in the archive.
TEST_F(ActionProcessorTest, ArchiveEntriesInNameOrder)
{
    // A folder entry sorts before the file in it; a backslash name is not found, which ends
    // the extraction.
    craftZip(plugin("a.zip"), {"z.txt", "b\\c.txt", "a/file.txt", "a/"});
    const std::vector<std::string> lines = runOne(plugin(), "unzip", "a.zip");
    // The prefix "|==== Unzip " is 12 characters long; what follows is the entry name as stored.
    std::vector<std::string> unzipped;
    for (const std::string& line : lines)
        if (line.compare(0, 12, "|==== Unzip ") == 0) unzipped.push_back(line.substr(12));
    EXPECT_EQ((std::vector<std::string>{"a/", "a/file.txt", "b\\c.txt"}), unzipped);
    EXPECT_EQ("content of a/file.txt", readFile(plugin("a/file.txt")));
    // The "Unzip" line shows the name with its backslash, but the lookup uses "b/c.txt". The
    // archive has no member of that name, so extraction stops before "z.txt".
    EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                          "|Orvane::Plugin::ActionProcessor::unzipFile: File b/c.txt is not "
                          "found in archive ") != lines.end());
    EXPECT_FALSE(pathExists(plugin("z.txt")));
    EXPECT_FALSE(pathExists(plugin("b")));
}

TEST_F(ActionProcessorTest, BrokenArchivesAreLoggedAndTheNextActionRuns)
{
    // The text starts with the signature of a zip entry, but no archive structure follows it.
    writeFile(plugin("junk.zip"), "PK\3\4 this is no archive");
    LogSequence log({""});
    ActionProcessor processor;
    // The two failures take different routes: the absent file is reported by a message of its own,
    // the junk by the handler in executeAction that catches std::exception. Neither keeps the
    // third action from running.
    EXPECT_TRUE(processor.processAction("post", "install", plugin(),
                                        actions({{"post", "install", "unzip", "absent.zip"},
                                                 {"post", "install", "unzip", "junk.zip"},
                                                 {"post", "install", "log", "next"}})));
    EXPECT_TRUE(log.has("|File cannot be read absent.zip"));
    EXPECT_TRUE(log.has("|Orvane::Plugin::ActionProcessor::executeAction Caught UnHandled "
                        "std::exception : "));
    EXPECT_TRUE(log.has("|LOG: next"));
}

TEST_F(ActionProcessorTest, ADamagedEntryLeavesTheFileItWouldReplace)
{
    writeFile(plugin("a.txt"), "old");
    ASSERT_EQ(0, runTool("python3", {"-c",
                                     "import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) "
                                     "as z:\n"
                                     "    z.writestr('a.txt', 'new text ' * 1000)\n",
                                     plugin("a.zip")})
                     .exitCode);
    // Damage the middle of the compressed data (the local header is 30 bytes + the name).
    std::string bytes = readFile(plugin("a.zip"));
    // The name "a.txt" has 5 bytes, so the data begins at 35 and the loop changes its bytes 10 to
    // 24. XOR with a non-zero value is sure to alter each of them, while the headers stay intact.
    for (std::size_t i = 45; i < 60; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    writeFile(plugin("a.zip"), bytes);
    const std::vector<std::string> lines = runOne(plugin(), "unzip", "a.zip");
    EXPECT_EQ("old", readFile(plugin("a.txt")));
    // Just the class prefix is compared, so the test does not depend on which method reports the
    // damage.
    bool logged = false;
    for (const std::string& line : lines)
        logged |= line.find("|Orvane::Plugin::ActionProcessor::") == 0;
    EXPECT_TRUE(logged);
}

TEST_F(ActionProcessorTest, LaunchStartsTheProgramWithOneBlankArgumentAndWaits)
{
    // The script reports its arguments; the caller returns only after it has written them.
    writeFile(plugin("setup.sh"), "#!/bin/sh\nprintf '%s:[%s]' \"$#\" \"$1\" > \"$0.ran\"\n");
    // The script is started as a program, which needs the execute permission.
    chmod(plugin("setup.sh").c_str(), 0755);
    runOne(plugin(), "launch", "./setup.sh");
    EXPECT_EQ("1:[ ]", readFile(plugin("setup.sh.ran")));

    // Without a leading dot the operand is the program as written.
    Poco::File(plugin("setup.sh.ran")).remove();
    // The folder passed here is not the script's own, yet the logged path is the operand
    // unchanged. It stands at index 2, after the "Starting Action" and "LAUNCH" lines.
    const std::vector<std::string> lines = runOne(dir.path(), "launch", plugin("setup.sh"));
    EXPECT_EQ("|LAUNCHING : " + plugin("setup.sh"), lines[2]);
    EXPECT_EQ("1:[ ]", readFile(plugin("setup.sh.ran")));
}

// The full log is compared: without a "LAUNCHING" line, no program was attempted, and no exception
// is logged either.
TEST_F(ActionProcessorTest, DotAndEmptyOperandsStartNothing)
{
    for (const char* operand : {".", ""}) {
        SCOPED_TRACE(operand);
        EXPECT_EQ((std::vector<std::string>{"|Starting Action [0] for pre load",
                                            std::string("|LAUNCH: ") + operand,
                                            "|Ending   Action [0] for pre load"}),
                  runOne(plugin(), "launch", operand));
    }
}

TEST_F(ActionProcessorTest, AProgramStillRunningAtTheDeadlineIsKilled)
{
    // The shell writes its process id and then replaces itself by sleep through exec, so the id in
    // the file is that of the process that has to be killed.
    writeFile(plugin("hang.sh"), "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
    chmod(plugin("hang.sh").c_str(), 0755);
    ScopedSetting deadline(Orvane::Plugin::ACTION_LAUNCH_TIMEOUT_SETTING, 300, 0);
    const Poco::Timestamp started;
    const std::vector<std::string> lines = runOne(plugin(), "launch", "./hang.sh");
    // Poco counts in microseconds, so the limit is 30 seconds, half the script's sleep. Staying
    // below it shows that the call did not wait for the program to end by itself.
    EXPECT_LT(started.elapsed(), 30 * 1000 * 1000);
    bool logged = false;
    // The prefix "|Exception Executing: " has 22 characters; the folder's length is added so that
    // the comparison covers both parts.
    for (const std::string& line : lines)
        logged |= line.compare(0, 22 + plugin().size(), "|Exception Executing: " + plugin()) == 0;
    EXPECT_TRUE(logged);
    const int pid = std::stoi(readFile(plugin("hang.sh.pid")));
    // Signal 0 sends nothing and just asks whether the process exists. A killed child that nobody
    // waited for would still be found, so ESRCH also proves that it was collected.
    EXPECT_EQ(-1, kill(pid, 0));  // gone (and reaped)
    EXPECT_EQ(ESRCH, errno);
}

TEST_F(ActionProcessorTest, AProgramThatCannotStartIsLogged)
{
    // The leading dot is dropped and the rest appended to the folder: "plugin/" and
    // "/absent-program" give a path with a double slash, which the expected lines repeat.
    const std::vector<std::string> lines = runOne(plugin(), "launch", "./absent-program");
    EXPECT_EQ(
        (std::vector<std::string>{"|Starting Action [0] for pre load", "|LAUNCH: ./absent-program",
                                  "|LAUNCHING : " + plugin("/absent-program"),
                                  "|Exception Executing: " + plugin("/absent-program") + " (" +
                                      plugin("/absent-program") + ": No such file or directory)",
                                  "|Ending   Action [0] for pre load"}),
        lines);
}
