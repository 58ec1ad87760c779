// The path rules of the share roads: hidden names below a share, the folder a path makes
// inside a share, and the folders no share may hold.

#include "PorticoPathRules.h"

#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Orvane::Portico::hasHiddenComponentBelow;
using Orvane::Portico::holdsProtectedFolder;
using Orvane::Portico::pathInShare;

TEST(PorticoPathRulesTest, AHiddenNameCountsOnlyBelowTheFolder)
{
    Orvane::Test::TempDir dir;
    const std::string share = dir.path() + "/.share";  // hidden itself, shared on purpose
    Poco::File(share + "/sub").createDirectories();
    // Gives the share a second path, so that a hidden name reached through the link must still be
    // found.
    ASSERT_EQ(0, ::symlink(share.c_str(), dir.file("link").c_str()));
    // A component of only dots, "." or "..", is a step and not hidden, but "..a" is a hidden name
    // and "a.." an ordinary one. Stepping back does not excuse what follows: "sub/../.git" is
    // hidden. A slash at the end of the folder changes nothing.
    struct Case {
        std::string path;
        std::string folder;
        bool hidden;
    } cases[] = {
        {share + "/a.txt", share, false},
        {share, share, false},
        {share + "/sub/a..b", share, false},
        {share + "/sub/a..", share, false},
        {share + "/sub/../a.txt", share, false},  // a step, not a name
        {share + "/./a.txt", share + "/", false},
        {share + "/.a", share, true},
        {share + "/..a", share, true},
        {share + "/sub/.git/HEAD", share, true},
        {share + "/sub/.git/HEAD", share + "/", true},
        {share + "/sub/../.git", share, true},
        {dir.file("link") + "/.ssh/id", share, true},  // through a link to the share
        {share + "/.x", "/", true},
        {dir.path() + "/other/.x", share, false},  // not below the folder
        {"", share, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hidden, hasHiddenComponentBelow(c.path, c.folder))
            << c.path << " in " << c.folder;
}

TEST(PorticoPathRulesTest, APathInAShareHasOneSeparator)
{
    // The root already ends in a separator, so none is added and "//a.txt" does not arise. An
    // empty path gives the folder itself, and a slash at the end of the path is kept.
    EXPECT_EQ("/a.txt", pathInShare("/", "a.txt"));
    EXPECT_EQ("/srv/x/a/b", pathInShare("/srv/x", "a/b"));
    EXPECT_EQ("/srv/x/a/", pathInShare("/srv/x/", "a/"));
    EXPECT_EQ("/srv/x", pathInShare("/srv/x", ""));
}

TEST(PorticoPathRulesTest, AProtectedFolderIsHeldByItselfAndEveryFolderAboveIt)
{
    Orvane::Test::TempDir dir;
    Poco::File(dir.file("data/inner")).createDirectories();
    // A sibling whose name begins with "data", to catch a comparison by bare prefix.
    Poco::File(dir.file("data2")).createDirectories();
    ASSERT_EQ(0, ::symlink(dir.file("data").c_str(), dir.file("alias").c_str()));
    // Protection works upwards only. "/" is in the list, yet "data/inner" and "data2" below it are
    // not held; the temporary folder is, because "data" lies in it, and "alias" is because it
    // leads to "data".
    const std::vector<std::string> folders = {"/", dir.file("data")};
    struct Case {
        std::string location;
        bool held;
    } cases[] = {
        {"/", true},
        {dir.file("data"), true},
        {dir.file("data/"), true},
        {dir.file("alias"), true},
        {dir.path(), true},
        {dir.file("data/inner"), false},
        {dir.file("data2"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.held, holdsProtectedFolder(c.location, folders)) << c.location;
}

}  // namespace
