#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/context/ProfileAccess.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The base answer reads the INI store of the process-wide settings: section "ORVANE", name
// "SHOW_NOTIFICATIONS", where a missing value means shown.
TEST(ProfileAccessNotificationsTest, BaseAnswerReadsTheIniStore)
{
    Orvane::Test::TempDir root;
    const auto& ini = Orvane::Settings()->getIniConfigManager();
    ASSERT_TRUE(ini);
    ini->openDB(root.file("ini.db"), "");
    const Orvane::Util::ProfileAccess access;

    EXPECT_TRUE(access.showNotifications());
    const std::pair<const char*, bool> cases[] = {
        {"0", false}, {"1", true}, {"", false}, {"true", false}, {"1", true}};
    for (const auto& c : cases) {
        ini->setConfigValue("ORVANE", "SHOW_NOTIFICATIONS", c.first);
        EXPECT_EQ(c.second, access.showNotifications()) << c.first;
    }
    EXPECT_EQ("1\n",
              Orvane::Test::runTool("sqlite3", {root.file("ini.db"),
                                                "select VALUE from CONFIG where KEY='ORVANE' "
                                                "and NAME='SHOW_NOTIFICATIONS';"})
                  .out);
    // Leave the process-wide store closed again, as the other tests expect it.
    ini->openDB(root.file("no such folder/ini.db"), "");
    EXPECT_FALSE(ini->isOpen());
    EXPECT_FALSE(access.showNotifications()) << "an INI store that is not open shows nothing";
}

}  // namespace
