// What the rest of the system reads through the profile manager: launcher flags, folders,
// date formats and settings.

#include "ProfileTestSupport.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/SettingsAccessor.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// Checks the values that other code asks the profile manager for, before and after a log-in. Each
// test starts with alice laid out on disk and nobody logged in, and those that need the profile's
// database call login() themselves. The launcher flags go to the ini store and need no log-in,
// while the user data folder and the date format are kept in the profile's database. Several
// values set through the manager are read back by a second route, so a setter and getter that
// merely agree with each other would not pass.
const std::string kProfileKey = keyOf("alice password");

class ProfileSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layOutProfile(root, {"alice", kProfileKey, "Alice", "hint", "alice@x.org"});
    }

    // A failed ASSERT leaves only this helper: the test is marked as failed, but its body carries
    // on after the call.
    void login()
    {
        std::string message;
        ASSERT_TRUE(profiles.loginProfile("alice", kProfileKey, root.path(), false, message))
            << message;
    }

    DataRoot root;
    TestOwner owner;
    Data::ProfileManager& profiles = owner.profiles;
};

TEST_F(ProfileSettingsTest, LauncherFlagsLiveInTheIniStore)
{
    EXPECT_TRUE(profiles.showNotifications());
    EXPECT_TRUE(profiles.showUIOnLaunch());
    profiles.showNotifications(false);
    EXPECT_EQ("0", root.ini("ORVANE", "SHOW_NOTIFICATIONS"));
    EXPECT_FALSE(profiles.showNotifications());
    EXPECT_TRUE(profiles.showUIOnLaunch());
    profiles.showUIOnLaunch(false);
    // Turning one flag on after turning the other off shows that neither write disturbs the other.
    profiles.showNotifications(true);
    EXPECT_EQ("0", root.ini("ORVANE", "SHOW_UI_ON_LAUNCH"));
    EXPECT_TRUE(profiles.showNotifications());
    EXPECT_FALSE(profiles.showUIOnLaunch());
}

// Until "ini.db" is open (or when it cannot be opened) the flags read their default "1".
TEST_F(ProfileSettingsTest, LauncherFlagsReadTheirDefaultWhileTheIniStoreIsNotOpen)
{
    profiles.showUIOnLaunch(false);
    profiles.showNotifications(false);
    // Both flags are stored as off first, so the true values read at the end can only come from
    // the default.
    ASSERT_FALSE(profiles.showUIOnLaunch());
    const auto& ini = Orvane::Settings()->getIniConfigManager();
    // The folder in this path does not exist, so the open fails and leaves the store closed
    // instead of on its earlier file.
    ini->openDB(root.path() + "/no such folder/ini.db", "");
    ASSERT_FALSE(ini->isOpen());
    EXPECT_TRUE(profiles.showUIOnLaunch());
    EXPECT_TRUE(profiles.showNotifications());
}

TEST_F(ProfileSettingsTest, UserDataFolder)
{
    Recorder events("EventNotifierService");
    EXPECT_EQ("", profiles.getProfileUserDataDir());
    profiles.setProfileUserDataDir("/srv/data");  // nobody logged in: nothing happens
    login();
    events.messages();
    const std::string defaultFolder = root.profileRoot("alice") + "/userdata";
    EXPECT_EQ(defaultFolder, profiles.getProfileUserDataDir());
    EXPECT_TRUE(profiles.isDefaultProfileUserDataDir());

    // Neither the folder already in force nor an empty path counts as a change, so no event is
    // sent.
    profiles.setProfileUserDataDir(defaultFolder);
    profiles.setProfileUserDataDir("");
    EXPECT_TRUE(eventsNamed(events, "USER_DATA_DIR_CHANGED").empty());

    profiles.setProfileUserDataDir("/srv/data");
    // Repeating the same folder must stay silent, which is why exactly one event is expected for
    // two calls.
    profiles.setProfileUserDataDir("/srv/data");
    const auto changed = eventsNamed(events, "USER_DATA_DIR_CHANGED");
    ASSERT_EQ(1u, changed.size());
    EXPECT_EQ("/srv/data", (*changed[0])["PROFILE"]["USER_DATA_DIR"].getString());
    EXPECT_EQ("/srv/data", profiles.getProfileUserDataDir());
    EXPECT_FALSE(profiles.isDefaultProfileUserDataDir());
    EXPECT_EQ("/srv/data", profiles.getConfigDB()->getConfigValue("PROFILE", "USERDIR", ""));
}

TEST_F(ProfileSettingsTest, DateFormatsAndProfileValues)
{
    EXPECT_EQ("%d-%m-%Y", profiles.getDateFormat());
    EXPECT_EQ("%d-%m-%Y %H:%M:%S", profiles.getDateTimeFormat());
    EXPECT_FALSE(profiles.allowConnectionsFromAllIPs());
    login();
    EXPECT_TRUE(profiles.allowConnectionsFromAllIPs());
    EXPECT_EQ("%d-%m-%Y", profiles.getDateFormat());
    // The date and time format is the stored date format with " %H:%M:%S" added, so "%Y/%m/%d"
    // gives "%Y/%m/%d %H:%M:%S".
    profiles.getConfigDB()->setConfigValue("PROFILE", "DateFormat", "%Y/%m/%d");
    EXPECT_EQ("%Y/%m/%d %H:%M:%S", profiles.getDateTimeFormat());
    // A stored empty format is returned as it is; the default applies only when no value is
    // stored.
    profiles.getConfigDB()->setConfigValue("PROFILE", "DateFormat", "");
    EXPECT_EQ("", profiles.getDateFormat());

    Data::Profile data;
    // The profile name is not filled in by getProfileData, so the caller's value survives, while
    // the other fields checked here are set and the password stays empty.
    data.setProfileName("untouched");
    ASSERT_TRUE(profiles.getProfileData(data));
    EXPECT_EQ("untouched", data.getProfileName());
    EXPECT_EQ("Alice", data.getDisplayName());
    EXPECT_EQ("Home", data.getLocation());
    EXPECT_EQ("alice@x.org", data.getEmail());
    EXPECT_EQ("hint", data.getHint());
    EXPECT_EQ(root.profileRoot("alice"), data.getProfileRoot());
    EXPECT_EQ("", data.getPassword());
}

TEST_F(ProfileSettingsTest, SettingsAndFoldersOfTheDataRoot)
{
    // The log folder ends with a slash and the application root does not, which matters to callers
    // that append a file name.
    EXPECT_EQ(root.path() + "/logs/", profiles.getLogDir());
    EXPECT_EQ(root.path(), profiles.getAppRoot());
    EXPECT_EQ(10001, profiles.getHTTPPort());
    EXPECT_EQ(Orvane::Settings()->getSetting("UDPPort").getInt(), profiles.getUDPPort());
    EXPECT_EQ("", profiles.getOrvaneSyncDir());
    profiles.setOrvaneSyncDir("/home/a/sync");
    EXPECT_EQ("/home/a/sync", profiles.getOrvaneSyncDir());
    profiles.setDomain("example.org:24465");
    EXPECT_EQ("example.org:24465", profiles.getDomain());
    // The access object must report what was just set through the manager.
    std::shared_ptr<const Util::ProfileAccess> access = Util::ProfileAccess::current();
    EXPECT_EQ("/home/a/sync", access->getOrvaneSyncDir());
    EXPECT_EQ("example.org:24465", access->getDomain());
}

}  // namespace
