// One watch over several folders: which folder a change is told for, what counts as a
// change, and that arming anew loses nothing.

#include "orvane/platform/FolderWatchSet.h"

#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <cstdio>

using Orvane::Platform::FolderWatchSet;
using Orvane::Test::TempDir;
using Orvane::Test::writeFile;

namespace {

/// What the next wait reports: the result and the folders it names.
struct WatchSetWait {
    FolderWatchSet::Result result;
    std::set<std::string> changed;
};

// Each call starts with an empty set, so names from an earlier wait cannot pass for new ones. The
// default of five seconds is only an upper bound for waits that expect an event.
WatchSetWait waitOnce(FolderWatchSet& watch, long timeoutMs = 5000)
{
    WatchSetWait w;
    w.result = watch.wait(w.changed, timeoutMs);
    return w;
}

class FolderWatchSetTest : public ::testing::Test {
protected:
    // The folders and old.txt exist before a test arms its watch, so making them is not seen as a
    // change.
    FolderWatchSetTest() : a(root.file("a")), b(root.file("b"))
    {
        Poco::File(a + "/sub").createDirectories();
        Poco::File(b).createDirectories();
        writeFile(a + "/sub/old.txt", "old");
    }
    // Must stay declared before a and b: members are initialised in order of declaration, and both
    // paths are built from root.
    TempDir root;
    const std::string a, b;
};

TEST_F(FolderWatchSetTest, NamesChangedBelowAFolderAreToldForThatFolderOnly)
{
    FolderWatchSet watch;
    // arm returns the folders it could not watch, each with its errno; an empty map means that all
    // are watched.
    EXPECT_TRUE(watch.arm({a, b}).empty());
    EXPECT_EQ((std::set<std::string>{a, b}), watch.armedFolders());

    Poco::File(a + "/sub/new").createDirectories();  // a folder made after arming is watched
    WatchSetWait w = waitOnce(watch);
    ASSERT_EQ(FolderWatchSet::CHANGED, w.result);
    // The change lies in a/sub, but the name told is that of the armed folder above it.
    EXPECT_EQ(std::set<std::string>{a}, w.changed);

    // Seen only if the folder made a moment ago has been taken into the watch.
    writeFile(a + "/sub/new/file.txt", "x");
    w = waitOnce(watch);
    ASSERT_EQ(FolderWatchSet::CHANGED, w.result);
    EXPECT_EQ(std::set<std::string>{a}, w.changed);

    // A move between two armed folders takes a name from one and adds one to the other, so a
    // single wait names both.
    ASSERT_EQ(0, std::rename((a + "/sub/old.txt").c_str(), (b + "/moved.txt").c_str()));
    w = waitOnce(watch);
    ASSERT_EQ(FolderWatchSet::CHANGED, w.result);
    EXPECT_EQ((std::set<std::string>{a, b}), w.changed);
}

TEST_F(FolderWatchSetTest, WritesToExistingFilesAreNoChange)
{
    FolderWatchSet watch;
    ASSERT_TRUE(watch.arm({a}).empty());
    writeFile(a + "/sub/old.txt", "rewritten");
    // Only names count, not content. The wait is expected to run out, hence the short timeout.
    EXPECT_EQ(FolderWatchSet::TIMEOUT, waitOnce(watch, 200).result);
}

TEST_F(FolderWatchSetTest, ArmingAnewKeepsWhatChangedBeforeAndReportsFoldersItCannotWatch)
{
    FolderWatchSet watch;
    ASSERT_TRUE(watch.arm({a}).empty());
    // Made between the two calls of arm and not yet waited for, so the second call could lose it.
    writeFile(a + "/made-before-rearming.txt", "x");
    const std::string missing = root.file("missing");
    // One folder that fails does not keep the others from being armed.
    const std::map<std::string, int> failed = watch.arm({a, b, missing});
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(ENOENT, failed.at(missing));
    EXPECT_EQ((std::set<std::string>{a, b}), watch.armedFolders());
    const WatchSetWait w = waitOnce(watch);
    ASSERT_EQ(FolderWatchSet::CHANGED, w.result);
    // b is newly armed but not named: arming a folder is not a change in it.
    EXPECT_EQ(std::set<std::string>{a}, w.changed);
}

TEST_F(FolderWatchSetTest, AFolderThatGoesAwayChangesOnceAndIsWatchedNoMore)
{
    FolderWatchSet watch;
    ASSERT_TRUE(watch.arm({a, b}).empty());
    Poco::File(b).remove(true);
    const WatchSetWait w = waitOnce(watch);
    ASSERT_EQ(FolderWatchSet::CHANGED, w.result);
    EXPECT_EQ(std::set<std::string>{b}, w.changed);
    // The vanished folder leaves the armed set by itself, without another call of arm; a stays
    // watched.
    EXPECT_EQ(std::set<std::string>{a}, watch.armedFolders());
}

TEST_F(FolderWatchSetTest, WakeEndsTheWait)
{
    FolderWatchSet watch;
    ASSERT_TRUE(watch.arm({a}).empty());
    // The wake comes before the wait begins and has to be remembered until then, or the wait would
    // end in TIMEOUT.
    watch.wake();
    EXPECT_EQ(FolderWatchSet::WOKEN, waitOnce(watch).result);
}

}  // namespace
