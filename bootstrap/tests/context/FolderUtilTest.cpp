/*
 * Checks the helpers that find the program's folder, change the current folder and name the user's
 * folders. Current folder and environment belong to the whole process, so scoped helpers set them
 * for each test.
 */
#include "orvane/context/FolderUtil.h"

#include "support/ScopedEnv.h"
#include "support/ScopedWorkingDir.h"
#include "support/TestSupport.h"

#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace U = Orvane::Util;

TEST(FolderUtilTest, TheProgramFolderBecomesTheCurrentFolder)
{
    // readlink() adds no terminating zero; the cleared buffer and the byte held back supply it.
    char exe[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    const std::string expected = Poco::Path(exe).parent().toString();
    Orvane::Test::TempDir elsewhere;
    Orvane::Test::ScopedWorkingDir restore(elsewhere.path());

    // Poco writes a folder with a final slash, which getExeDirectory() leaves out.
    EXPECT_EQ(expected.substr(0, expected.size() - 1), U::getExeDirectory());
    EXPECT_EQ(U::getExeDirectory(), U::setWorkingDirectoryToExePath());
    EXPECT_EQ(expected, Poco::Path::current());
}

TEST(FolderUtilTest, AFolderThatCannotBeEnteredLeavesTheCurrentFolder)
{
    Orvane::Test::TempDir here;
    Orvane::Test::ScopedWorkingDir restore(here.path());
    U::setWorkingDirectory(here.file("missing"));
    EXPECT_EQ(here.path() + "/", Poco::Path::current());
}

TEST(FolderUtilTest, DesktopAndDocumentsAreTheUsersFolders)
{
    Orvane::Test::TempDir home;
    Orvane::Test::ScopedEnv env;
    env.set("HOME", home.path());
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(home.file("Desktop"), U::getDesktopPath());
    EXPECT_EQ(home.file("Documents"), U::getUserHomePath());
}
