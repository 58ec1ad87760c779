/*
 * Exercises InstanceLock, which maps a name to a .lock file and holds an flock on it for as long
 * as the object lives. Constructing only checks the name and works out the path; tryLock touches
 * the disk and answers false when someone else holds the lock, but throws when the folder cannot
 * be used. The fixture points XDG_RUNTIME_DIR at a temporary folder, so locks of running programs
 * do not interfere.
 */
#include "orvane/platform/InstanceLock.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

using Orvane::Platform::InstanceLock;
using Orvane::Test::ScopedEnv;
using Orvane::Test::TempDir;
using Orvane::Test::runTool;

namespace {

/// The lock folder of a test: a runtime folder of its own.
class InstanceLockTest : public ::testing::Test {
protected:
    InstanceLockTest() { _env.set("XDG_RUNTIME_DIR", _runtime.path()); }

    /// The exit code of util-linux "flock -n <file> true": 0 when the file could be locked.
    static int flockTool(const std::string& file)
    {
        // With -n the tool exits with 1 at once when the file is locked, where it would otherwise
        // wait for the lock.
        return runTool("flock", {"-n", file, "true"}).exitCode;
    }

    // Declared before _env, because the constructor passes its path on to the environment.
    TempDir _runtime;
    ScopedEnv _env;
};

}  // namespace

TEST_F(InstanceLockTest, ASecondHolderOfTheSameNameIsRefusedUntilTheFirstGoes)
{
    // Held by pointer so that the test can end its life, and with it the lock, at a chosen point.
    std::unique_ptr<InstanceLock> first(new InstanceLock("Orvane-udp-30001"));
    ASSERT_TRUE(first->tryLock());
    EXPECT_TRUE(first->tryLock());  // holding it already
    EXPECT_EQ(_runtime.file("Orvane-udp-30001.lock"), first->path());

    // The refusal works within one process too: an flock belongs to the open file, not to the
    // process, and each object opens the file itself.
    InstanceLock second("Orvane-udp-30001");
    EXPECT_FALSE(second.tryLock());
    EXPECT_FALSE(second.isLocked());
    InstanceLock otherPort("Orvane-udp-30002");
    EXPECT_TRUE(otherPort.tryLock());

    // Another process sees the lock as flock(1) does.
    EXPECT_EQ(1, flockTool(first->path()));
    first.reset();
    // The path is spelled out because first is empty by now.
    EXPECT_EQ(0, flockTool(_runtime.file("Orvane-udp-30001.lock")));
    // A refused object stays usable and may try again.
    EXPECT_TRUE(second.tryLock());
}

TEST_F(InstanceLockTest, ConstructionMakesNothingOnDisk)
{
    InstanceLock lock("OrvaneApplicationMutex");
    EXPECT_FALSE(lock.isLocked());
    EXPECT_NE(0, access(lock.path().c_str(), F_OK));
}

TEST_F(InstanceLockTest, ChildProcessesDoNotInheritTheLock)
{
    InstanceLock lock("Orvane-http-10001");
    ASSERT_TRUE(lock.tryLock());
    // system() forks and execs without closing descriptors: only close-on-exec keeps the
    // lock's descriptor out of the child.
    const std::string listing = _runtime.file("fds.txt");
    ASSERT_EQ(0, std::system(("ls -l /proc/self/fd/ > '" + listing + "'").c_str()));
    const std::string fds = Orvane::Test::readFile(listing);
    // An empty listing would let the next check pass without having shown anything.
    ASSERT_FALSE(fds.empty());
    EXPECT_EQ(std::string::npos, fds.find("Orvane-http-10001.lock")) << fds;
}

TEST_F(InstanceLockTest, NamesThatCouldLeaveTheFolderAreRefused)
{
    // The name becomes a file name, so a slash, a leading dot, blanks, a line break and the empty
    // name are turned down by the constructor.
    for (const char* name : {"", "../x", "a/b", ".hidden", "a b", "Orvane-udp-1\n"})
        EXPECT_THROW(InstanceLock{name}, Poco::InvalidArgumentException) << name;
}

TEST_F(InstanceLockTest, WithoutARuntimeFolderAPrivateFolderBelowTmpHoldsTheLocks)
{
    _env.unset("XDG_RUNTIME_DIR");
    const std::string folder = "/tmp/orvane-" + std::to_string(getuid());
    EXPECT_EQ(folder, InstanceLock::lockFolder());
    // A relative runtime folder would depend on the current directory, so it is treated like an
    // unset one.
    _env.set("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(folder, InstanceLock::lockFolder());

    // This folder is shared with other programs of the same user, so the process id keeps the name
    // from colliding.
    InstanceLock lock("Orvane-test-" + std::to_string(getpid()));
    ASSERT_TRUE(lock.tryLock());
    struct stat info;
    // lstat does not follow links, so a link in place of the folder would fail the next check.
    ASSERT_EQ(0, lstat(folder.c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(0u, info.st_mode & 077);
    ASSERT_EQ(0, stat(lock.path().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    // The file lies outside the temporary folder, so the test removes it itself.
    unlink(lock.path().c_str());
}

TEST_F(InstanceLockTest, AnUnusableFolderIsAnErrorNotAnotherHolder)
{
    _env.set("XDG_RUNTIME_DIR", _runtime.file("missing"));
    InstanceLock lock("Orvane-udp-30001");
    // False would read as another instance running, so a folder that is not there has to throw.
    EXPECT_THROW(lock.tryLock(), Poco::SystemException);
}
