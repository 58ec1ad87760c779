// The data root's size and its backup through the command service with a profile logged in:
// a fixture tree with hidden entries and symbolic links (one of them a cycle) laid into the
// data root, measured beside Python and copied beside diff.

#include "usermanager/SettingsFixture.h"

#include "support/CapturedLog.h"
#include "support/FileModeSupport.h"
#include "support/LogTap.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_backupTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCA);

/// The fixture tree below the data root: plain, hidden and nested files, a link to a file and
/// a link back up the tree.
class BackupCommandsTest : public SettingsFixture {
protected:
    BackupCommandsTest()
    {
        const std::string base = root.path();
        Poco::File(base + "/docs").createDirectories();
        Poco::File(base + "/.cache").createDirectories();
        Poco::File(base + "/deep/1/2/3").createDirectories();
        writeFile(base + "/docs/a.txt", std::string(100, 'a'));
        writeFile(base + "/docs/.hidden", std::string(50, 'h'));
        writeFile(base + "/.cache/x.bin", std::string(70, 'x'));
        writeFile(base + "/deep/1/2/3/f.bin", std::string(1000, 'f'));
        EXPECT_EQ(0, symlink("a.txt", (base + "/docs/alias").c_str()));
        EXPECT_EQ(0, symlink("..", (base + "/deep/loop").c_str()));
    }

    /// Asks for the status until the copy has ended; false when it never did.
    bool copyEnds()
    {
        const auto until = std::chrono::steady_clock::now() + SAFETY_WAIT;
        while (std::chrono::steady_clock::now() < until) {
            if (resultNumber(ask("getapprootbackupstatus")) == "0") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    /// Where the copy of the data root lands in `destination`.
    std::string copyIn(const TempDir& destination)
    {
        return destination.file(Poco::Path(root.path()).getFileName());
    }
};

/// The sum Python finds: plain files that are not hidden, outside hidden folders, links
/// neither counted nor followed.
Poco::Int64 pythonSize(const std::string& folder)
{
    const std::string script =
        "import os, sys\n"
        "total = 0\n"
        "for top, dirs, files in os.walk(sys.argv[1]):\n"
        "    dirs[:] = [d for d in dirs if not d.startswith('.')]\n"
        "    for f in files:\n"
        "        p = os.path.join(top, f)\n"
        "        if not f.startswith('.') and not os.path.islink(p) and os.path.isfile(p):\n"
        "            total += os.path.getsize(p)\n"
        "print(total)\n";
    const ToolResult run = runTool("python3", {"-c", script, folder});
    EXPECT_EQ(0, run.exitCode) << run.err;
    return std::stoll(run.out);
}

}  // namespace

TEST_F(BackupCommandsTest, SizeCountsVisiblePlainFilesOnly)
{
    const std::string reply = ask("getapprootsize");
    ASSERT_TRUE(xmlWellFormed(reply)) << reply;
    const Poco::Int64 size = std::stoll(xmlText(reply, "/profilesize/profiledata/size"));
    EXPECT_EQ(pythonSize(root.path()), size);
    EXPECT_GT(size, 1100);
    EXPECT_EQ(0u, reply.find("<profilesize><profiledata><size>" + std::to_string(size) +
                             "</size><readablesize>"));
    EXPECT_NE("", xmlText(reply, "/profilesize/profiledata/readablesize"));

    // Hidden entries and links make no difference.
    writeFile(root.path() + "/docs/.more", std::string(500, 'm'));
    EXPECT_EQ(0, symlink("f.bin", (root.path() + "/deep/1/2/3/again").c_str()));
    EXPECT_EQ(std::to_string(size),
              xmlText(ask("getapprootsize"), "/profilesize/profiledata/size"));
}

TEST_F(BackupCommandsTest, CopyOfTheDataRootIntoAnotherFolder)
{
    EXPECT_EQ("0", resultNumber(ask("getapprootbackupstatus")));
    ASSERT_TRUE(Poco::File(root.path() + "/ini.db").exists());
    EXPECT_EQ(0600, modeOf(root.path() + "/ini.db"));

    // A sparse file: 64 MiB long, two bytes of data.
    const long long sparseSize = 64LL << 20;
    {
        const int fd = ::open((root.path() + "/sparse.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_LE(0, fd);
        EXPECT_EQ(1, ::pwrite(fd, "x", 1, 1 << 20));
        EXPECT_EQ(1, ::pwrite(fd, "y", 1, sparseSize - 1));
        ::close(fd);
    }

    TempDir destination;
    const Result started =
        envelope(askQuery("startapprootbackup", "foldername=" + destination.path()));
    EXPECT_EQ("startprofilebackup", started.type);
    EXPECT_EQ("1", started.result);
    ASSERT_TRUE(copyEnds());
    const Result status = envelope(ask("getapprootbackupstatus"));
    EXPECT_EQ("profilebackupstatus", status.type);
    EXPECT_EQ("0", status.result);

    const std::string copy = copyIn(destination);
    const ToolResult diff =
        runTool("diff", {"-r", "--no-dereference", "-x", "alias", "-x", "loop", root.path(), copy});
    EXPECT_EQ(0, diff.exitCode) << diff.out << diff.err;
    // The link to a file inside becomes the file; the link back up is not copied.
    EXPECT_EQ(std::string(100, 'a'), readFile(copy + "/docs/alias"));
    EXPECT_FALSE(Poco::File(copy + "/deep/loop").exists());
    EXPECT_EQ(0600, modeOf(copy + "/ini.db"));
    // The copy keeps the holes: as long, and no more room on disk than the original.
    struct stat original, copied;
    ASSERT_EQ(0, ::stat((root.path() + "/sparse.bin").c_str(), &original));
    ASSERT_EQ(0, ::stat((copy + "/sparse.bin").c_str(), &copied));
    EXPECT_EQ(sparseSize, static_cast<long long>(copied.st_size));
    EXPECT_LE(copied.st_blocks, original.st_blocks);
    EXPECT_LT(static_cast<long long>(copied.st_blocks) * 512, 1LL << 20);
    const ToolResult du = runTool("du", {"-k", copy + "/sparse.bin"});
    EXPECT_LT(std::stoll(du.out), 1024) << du.out;
}

TEST_F(BackupCommandsTest, DestinationsThatAreRefused)
{
    LogTap log("UserManager");
    TempDir elsewhere;
    writeFile(elsewhere.file("file"), "x");
    const std::string holdsRoot =
        "The folder holds the data root, which a copy there would replace. Choose another folder.";
    const std::string parent = Poco::Path(root.path()).parent().toString();
    const struct {
        std::string query;
        bool logged;
        std::string message;
    } cases[] = {
        {"foldername=" + root.path() + "/docs", false, ""},  // inside the data root
        {"foldername=" + root.path(), false, ""},
        {"foldername=" + elsewhere.path() + "/../" + Poco::Path(elsewhere.path()).getFileName() +
             "/../" + Poco::Path(root.path()).getFileName() + "/deep",
         false, ""},
        {"foldername=" + parent, false, holdsRoot},  // the copy would be the data root
        {"foldername=" + root.path() + "/deep/..", false, ""},
        {"foldername=" + root.path() + "/..", false, holdsRoot},
        {"foldername=" + elsewhere.file("file"), false, ""},
        {"foldername=" + elsewhere.file("missing"), false, ""},
        {"folder=" + elsewhere.path(), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::size_t before = log.lines().size();
        const Result refused = envelope(askQuery("startapprootbackup", c.query));
        EXPECT_EQ("startprofilebackup", refused.type);
        EXPECT_EQ("0", refused.result);
        EXPECT_EQ(c.message, refused.message);
        EXPECT_EQ("0", resultNumber(ask("getapprootbackupstatus")));
        const auto lines = log.lines();
        ASSERT_EQ(before + (c.logged ? 1 : 0), lines.size());
        if (c.logged) {
            EXPECT_EQ("Exception in Orvane::System::UserManager::onStartAppRootBackup",
                      lines.back().text);
        }
    }
    std::vector<std::string> names;
    Poco::File(elsewhere.path()).list(names);
    EXPECT_EQ(std::vector<std::string>{"file"}, names);
}

TEST_F(BackupCommandsTest, OneCopyAtATime)
{
    // The copy is held at its first line until the test lets it go.
    Gate held;
    CapturedLog copyLog("CopyActivity", [&held](const Poco::Message& line) {
        if (line.getText() == "FolderCopyActivity Activity Starting ") held.pass();
    });
    TempDir first, second;
    EXPECT_EQ("1", resultNumber(askQuery("startapprootbackup", "foldername=" + first.path())));
    ASSERT_TRUE(held.waitEntered());
    EXPECT_EQ("1", resultNumber(ask("getapprootbackupstatus")));
    EXPECT_EQ("0", resultNumber(askQuery("startapprootbackup", "foldername=" + second.path())));
    EXPECT_EQ("1", resultNumber(ask("getapprootbackupstatus")));
    held.open();
    ASSERT_TRUE(copyEnds());
    EXPECT_TRUE(Poco::File(copyIn(first) + "/deep/1/2/3/f.bin").exists());
    EXPECT_FALSE(Poco::File(copyIn(second)).exists());

    // A finished copy makes way for the next.
    EXPECT_EQ("1", resultNumber(askQuery("startapprootbackup", "foldername=" + second.path())));
    ASSERT_TRUE(copyEnds());
    EXPECT_TRUE(Poco::File(copyIn(second) + "/docs/a.txt").exists());
}
