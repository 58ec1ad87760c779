/*
 * Checks how the desktop and documents folders are worked out from the user-dirs.dirs file. The
 * file is looked for in XDG_CONFIG_HOME or, when that is unset, in .config below HOME; a key
 * without a usable value falls back to a fixed name below HOME. Each test therefore sets up its
 * folders and environment first and asks for the paths last.
 */
#include "orvane/platform/SpecialFolders.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

using Orvane::Platform::SpecialFolders;
using Orvane::Test::ScopedEnv;
using Orvane::Test::TempDir;
using Orvane::Test::writeFile;

TEST(SpecialFoldersTest, ReadsTheUserDirsFileWithHomeExpandedAndQuotesRemoved)
{
    TempDir home;
    Poco::File(home.file(".config")).createDirectories();
    writeFile(home.file(".config/user-dirs.dirs"), "# written by xdg-user-dirs-update\n"
                                                   "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                   "XDG_DOCUMENTS_DIR=\"/srv/docs/my\\\"files\"\n");
    ScopedEnv env;
    env.set("HOME", home.path());
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(home.path() + "/Schreibtisch", SpecialFolders::desktop());
    // The escaped quote inside the value is unescaped, while the enclosing quotes go.
    EXPECT_EQ("/srv/docs/my\"files", SpecialFolders::documents());
}

TEST(SpecialFoldersTest, HonoursXdgConfigHomeAndFallsBackPerKey)
{
    TempDir home, config;
    writeFile(config.file("user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/\"\n");
    ScopedEnv env;
    env.set("HOME", home.path());
    env.set("XDG_CONFIG_HOME", config.path());
    // "$HOME/" expands to the home folder without its trailing slash.
    EXPECT_EQ(home.path(), SpecialFolders::desktop());
    // The file has no documents key, so only this folder falls back.
    EXPECT_EQ(home.path() + "/Documents", SpecialFolders::documents());
}

TEST(SpecialFoldersTest, WithoutTheFileTheFoldersAreBelowHomeAndNotCreated)
{
    TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path());
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(home.path() + "/Desktop", SpecialFolders::desktop());
    EXPECT_EQ(home.path() + "/Documents", SpecialFolders::documents());
    EXPECT_FALSE(Poco::File(home.file("Desktop")).exists());
}

TEST(SpecialFoldersTest, RelativeValuesAreRefused)
{
    TempDir home;
    Poco::File(home.file(".config")).createDirectories();
    writeFile(home.file(".config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"Desktop2\"\n");
    ScopedEnv env;
    env.set("HOME", home.path());
    env.unset("XDG_CONFIG_HOME");
    // "Desktop2" is not absolute, so the default name is used instead.
    EXPECT_EQ(home.path() + "/Desktop", SpecialFolders::desktop());
}
