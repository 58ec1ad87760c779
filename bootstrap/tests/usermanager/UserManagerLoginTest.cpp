// What a login through the local command service leaves the lower areas to see.

#include "orvane/context/AccessTests.h"
#include "orvane/context/ProfileAccess.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/PathFilterManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/profile/RootListManagerAccessor.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/MiscSettings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

using namespace Orvane;

// Writes carol's profile database by hand, logs in through the process-wide command service, then
// compares what its managers hold with what ProfileAccess and isAllowedPath answer.
TEST(UserManagerLoginTest, LoginRebuildsThePathFiltersAndTheSeamsAnswerFromTheManagers)
{
    Util::ManualClock clock;  // the logout's pause passes at once
    Orvane::Test::TempDir root;
    Orvane::Settings()->getConfig()->init(root.path());
    Orvane::Settings()->getConfigEx()->init(root.path(), -1, -1);
    Orvane::Settings()->getMisc()->init(root.path(), "127.0.0.1");
    Orvane::Settings()->getIniConfigManager()->init();

    const std::string key = Util::getSHA1Hash("pass phrase");
    // loginProfile is given only the name and the root, so this folder has to be profiles/ plus
    // that same name.
    const std::string folder = root.file("profiles/carol");
    Poco::File(folder + "/userdata").createDirectories();
    {
        Misc::ConfigDb db;
        // The same key must go to loginProfile, and the database is closed before the login needs
        // it.
        ASSERT_TRUE(db.openDB(folder + "/profile.db", key));
        db.setConfigValue("PROFILE", "PEERID", "carol@127.0.0.1");
        ASSERT_EQ(1, db.addPathFilter("/srv/cache/"));
        ASSERT_EQ(2, db.addPathFilter("\\.tmp$"));
        db.closeDB();
    }

    System::UserManager* owner = Orvane::UserManager();
    // Holds only if no earlier login in this process built a non-empty expression, as a logout
    // leaves the last one standing.
    EXPECT_EQ("", Util::ProfileAccess::current()->pathFilterRegex());
    std::string message;
    ASSERT_TRUE(owner->getProfileManager()->loginProfile("carol", key, root.path(), false, message))
        << message;
    // The filters are joined with | in the order they were added, and the backslash comes out
    // doubled: \.tmp$ is stored, \\.tmp$ stands in the expression.
    EXPECT_EQ("/srv/cache/|\\\\.tmp$", owner->getPathFilterManager()->getPathFilterRegex());
    EXPECT_EQ("/srv/cache/|\\\\.tmp$", Util::ProfileAccess::current()->pathFilterRegex());
    // Roots are still off here, so it is the first filter, /srv/cache/, that refuses the path.
    EXPECT_FALSE(Util::isAllowedPath("/srv/cache/a.txt"));

    // The roots are the process's root list.
    Orvane::Test::TempDir shared;
    EXPECT_FALSE(Util::ProfileAccess::current()->enableRoots());
    Orvane::RootListManager()->rootPathAdd(shared.path(), false, false);
    Orvane::RootListManager()->rootPathAdd("/run/plugin", true, true);
    Orvane::RootListManager()->enableRoots(true);
    EXPECT_TRUE(Util::ProfileAccess::current()->enableRoots());
    // Argument 1 leaves out /run/plugin, the entry added with both flags true; argument 0 gives
    // both entries, hence the 2 below.
    EXPECT_EQ(std::vector<std::string>(1, shared.path()),
              Util::ProfileAccess::current()->getRootPathList(1));
    EXPECT_EQ(2u, Util::ProfileAccess::current()->getRootPathList(0).size());
    Orvane::Test::writeFile(shared.file("a.txt"), "x");
    EXPECT_TRUE(Util::isAllowedPath(shared.file("a.txt")));
    // No filter matches this path; it is refused because, with roots on, it lies under no listed
    // root.
    EXPECT_FALSE(Util::isAllowedPath(root.file("profiles")));
    // The root list belongs to the process, so the switch and both entries are undone for later
    // tests.
    Orvane::RootListManager()->enableRoots(false);
    Orvane::RootListManager()->rootPathRemove(shared.path());
    Orvane::RootListManager()->rootPathRemove("/run/plugin");

    owner->getProfileManager()->logoutProfile();
    // A logout does not clear the expression; the next login's build replaces it.
    EXPECT_EQ("/srv/cache/|\\\\.tmp$", Util::ProfileAccess::current()->pathFilterRegex());
    Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
}
