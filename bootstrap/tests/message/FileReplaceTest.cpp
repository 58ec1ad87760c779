/*
 * Tests how replaceFile and replaceFileWith swap in new contents through a temporary file in the
 * same folder, and how abandoned temporaries are cleaned up. The binary defines its own fsync and
 * rename, which can log calls and fail on demand before handing over to the C library's. Tests
 * read that log through RecordedCalls, make leftovers by killing a forked writer, and age them by
 * moving the helper's clock. Log, injected error, clock and owner-only root are process-wide, so a
 * test has to put back what it changed.
 */
#include "orvane/message/Clock.h"
#include "orvane/message/FileReplace.h"

#include "support/FileModeSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>

#include <Poco/File.h>
#include <Poco/Path.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <vector>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Orvane::Test::modeOf;
using Orvane::Test::readFile;
using Orvane::Test::ScopedUmask;
using Orvane::Test::TempDir;
using Orvane::Test::writeFile;
using Orvane::Util::replaceFile;
using Orvane::Util::replaceFileWith;

// The file system calls of the helper, recorded while a test asks for it: calls from the
// helper reach these definitions first and go on to the C library's. A sync of one of the
// helper's temporary files fails with g_syncFailure while that is not 0, as a disk that finds
// itself full only when the data is written back does.
namespace {
std::mutex g_callsMutex;
bool g_recording = false;
std::vector<std::string> g_calls;
std::atomic<int> g_syncFailure{0};

void record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(g_callsMutex);
    if (g_recording) g_calls.push_back(call);
}

// Asks the kernel which file a descriptor stands for, since fsync is given no name. The answer is
// a path with symbolic links resolved. readlink adds no NUL, so the returned length ends the
// string.
std::string pathOf(int fd)
{
    char target[4096];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
}
}  // namespace

// Takes the place of the C library's fsync for the whole test binary. The call is recorded before
// the failure is decided, so a sync made to fail still appears in the log.
extern "C" int fsync(int fd)
{
    // RTLD_NEXT finds the definition after this one; a plain call to fsync here would come
    // straight back to this function.
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    const std::string path = pathOf(fd);
    record("fsync " + path);
    const int failure = g_syncFailure.load();
    // Only file names that begin with the helper's prefix fail, so the sync of the folder still
    // reaches the real function.
    if (failure != 0 &&
        Poco::Path(path).getFileName().find(Orvane::Util::TEMPORARY_FILE_PREFIX) == 0) {
        errno = failure;
        return -1;
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to)
{
    static auto real =
        reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    // Both names are kept as the caller spelled them, unlike those of fsync, which come from the
    // kernel.
    record(std::string("rename ") + from + " " + to);
    return real(from, to);
}

namespace {

/// Records the helper's syncs and renames while it lives.
class RecordedCalls {
public:
    // Log and switch are shared by the process, so two recorders must not overlap: the first one
    // destroyed stops the recording for both.
    RecordedCalls()
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_calls.clear();
        g_recording = true;
    }
    ~RecordedCalls()
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_recording = false;
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        return g_calls;
    }
};

// Counts direct entries, hidden ones included, but not "." and "..", which the iterator skips. A
// temporary left behind therefore raises the count by one.
int entriesIn(const std::string& folder)
{
    int count = 0;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) ++count;
    return count;
}

/// Runs replaceFile on `path` in a child process that is killed while it writes: what a
/// program killed during a save leaves behind.
void killWriterOf(const std::string& path)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        replaceFile(path, [](const std::string& tmp) {
            // SIGKILL cannot be caught, so neither destructors nor the helper's clean-up run in
            // the child, and the half-written temporary stays.
            writeFile(tmp, "half");
            ::kill(::getpid(), SIGKILL);
            return true;
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
}

// Freezes the helper's clock that many seconds from now, so files age without waiting. Timestamp
// counts microseconds, hence the multiplication: 61 seconds are 61,000,000.
void setClockAhead(int seconds)
{
    const Poco::Timestamp later = Poco::Timestamp() + seconds * Poco::Timestamp::resolution();
    Orvane::Util::Clock::setSource([later] { return later; });
}

/// Clears the owner-only root and the clock a test set.
struct ResetAfterTest {
    // As a destructor this also runs when an ASSERT returns early. Tests declare it after TempDir,
    // so the reset comes before the folder's destruction.
    ~ResetAfterTest()
    {
        Orvane::Util::setOwnerOnlyRoot("");
        Orvane::Util::Clock::setSource(nullptr);
    }
};

// A writer can give up in two ways: returning false makes replaceFile return false, and an
// exception passes through to the caller. Either way the old text stays and the folder holds one
// entry, so the temporary with "half" in it is gone.
TEST(FileReplace, ReplacesWholeOrLeavesTheOldFileAndNoTemporary)
{
    TempDir dir;
    const std::string path = dir.file("settings.xml");
    writeFile(path, "old");

    EXPECT_FALSE(replaceFile(path, [](const std::string& tmp) {
        writeFile(tmp, "half");
        return false;
    }));
    EXPECT_EQ("old", readFile(path));
    EXPECT_EQ(1, entriesIn(dir.path()));

    EXPECT_THROW(replaceFile(path,
                             [](const std::string& tmp) -> bool {
                                 writeFile(tmp, "half");
                                 throw std::runtime_error("disk full");
                             }),
                 std::runtime_error);
    EXPECT_EQ("old", readFile(path));
    EXPECT_EQ(1, entriesIn(dir.path()));

    EXPECT_TRUE(replaceFileWith(path, "new"));
    EXPECT_EQ("new", readFile(path));
    EXPECT_EQ(1, entriesIn(dir.path()));
}

TEST(FileReplace, ASyncThatFailsKeepsTheOldFileAndTellsWhy)
{
    TempDir dir;
    const std::string path = dir.file("report.txt");
    writeFile(path, "old");
    for (const int failure : {ENOSPC, EDQUOT, EIO}) {
        SCOPED_TRACE(failure);
        // Starts at -1, so a helper that leaves it alone can be told from one that sets it to 0.
        int error = -1;
        g_syncFailure = failure;
        const bool replaced = replaceFile(
            path,
            [](const std::string& tmp) {
            writeFile(tmp, "new");
            return true;
            },
            false, &error);
        g_syncFailure = 0;
        EXPECT_FALSE(replaced);
        EXPECT_EQ(failure, error);
        EXPECT_EQ("old", readFile(path));
        EXPECT_EQ(1, entriesIn(dir.path()));
    }
    // Every other end leaves no error number behind.
    int error = -1;
    EXPECT_FALSE(replaceFile(
        path, [](const std::string&) { return false; }, false, &error));
    EXPECT_EQ(0, error);
    error = -1;
    EXPECT_TRUE(replaceFile(
        path,
        [](const std::string& tmp) {
        writeFile(tmp, "new");
        return true;
        },
        false, &error));
    EXPECT_EQ(0, error);
    EXPECT_EQ("new", readFile(path));
}

TEST(FileReplace, OwnerOnlyFilesAreMode0600AndNewFilesAreMade)
{
    TempDir dir;
    const std::string path = dir.file("Elog.1");
    EXPECT_TRUE(replaceFileWith(path, "secret", true));
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EXPECT_EQ("secret", readFile(path));
}

TEST(FileReplace, MissingFolderThrowsAndWritesNothing)
{
    TempDir dir;
    bool called = false;
    EXPECT_ANY_THROW(replaceFile(dir.file("none/file"), [&called](const std::string&) {
        called = true;
        return true;
    }));
    EXPECT_FALSE(called);
}

}  // namespace

// Under umask 022 a file created as 0666 comes out as 0644, so the 0664 case passes only if the
// old mode is applied explicitly and not just asked for at creation.
TEST(FileReplace, ARewriteKeepsTheModeOfTheFileItReplaces)
{
    TempDir dir;
    ScopedUmask umask(022);
    const struct {
        int before;
        bool ownerOnly;
        int after;
    } cases[] = {
        {0600, false, 0600},  // an owner-only file stays owner-only
        {0640, false, 0640},
        {0664, false, 0664},  // wider than the umask allows: still kept
        {0644, true, 0600},   // the caller asks for owner-only
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("settings.xml");
        writeFile(path, "old");
        // Each round reuses the path, so the mode left by the round before has to be overwritten;
        // chmod ignores the umask.
        ASSERT_EQ(0, ::chmod(path.c_str(), static_cast<mode_t>(c.before)));
        EXPECT_TRUE(replaceFileWith(path, "new", c.ownerOnly));
        EXPECT_EQ(c.after, modeOf(path)) << std::oct << c.before << " " << c.ownerOnly;
        EXPECT_EQ("new", readFile(path));
    }
    // A read-only file is rewritten whole and stays read-only.
    const std::string readOnly = dir.file("readonly.xml");
    writeFile(readOnly, "old");
    ASSERT_EQ(0, ::chmod(readOnly.c_str(), 0400));
    // A rename needs write permission on the folder, not on the old file, which is why 0400 does
    // not stop the replacement.
    EXPECT_TRUE(replaceFileWith(readOnly, "new"));
    EXPECT_EQ(0400, modeOf(readOnly));
    EXPECT_EQ("new", readFile(readOnly));
}

// Files that did not exist before get 0600 below the root and 0644 elsewhere. data2 guards against
// comparing paths as bare text: its name begins with "data", yet it lies beside that folder.
TEST(FileReplace, NewFilesBelowTheOwnerOnlyRootAreMode0600)
{
    TempDir dir;
    ResetAfterTest reset;
    ScopedUmask umask(022);
    Poco::File(dir.file("data/errorlogs")).createDirectories();
    Poco::File(dir.file("outside")).createDirectories();
    Poco::File(dir.file("data2")).createDirectories();
    Orvane::Util::setOwnerOnlyRoot(dir.file("data"));

    EXPECT_TRUE(replaceFileWith(dir.file("data/configex.xml"), "x"));
    EXPECT_TRUE(replaceFileWith(dir.file("data/errorlogs/a"), "x"));
    // Through another spelling of the same folder.
    EXPECT_TRUE(replaceFileWith(dir.file("outside/../data/b"), "x"));
    EXPECT_TRUE(replaceFileWith(dir.file("outside/c"), "x"));
    EXPECT_TRUE(replaceFileWith(dir.file("data2/d"), "x"));
    EXPECT_EQ(0600, modeOf(dir.file("data/configex.xml")));
    EXPECT_EQ(0600, modeOf(dir.file("data/errorlogs/a")));
    EXPECT_EQ(0600, modeOf(dir.file("data/b")));
    EXPECT_EQ(0644, modeOf(dir.file("outside/c")));
    EXPECT_EQ(0644, modeOf(dir.file("data2/d"))) << "a sibling whose name begins alike";

    Orvane::Util::setOwnerOnlyRoot("");
    EXPECT_TRUE(replaceFileWith(dir.file("data/e"), "x"));
    EXPECT_EQ(0644, modeOf(dir.file("data/e")));
}

// Writing a file also sweeps its folder for old temporaries. The leftover survives the write of a,
// at its real age, and goes with the write of b, when the clock is 61 seconds ahead. The other
// file is just as old but lacks the prefix.
TEST(FileReplace, StaleTemporariesOfTheHelperAreRemovedWhenTheFolderIsNextWritten)
{
    TempDir dir;
    ResetAfterTest reset;
    const std::string prefix = Orvane::Util::TEMPORARY_FILE_PREFIX;
    ASSERT_EQ('.', prefix[0]) << "hidden";
    const std::string leftover = dir.file(prefix + "tmp1234");
    const std::string someoneElses = dir.file(".tmp5678");
    writeFile(leftover, "half written by a killed process");
    writeFile(someoneElses, "not ours");

    // Fresh: it may belong to a writer that is still running.
    EXPECT_TRUE(replaceFileWith(dir.file("a"), "x"));
    EXPECT_TRUE(Poco::File(leftover).exists());

    const Poco::Timestamp later = Poco::Timestamp() + 61 * Poco::Timestamp::resolution();
    Orvane::Util::Clock::setSource([later] { return later; });
    EXPECT_TRUE(replaceFileWith(dir.file("b"), "x"));
    EXPECT_FALSE(Poco::File(leftover).exists());
    EXPECT_TRUE(Poco::File(someoneElses).exists());
    EXPECT_EQ(3, entriesIn(dir.path()));  // a, b, .tmp5678 and nothing else

    // The helper's own temporary carries the prefix.
    std::string seen;
    EXPECT_TRUE(replaceFile(dir.file("c"), [&seen](const std::string& tmp) {
        seen = Poco::Path(tmp).getFileName();
        writeFile(tmp, "x");
        return true;
    }));
    EXPECT_EQ(0u, seen.rfind(prefix, 0)) << seen;
}

TEST(FileReplace, KilledWritersLeaveTheOldOrTheNewFileAndNoTemporaryForLong)
{
    // A child process is killed while it writes; the next write cleans up after it.
    TempDir dir;
    ResetAfterTest reset;
    const std::string path = dir.file("configex.xml");
    writeFile(path, "old");
    killWriterOf(path);
    // A failed ASSERT leaves only killWriterOf, not this test, and without a killed writer the
    // counts below would mean nothing.
    if (HasFatalFailure()) return;
    EXPECT_EQ("old", readFile(path));
    EXPECT_EQ(2, entriesIn(dir.path()));

    const Poco::Timestamp later = Poco::Timestamp() + 61 * Poco::Timestamp::resolution();
    Orvane::Util::Clock::setSource([later] { return later; });
    EXPECT_TRUE(replaceFileWith(path, "new"));
    EXPECT_EQ("new", readFile(path));
    EXPECT_EQ(1, entriesIn(dir.path()));
}

// The order lets the replacement survive a power cut: contents first, so the new name cannot point
// at unwritten data, then the rename, then the folder, whose sync makes the rename itself durable.
TEST(FileReplace, TheNewFileIsOnDiskBeforeTheRenameAndTheRenameAfterIt)
{
    TempDir dir;
    const std::string path = dir.file("configex.xml");
    writeFile(path, "old");
    std::string temporary;
    std::vector<std::string> calls;
    {
        RecordedCalls recorded;
        EXPECT_TRUE(replaceFile(path, [&temporary](const std::string& tmp) {
            temporary = Poco::Path(tmp).absolute().toString();
            writeFile(tmp, "new");
            return true;
        }));
        calls = recorded.calls();
    }
    // The syncs name the files as the kernel does: canonical paths.
    char folder[PATH_MAX];
    // The folder may be reached through a symbolic link, and then the kernel's name for it differs
    // from dir.path().
    ASSERT_TRUE(::realpath(dir.path().c_str(), folder));
    const std::string temporaryName = Poco::Path(temporary).getFileName();
    const std::vector<std::string> expected = {"fsync " + std::string(folder) + "/" + temporaryName,
                                               "rename " + temporary + " " + path,
                                               "fsync " + std::string(folder)};
    EXPECT_EQ(expected, calls);
    EXPECT_EQ("new", readFile(path));
}

// The clock is not moved, so age plays no part: a leftover is matched to the file it was meant
// for. Two kills leave two temporaries. Writing a.txt removes one and adds a.txt, so the count
// stays 2; clearing up for b.txt brings it to 1.
TEST(FileReplace, WritingTheSameFileAgainRemovesWhatAKilledWriterOfItLeftAtOnce)
{
    TempDir dir;
    ResetAfterTest reset;
    killWriterOf(dir.file("a.txt"));
    killWriterOf(dir.file("b.txt"));
    ASSERT_EQ(2, entriesIn(dir.path()));

    EXPECT_TRUE(replaceFileWith(dir.file("a.txt"), "new"));
    EXPECT_EQ(2, entriesIn(dir.path()));  // a.txt, and b.txt's leftover: young, another file
    // What a writer of b.txt that does not use replaceFile (an upload) does first.
    Orvane::Util::removeLeftTemporaries(dir.file("b.txt"));
    EXPECT_EQ(1, entriesIn(dir.path()));
    EXPECT_EQ("new", readFile(dir.file("a.txt")));
}

// Age alone does not condemn a temporary. While the outer writer is still in its callback and the
// clock is an hour ahead, three sweeps run: one through writing a neighbour, one by target name,
// one by folder. None may take the file.
TEST(FileReplace, ATemporaryItsWriterStillHoldsIsNeverTakenForALeftover)
{
    TempDir dir;
    ResetAfterTest reset;
    const std::string path = dir.file("big.iso");
    EXPECT_TRUE(replaceFile(path, [&](const std::string& tmp) {
        writeFile(tmp, "the first half");
        setClockAhead(3600);  // the client stalls for an hour
        EXPECT_TRUE(replaceFileWith(dir.file("other"), "x"));
        Orvane::Util::removeLeftTemporaries(path);
        EXPECT_EQ(0u, Orvane::Util::removeStaleTemporaries(dir.path(), 0));
        EXPECT_TRUE(Poco::File(tmp).exists());
        writeFile(tmp, "whole");
        return true;
    }));
    EXPECT_EQ("whole", readFile(path));
    EXPECT_EQ(2, entriesIn(dir.path()));
}

// The depth counts levels below the given folder: profiles/alice/plugindata/x is level 4 and is
// swept, y below it is level 5 and is not. A folder whose own name carries the prefix stays, with
// the file in it.
TEST(FileReplace, StaleTemporariesAreSweptBelowAFolderToTheGivenDepth)
{
    TempDir root, elsewhere;
    ResetAfterTest reset;
    const std::string prefix = Orvane::Util::TEMPORARY_FILE_PREFIX;
    const std::string deep = "profiles/alice/plugindata/x/";
    const std::vector<std::string> swept = {prefix + "a", "profiles/" + prefix + "b",
                                            "profiles/alice/plugindata/" + prefix + "c",
                                            deep + prefix + "d"};
    const std::vector<std::string> kept = {deep + "y/" + prefix + "e", "settings.xml",
                                           "profiles/alice/" + prefix + "folder/inside"};
    for (const std::string& name : swept) {
        Poco::File(Poco::Path(root.file(name)).parent()).createDirectories();
        writeFile(root.file(name), "left");
    }
    for (const std::string& name : kept) {
        Poco::File(Poco::Path(root.file(name)).parent()).createDirectories();
        writeFile(root.file(name), "kept");
    }
    writeFile(elsewhere.file(prefix + "f"), "not below the folder");
    // The file behind the link has the prefix and grows just as old, so its survival shows that
    // the sweep does not follow symbolic links.
    ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), root.file("link").c_str()));

    EXPECT_EQ(0u, Orvane::Util::removeStaleTemporaries(root.path(), 4));  // all fresh
    setClockAhead(61);
    EXPECT_EQ(swept.size(), Orvane::Util::removeStaleTemporaries(root.path(), 4));
    for (const std::string& name : swept) EXPECT_FALSE(Poco::File(root.file(name)).exists());
    for (const std::string& name : kept) EXPECT_TRUE(Poco::File(root.file(name)).exists());
    EXPECT_TRUE(Poco::File(elsewhere.file(prefix + "f")).exists());
    // A folder that does not exist means nothing to remove, not an error.
    EXPECT_EQ(0u, Orvane::Util::removeStaleTemporaries(root.file("missing"), 4));
}
