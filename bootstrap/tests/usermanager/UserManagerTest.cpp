// The local command service as owner of the data managers: its getters, the seams it
// installs, and its part of a login and a logout.

#include "orvane/context/ProfileAccess.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/GroupDataRecord.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/UUIDUtil.h"
#include "support/ManualClock.h"
#include "support/ProfileSupport.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// The profile on disk and login() share this one value, so the key offered at login matches the
// one the profile was laid out with.
const std::string kAliceKey = keyOf("alice password");

// The fixture owns only the driven clock and the data folder. The service and its managers are
// reached through the global accessor, so a session or plug-in left behind by a test can outlast
// it.
class UserManagerTest : public ::testing::Test {
protected:
    // Only writes alice's profile to disk; nobody is logged in until a test calls login().
    void SetUp() override
    {
        layOutProfile(root, {"alice", kAliceKey, "Alice", "hint", "alice@x.org"});
    }
    // Runs for each test, even one that never logged in, and also after a failed ASSERT has left a
    // test early. The clock and the folder still exist here, because members are destroyed only
    // after TearDown.
    void TearDown() override { profiles().logoutProfile(); }

    Data::ProfileManager& profiles() { return *Orvane::UserManager()->getProfileManager(); }

    bool login()
    {
        std::string message;
        return profiles().loginProfile("alice", kAliceKey, root.path(), false, message);
    }

    Util::ManualClock clock;  // also makes the logout's pause return at once
    DataRoot root;
};

TEST_F(UserManagerTest, HandsOutItsManagers)
{
    System::UserManager* service = Orvane::UserManager();
    EXPECT_EQ("UserManager", service->name());
    EXPECT_NE(nullptr, service->getProfileManager());
    EXPECT_NE(nullptr, service->getPeerManager());
    EXPECT_NE(nullptr, service->getGroupManager());
    EXPECT_NE(nullptr, service->getInvitationManager());
    EXPECT_NE(nullptr, service->getActivityManager());
    EXPECT_NE(nullptr, service->getConfigManager());
    // The service's shortcut must give the very database object the profile manager holds, not a
    // second one.
    EXPECT_EQ(service->getProfileManager()->getConfigDB(), service->getConfigDB());

    ASSERT_TRUE(service->init(root.path()));
    EXPECT_EQ(root.path(), service->getAppRoot());
    EXPECT_EQ(kDomain, service->getProfileManager()->getDomain());
}

TEST_F(UserManagerTest, TheLowerAreasSeeTheLoggedInProfile)
{
    EXPECT_FALSE(Util::ProfileAccess::current()->isProfileLoggedIn());
    // Without a login there is no peer id to read, so the caller's default "none" comes back.
    EXPECT_EQ("none", Orvane::UserManager()->getConfigManager()->getConfigValue("PROFILE", "PEERID",
                                                                                "none"));
    ASSERT_TRUE(login());
    // Kept across the logout below: the same object must then answer false, which shows that it
    // reads the live state and not a snapshot taken at login.
    std::shared_ptr<const Util::ProfileAccess> access = Util::ProfileAccess::current();
    EXPECT_TRUE(access->isProfileLoggedIn());
    EXPECT_EQ(identityOf("alice"), access->getPeerID());
    EXPECT_EQ(profiles().getHTTPPort(), access->getHTTPPort());
    EXPECT_FALSE(access->isHTTPS());
    EXPECT_EQ(identityOf("alice").toString(),
              Orvane::UserManager()->getConfigManager()->getConfigValue("PROFILE", "PEERID", ""));

    // A member-list save adds unknown members through the registry, which announces them.
    Recorder events("EventNotifierService");
    Misc::ConfigDb& db = *Orvane::UserManager()->getConfigDB();
    Data::GroupPtr group(new Data::Group("friends", "",
                                         Data::RawDataPtr(new Data::RawData(Poco::UInt64(0))),
                                         Data::Group::GROUP_PUBLIC));
    // The group has to be in the database before its member store can be fetched by group id.
    ASSERT_TRUE(db.groupAdd(group));
    DataSync::DataSyncStore store;
    ASSERT_TRUE(db.groupDataStoreGet(
        group->getGroupID(), Util::createUUIDFromString(identityOf("alice").toString()), store));
    store.addNewRecord(
        DataSync::DataSyncRecordPtr(new Data::GroupDataRecord(identityOf("bob"), "M")));
    ASSERT_TRUE(db.groupDataStoreSave(store));
    const auto added = eventsNamed(events, "USER ADDED");
    // Bob's record is the only one added, so exactly one announcement is expected.
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ("bob@127.0.0.1", (*added[0])["UserManager"]["UserID"].getString());

    profiles().logoutProfile();
    EXPECT_FALSE(access->isProfileLoggedIn());
    EXPECT_FALSE(Util::ProfileAccess::current()->getPeerID().isValid());
}

TEST_F(UserManagerTest, LogoutAnnouncesItselfAndPausesWhileTheProfileIsOpen)
{
    ASSERT_TRUE(login());
    // Created after the login, so that only events from the logout are recorded.
    Recorder events("EventNotifierService");
    const Poco::Timestamp before = clock.now();
    EXPECT_TRUE(profiles().logoutProfile());
    // Timestamps differ in microseconds, so this is one second. The comparison can be exact
    // because the clock moves only when driven.
    EXPECT_EQ(1000 * 1000, clock.now() - before);  // the pause, on the driven clock
    EXPECT_EQ(1u, eventsNamed(events, "BOOT_PROFILE_LOGOUT_EVENT").size());
    EXPECT_FALSE(profiles().isProfileLoggedIn());
}

// A web-only application plug-in, loaded and started as a login does.
std::string startScriptPlugin(const DataRoot& root, const std::string& name)
{
    // The folder path, with its trailing slash, doubles as the plug-in's key: init, start and the
    // callers' later lookups all use this same string.
    const std::string folder = root.path() + "/plugins/" + name + "/";
    Poco::File(folder).createDirectories();
    writeFile(folder + "manifest.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<OrvaneManifest><Meta><Name>" + name +
                  "</Name><Version>1.0.0.0</Version><OS>Linux</OS></Meta><Files></Files>"
                  "<SharedLibraries/><Actions></Actions></OrvaneManifest>\n");
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    std::string error;
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns a string. After a failed load the remaining steps therefore still run.
    EXPECT_TRUE(plugins->loadScriptPlugin(folder, folder, {}, error)) << error;
    EXPECT_TRUE(plugins->initPlugin(folder));
    EXPECT_TRUE(plugins->startPlugin(folder));
    return folder;
}

TEST_F(UserManagerTest, LogoutStopsAndUnloadsTheApplicationPlugins)
{
    ASSERT_TRUE(login());
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    std::string key;
    {
        // The inner block releases the session lock before the logout below, which stops the
        // plug-in.
        Data::ProfileManager::Lock lock = profiles().sessionLock();
        key = startScriptPlugin(root, "notes");
    }
    ASSERT_EQ("ApplicationPlugin", plugins->getPluginType(key));
    EXPECT_NE(std::string::npos, plugins->getPluginLaunchList().find("<name>notes</name>"));
    profiles().logoutProfile();
    EXPECT_FALSE(plugins->isPluginLoaded(key));

    // While the application exits, they are stopped but stay registered.
    ASSERT_TRUE(login());
    {
        Data::ProfileManager::Lock lock = profiles().sessionLock();
        key = startScriptPlugin(root, "diary");
    }
    // Set around this one logout only. The checks in between do not leave the test early, so the
    // flag is cleared again before TearDown logs out.
    Orvane::ApplicationExiting(true);
    profiles().logoutProfile();
    Orvane::ApplicationExiting(false);
    EXPECT_TRUE(plugins->isPluginLoaded(key));
    // Missing from the launch list though still loaded: this is how a stopped plug-in differs from
    // an unloaded one.
    EXPECT_EQ(std::string::npos, plugins->getPluginLaunchList().find("<name>diary</name>"));
    // The logout left the plug-in registered, so the test removes it itself.
    EXPECT_TRUE(plugins->unloadPlugin(key));
}

TEST_F(UserManagerTest, UptimeCountsFromConstructionNotFromStartup)
{
    System::UserManager* service = Orvane::UserManager();
    const Poco::Timestamp made = service->getStartupTime();
    // Separates construction from startup by 90 seconds; a startup that reset the time would move
    // it and fail the comparison with `made`.
    clock.advanceSeconds(90);
    ASSERT_TRUE(service->startup(Orvane::Dispatcher()));
    EXPECT_EQ(made, service->getStartupTime());
    // Measured from `made` and not compared with 90 seconds, because the service can be older than
    // this test.
    EXPECT_EQ(clock.now() - made, service->getUptime().totalMicroseconds());
    EXPECT_TRUE(service->shutdown());
}

}  // namespace
