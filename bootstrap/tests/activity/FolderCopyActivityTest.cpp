/*
 * Exercises the job that copies a file or folder on its own thread, using real trees in temporary
 * folders. The job offers no result to ask for, so the tests judge it by the files it leaves and
 * by its log: "Done" appears after a full copy, and is missing after a refusal or a stop. They
 * cover how the destination decides the target path, which targets are refused, how links are
 * treated, and how a running copy is ended, directly or by handing it to the keeper.
 */
#include "orvane/activity/FolderCopyActivity.h"

#include "support/DispatchTestSupport.h"
#include "support/TestSupport.h"
#include "support/CapturedLog.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace Orvane;
using Orvane::Test::CapturedLog;
using Orvane::Test::TempDir;
using Orvane::Test::hasLine;
using Orvane::Test::readFile;
using Orvane::Test::runTool;
using Orvane::Test::writeFile;
using Util::FolderCopyActivity;

namespace {

void copy(const std::string& source, const std::string& destination)
{
    FolderCopyActivity job(source, destination);
    job.activity().start();
    job.activity().wait();
}

/// A tree with sub-folders, an empty folder, hidden and binary files.
void makeTree(const std::string& root)
{
    Poco::File(root + "/sub/deeper").createDirectories();
    Poco::File(root + "/empty").createDirectories();
    writeFile(root + "/a.txt", "alpha");
    writeFile(root + "/.hidden", "hidden");
    // The length is given because the literal starts with a zero byte and would otherwise yield an
    // empty string.
    writeFile(root + "/sub/deeper/b.bin", std::string("\0\1\2\3", 4));
}

bool sameTree(const std::string& a, const std::string& b)
{
    const auto r = runTool("diff", {"-r", a, b});
    // Puts the differences diff found into the failure message; the exit code alone decides the
    // result.
    EXPECT_EQ("", r.out);
    return r.exitCode == 0;
}

}  // namespace

// An existing folder, or a path ending in a slash, receives the source under its own name, and
// "fresh/" is created on the way. Any other new path becomes the copy itself, so "renamed" holds
// the content of src directly.
TEST(FolderCopyActivityTest, CopiesTreesAndFilesWhereTheDestinationSays)
{
    TempDir dir;
    const std::string src = dir.file("src");
    makeTree(src);
    Poco::File(dir.file("existing")).createDirectory();

    copy(src, dir.file("existing"));  // an existing folder: inside it
    EXPECT_TRUE(sameTree(src, dir.file("existing/src")));
    copy(src, dir.file("fresh/"));  // a folder path: inside it
    EXPECT_TRUE(sameTree(src, dir.file("fresh/src")));
    copy(src, dir.file("renamed"));  // a new name: the copy itself
    EXPECT_TRUE(sameTree(src, dir.file("renamed")));
    copy(src + "/a.txt", dir.file("existing"));  // a file into a folder
    EXPECT_EQ("alpha", readFile(dir.file("existing/a.txt")));
}

// A missing source ends the job quietly, with no error line and without creating the destination.
TEST(FolderCopyActivityTest, MissingSourceLogsOnlyTheStart)
{
    TempDir dir;
    CapturedLog log("CopyActivity");
    copy(dir.file("missing"), dir.file("dest"));
    const auto lines = log.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("FolderCopyActivity Activity Starting ", lines[0].text);
    EXPECT_FALSE(Poco::File(dir.file("dest")).exists());
}

TEST(FolderCopyActivityTest, ADestinationInsideTheSourceOrOnItIsRefused)
{
    TempDir dir;
    const std::string src = dir.file("src");
    makeTree(src);
    // The target counts, not the destination as typed: src and src/sub would receive src/src and
    // src/sub/src, both inside the source, while dir.path() leads to dir/src, the source itself.
    const std::string destinations[] = {src, src + "/sub", src + "/sub/new", dir.path(),
                                        src + "/a.txt"};
    for (const std::string& destination : destinations) {
        SCOPED_TRACE(destination);
        CapturedLog log("CopyActivity");
        copy(src, destination);
        EXPECT_TRUE(hasLine(log.lines(), "FolderCopyActivity Refused: the copy " +
                                             FolderCopyActivity::copyTarget(src, destination) +
                                             " would be the source or lie inside it: " + src));
        EXPECT_FALSE(hasLine(log.lines(), "FolderCopyActivity Done "));
    }
    // A file copied onto itself is refused too, so it keeps its content.
    copy(src + "/a.txt", src);
    EXPECT_EQ("alpha", readFile(src + "/a.txt"));
    // None of these may exist, which shows that the refusal comes before any folder is created.
    EXPECT_FALSE(Poco::File(src + "/src").exists());
    EXPECT_FALSE(Poco::File(src + "/sub/src").exists());
    EXPECT_FALSE(Poco::File(src + "/sub/new").exists());
}

// Both "back" and "loop" lead to src itself, so following them would never end. The other skipped
// links point outside the source, while alias.txt stays inside and arrives as a file with the
// target's content.
TEST(FolderCopyActivityTest, LinksAreFollowedOnlyInsideTheSourceAndCyclesEnd)
{
    TempDir outside;
    writeFile(outside.file("secret.txt"), "outside");
    TempDir dir;
    const std::string src = dir.file("src");
    makeTree(src);
    ASSERT_EQ(0, ::symlink("..", (src + "/sub/back").c_str()));
    ASSERT_EQ(0, ::symlink(".", (src + "/loop").c_str()));
    ASSERT_EQ(0, ::symlink("a.txt", (src + "/alias.txt").c_str()));
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), (src + "/out").c_str()));
    ASSERT_EQ(0, ::symlink(outside.file("secret.txt").c_str(), (src + "/leak.txt").c_str()));

    CapturedLog log("CopyActivity");
    copy(src, dir.file("dest"));
    EXPECT_TRUE(hasLine(log.lines(), "FolderCopyActivity Done "));
    const std::string copied = dir.file("dest");
    EXPECT_EQ("alpha", readFile(copied + "/alias.txt"));
    EXPECT_EQ(std::string("\0\1\2\3", 4), readFile(copied + "/sub/deeper/b.bin"));
    EXPECT_TRUE(Poco::File(copied + "/empty").isDirectory());
    for (const char* skipped : {"/sub/back", "/loop", "/out", "/leak.txt"})
        EXPECT_FALSE(Poco::File(copied + skipped).exists()) << skipped;
}

// Only big.bin is checked: whether a.txt was copied before the stop depends on the order in which
// the folder is read.
TEST(FolderCopyActivityTest, AStopEndsTheCopyBetweenBlocksAndRemovesThePartialFile)
{
    TempDir dir;
    Poco::File(dir.file("src")).createDirectories();
    writeFile(dir.file("src/a.txt"), "alpha");
    Orvane::Test::writeSlowCopySource(dir.file("src/big.bin"), 16384);
    Poco::File(dir.file("dest")).createDirectories();
    CapturedLog log("CopyActivity");
    FolderCopyActivity job(dir.file("src"), dir.file("dest"));
    job.activity().start();
    // True means the copy ended within the given time, not merely that the stop was requested.
    EXPECT_TRUE(job.stopWithin(std::chrono::seconds(20)));
    EXPECT_FALSE(job.activity().isRunning());
    EXPECT_FALSE(Poco::File(dir.file("dest/src/big.bin")).exists());
    EXPECT_FALSE(hasLine(log.lines(), "FolderCopyActivity Done "));
}

// The keeper takes over ownership, so the test can follow the job only through held(). The missing
// target shows that the copy was cut short and cleaned up, not left to finish.
TEST(FolderCopyActivityTest, TheKeeperDeletesACopyWhenItHasEnded)
{
    TempDir dir;
    Orvane::Test::writeSlowCopySource(dir.file("big.bin"), 16384);
    Poco::File(dir.file("dest")).createDirectories();
    std::unique_ptr<FolderCopyActivity> job(
        new FolderCopyActivity(dir.file("big.bin"), dir.file("dest")));
    job->activity().start();
    Util::FolderCopyKeeper::keep(std::move(job));
    const auto end = std::chrono::steady_clock::now() + Orvane::Test::SAFETY_WAIT;
    // The time limit turns a job that is never released into a failed check below instead of an
    // endless loop.
    while (Util::FolderCopyKeeper::held() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(0u, Util::FolderCopyKeeper::held());
    EXPECT_FALSE(Poco::File(dir.file("dest/big.bin")).exists());
}
