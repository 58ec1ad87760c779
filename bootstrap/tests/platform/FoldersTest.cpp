/*
 * Checks where Folders places data, the program and removable drives, and whether makeFolder
 * leaves a folder behind. The paths are worked out at each call from environment variables, with
 * the account's passwd entry as the fallback, so the tests change the variables through ScopedEnv
 * and ask again.
 */
#include "orvane/platform/Folders.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

using Orvane::Platform::Folders;
using Orvane::Test::ScopedEnv;
using Orvane::Test::TempDir;

TEST(FoldersTest, DataRootFollowsXdgDataHome)
{
    ScopedEnv env;
    // The trailing slash must not show up doubled in the result.
    env.set("XDG_DATA_HOME", "/srv/state/");
    EXPECT_EQ("/srv/state/Orvane/data", Folders::dataRoot());
}

TEST(FoldersTest, DataRootDefaultsBelowTheHomeFolder)
{
    ScopedEnv env;
    env.unset("XDG_DATA_HOME");
    env.set("HOME", "/home/ann");
    EXPECT_EQ("/home/ann/.local/share/Orvane/data", Folders::dataRoot());

    // An empty XDG_DATA_HOME counts as unset; without HOME the account's entry answers.
    env.set("XDG_DATA_HOME", "");
    env.unset("HOME");
    struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(std::string(entry->pw_dir) + "/.local/share/Orvane/data", Folders::dataRoot());
}

TEST(FoldersTest, ProgramFolderIsTheFolderOfTheRunningExecutable)
{
    char resolved[PATH_MAX];
    // The link /proc/self/exe leads to the running test program; what stands before its last slash
    // is the folder expected.
    ASSERT_NE(nullptr, realpath("/proc/self/exe", resolved));
    std::string exe(resolved);
    EXPECT_EQ(exe.substr(0, exe.rfind('/')), Folders::programFolder());
}

TEST(FoldersTest, RemovableDrivesLieBelowMediaAndRunMediaOfTheUser)
{
    ScopedEnv env;
    env.set("USER", "ann");
    // The vectors are compared in order, so /media has to come before /run/media.
    std::vector<std::string> expected = {"/media/ann", "/run/media/ann"};
    EXPECT_EQ(expected, Folders::removableDriveFolders());

    // Without USER the login name of the account takes its place.
    env.unset("USER");
    struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(nullptr, entry);
    std::vector<std::string> fromAccount = {std::string("/media/") + entry->pw_name,
                                            std::string("/run/media/") + entry->pw_name};
    EXPECT_EQ(fromAccount, Folders::removableDriveFolders());
}

TEST(FoldersTest, SeparatorIsTheSlash) { EXPECT_EQ("/", Folders::separator()); }

TEST(FoldersTest, MakeFolderTellsWhetherAFolderIsThereAfterwards)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("file"), "x");
    ::mkdir(dir.file("present").c_str(), 0755);
    const struct {
        std::string path;
        bool made;
    } kCases[] = {
        {dir.file("a/b/c"), true},        // with its missing parents
        {dir.file("present"), true},      // already there
        {dir.file("file"), false},        // a file in the way
        {dir.file("file/below"), false},  // below a file
        {"", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.made, Folders::makeFolder(c.path));
        struct stat info;
        // Checks the disk as well as the answer. For the plain file stat succeeds but S_ISDIR is
        // false, and for the empty path stat itself fails, so both match the expected false.
        EXPECT_EQ(c.made, ::stat(c.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    }
}
