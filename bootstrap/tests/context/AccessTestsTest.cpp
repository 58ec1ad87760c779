/*
 * Checks which paths and file names may be used: containment in a folder, the names kept for the
 * system, and the rule that combines the profile's roots, filter and sync folder. The fixture
 * creates real folders and symbolic links, because containment depends on what a path resolves to.
 * The profile is installed for the whole process; tests change its fields in place between calls,
 * and the fixture's destructor takes it out again.
 */
#include "orvane/context/AccessTests.h"
#include "orvane/util/PathContainment.h"
#include "orvane/context/ProfileAccess.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "support/ListingTestSupport.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using Orvane::Util::ProfileAccess;
namespace U = Orvane::Util;

namespace {

/// A logged-in profile with the roots, filter and sync folder a test gives it.
using FakeProfile = Orvane::Test::ListingProfile;

/// Folders Music, Music2, music and outside, with a link out of Music and one into it.
class PathAccessTest : public ::testing::Test {
protected:
    // The canonical form is needed because the temporary folder may itself be reached through a
    // link, and the cases should differ only in the part below it.
    PathAccessTest() : base(Orvane::Util::canonicalPath(tmp.path()))
    {
        // Music and music are meant as two folders, so the temporary folder must be on a
        // case-sensitive file system.
        for (const char* folder : {"Music/rock", "Music2", "music/rock", "outside"})
            Poco::File(base + "/" + folder).createDirectories();
        EXPECT_EQ(0, symlink((base + "/outside").c_str(), (base + "/Music/escape").c_str()));
        EXPECT_EQ(0, symlink((base + "/Music").c_str(), (base + "/link-to-music").c_str()));
    }
    ~PathAccessTest() override { ProfileAccess::install(nullptr); }

    std::string p(const std::string& relative) const { return base + "/" + relative; }

    // The caller shares the installed object, so fields set after this call still take effect.
    std::shared_ptr<FakeProfile> install()
    {
        auto profile = std::make_shared<FakeProfile>();
        ProfileAccess::install(profile);
        return profile;
    }

    // Must stay before base, whose initialiser reads tmp.path().
    Orvane::Test::TempDir tmp;
    std::string base;
};

}  // namespace

TEST_F(PathAccessTest, ContainmentIsCanonicalCaseSensitiveAndEndsAtASeparator)
{
    // Both sides are resolved before they are compared, so a link may stand in the path or in the
    // folder, and the path need not exist. A plain prefix test would wrongly accept Music2. An
    // empty path or an empty folder answers false.
    struct Case {
        std::string path, folder;
        bool inside;
    } cases[] = {
        {p("Music/rock"), p("Music"), true},
        {p("Music"), p("Music"), true},
        {p("Music/"), p("Music"), true},
        {p("Music/rock"), p("Music/"), true},
        {p("Music/not/yet/there"), p("Music"), true},
        {p("Music2"), p("Music"), false},  // sibling with a common prefix
        {p("Music2/x"), p("Music"), false},
        {p("music/rock"), p("Music"), false},  // case differs
        {p("Music/../outside"), p("Music"), false},
        {p("Music/./rock/.."), p("Music"), true},
        {p("Music/escape"), p("Music"), false},  // symbolic link out of the folder
        {p("Music/escape/file"), p("Music"), false},
        {p("link-to-music/rock"), p("Music"), true},
        {p("Music/rock"), p("link-to-music"), true},
        {p("outside"), "/", true},
        {"", p("Music"), false},
        {p("Music"), "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, U::isPathInside(c.path, c.folder)) << c.path << " in " << c.folder;
}

TEST_F(PathAccessTest, AllowedFilesExcludeTheSystemsOwnFiles)
{
    // Case does not matter, and a reserved name is also found inside a longer one, as in
    // "backup-ini.db.old". "ini.d" passes because it is one letter short.
    for (const char* refused :
         {"profile.db", "PROFILE.VR", "backup-ini.db.old", "Orvane.DB", "rootlist.xml", "x/ini.db"})
        EXPECT_FALSE(U::isAllowedFile(refused)) << refused;
    for (const char* allowed : {"photo.jpg", "profile.txt", "ini.d"})
        EXPECT_TRUE(U::isAllowedFile(allowed)) << allowed;
}

TEST_F(PathAccessTest, PathsInsideTheRootsOnly)
{
    Orvane::Test::ScopedEnv env;
    // The user name decides about removable drives: /media/tester/stick/photos passes, while
    // /media/other/stick and /media itself do not.
    env.set("USER", "tester");
    auto profile = install();
    profile->roots = true;
    profile->rootList = {p("Music"), "USBDRIVES"};
    // The pattern is searched for anywhere in the path and without regard to case, so SECRET.txt
    // and song.TMP are both refused.
    profile->filter = "secret|\\.tmp$";
    profile->syncDir = p("Music/sync");

    // A ".." counts only as a whole path component: "a..b", "..a" and "a.." pass, but
    // Music/../Music/rock is refused although it resolves to a place inside the root.
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {"", true},
        {"USBDRIVES", true},
        {"usbdrives", true},
        {"SYNCEDFILES", true},
        {p("Music/rock"), true},
        {p("Music"), true},
        {p("link-to-music/rock"), true},
        {p("Music2"), false},
        {p("music/rock"), false},
        {p("Music/escape"), false},
        {p("Music/../Music/rock"), false},
        {p("Music/a..b"), true},
        {p("Music/..a"), true},
        {p("Music/a.."), true},
        {p("Music/../a"), false},
        {p("Music/a/../b"), false},
        {p("Music/SECRET.txt"), false},
        {p("Music/song.TMP"), false},
        {p("outside"), false},
        {"/media/tester/stick/photos", true},
        {"/run/media/tester/stick", true},
        {"/media/other/stick", false},
        {"/media", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.allowed, U::isAllowedPath(c.path, false)) << c.path;

    // The name SYNCEDFILES is judged by the folder it stands for: allowed above with Music/sync,
    // refused once that folder is outside the roots or not set.
    profile->syncDir = p("outside");
    EXPECT_FALSE(U::isAllowedPath("SYNCEDFILES"));
    profile->syncDir.clear();
    EXPECT_FALSE(U::isAllowedPath("SYNCEDFILES"));
}

TEST_F(PathAccessTest, WithoutRootsOnlyDotsAndTheFilterRefuse)
{
    // The roots switch is not turned on here, so even /etc passes.
    auto profile = install();
    profile->filter = "private";
    EXPECT_TRUE(U::isAllowedPath(p("outside")));
    EXPECT_TRUE(U::isAllowedPath("/etc"));
    EXPECT_FALSE(U::isAllowedPath(p("outside/../Music")));
    EXPECT_FALSE(U::isAllowedPath(p("Private/x")));

    // An unclosed bracket is no valid expression. The error reaches the caller instead of counting
    // as a match or a miss.
    profile->filter = "(";
    EXPECT_THROW(U::isAllowedPath(p("outside")), Poco::RegularExpressionException);

    // No profile logged in: no roots, no filter.
    ProfileAccess::install(nullptr);
    EXPECT_TRUE(U::isAllowedPath(p("outside")));
    // Without a profile there is no sync folder for the name to stand for, so it is refused even
    // though ordinary paths pass.
    EXPECT_FALSE(U::isAllowedPath("SYNCEDFILES"));
}
