// Configuration values: the CONFIG table, and the ConfigManager facade over the database of
// the moment.

#include "ConfigDbFixture.h"

#include "orvane/profile/ConfigManager.h"
#include "orvane/context/ProfileAccess.h"
#include "orvane/profile/ProfileDatabaseSource.h"

#include <gtest/gtest.h>

#include <memory>

using Orvane::Data::ConfigManager;
using Orvane::Test::ConfigDbFixture;

namespace {

class ConfigDbConfigValuesTest : public ConfigDbFixture {};

TEST_F(ConfigDbConfigValuesTest, InsertThenReplaceKeepsOneRow)
{
    EXPECT_FALSE(db.doesConfigExist("NETWORK", "NetworkSpeedLimit"));
    // A pair that is not stored yields the caller's default, not an empty string.
    EXPECT_EQ("0", db.getConfigValue("NETWORK", "NetworkSpeedLimit", "0"));
    db.setConfigValue("NETWORK", "NetworkSpeedLimit", "1000");
    EXPECT_TRUE(db.doesConfigExist("NETWORK", "NetworkSpeedLimit"));
    // The second write to the same pair must replace the first, and its apostrophe must reach the
    // table unchanged.
    db.setConfigValue("NETWORK", "NetworkSpeedLimit", "it's 2000");
    EXPECT_EQ("it's 2000", db.getConfigValue("NETWORK", "NetworkSpeedLimit", "0"));
    EXPECT_EQ("NETWORK|NetworkSpeedLimit|it's 2000\n",
              query("SELECT KEY, NAME, VALUE FROM CONFIG;"));
    // Section and name both address the value.
    EXPECT_FALSE(db.doesConfigExist("PROFILE", "NetworkSpeedLimit"));
    // Names are matched with case.
    EXPECT_FALSE(db.doesConfigExist("NETWORK", "networkspeedlimit"));
}

TEST_F(ConfigDbConfigValuesTest, NullValueReadsEmpty)
{
    // The row exists, so its NULL reads as "" and the default is not used.
    sql("INSERT INTO CONFIG VALUES ('S', 'N', NULL);");
    EXPECT_EQ("", db.getConfigValue("S", "N", "default"));
}

TEST(ConfigDbConfigValuesUnopened, LogsAndAnswersTheDefault)
{
    // There is no fixture here, so the capture has to be in place before the first call that logs.
    Orvane::Test::CapturedLog log("UserManager");
    Orvane::Misc::ConfigDb db;
    EXPECT_EQ("default", db.getConfigValue("S", "N", "default"));
    EXPECT_FALSE(db.doesConfigExist("S", "N"));
    db.setConfigValue("S", "N", "V");
    const auto lines = log.lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("getConfigValue called when DB is invalid!", lines[0].text);
    EXPECT_EQ("doesConfigExist called when DB is invalid!", lines[1].text);
    EXPECT_EQ("Setting Config Value when DB is invalid!", lines[2].text);
    for (const auto& line : lines) EXPECT_EQ(Poco::Message::PRIO_ERROR, line.priority);
}

// A logged-in profile as the lower areas see it: only its database.
class ProfileWithDatabase : public Orvane::Util::ProfileAccess,
                            public Orvane::Data::ProfileDatabaseSource {
public:
    explicit ProfileWithDatabase(Orvane::Misc::ConfigDb* db) : _db(db) {}
    // The pointer is borrowed: the fixture owns the database and must outlive the installed
    // profile.
    Orvane::Misc::ConfigDb* getConfigDB() const override { return _db; }

private:
    Orvane::Misc::ConfigDb* _db;
};

class ConfigManagerTest : public ConfigDbFixture {
protected:
    // Runs before the fixture's members are destroyed, so no installed profile is left pointing at
    // a dead database.
    void TearDown() override { Orvane::Util::ProfileAccess::install(nullptr); }
};

TEST_F(ConfigManagerTest, ForwardsToTheProfileDatabase)
{
    Orvane::Util::ProfileAccess::install(std::make_shared<ProfileWithDatabase>(&db));
    const ConfigManager manager;
    EXPECT_EQ("d", manager.getConfigValue("PROFILE", "RemoteAccess", "d"));
    manager.setConfigValue("PROFILE", "RemoteAccess", "1");
    // A second write with another value shows that the facade replaces too; one row with 0
    // remains.
    manager.setConfigValue("PROFILE", "RemoteAccess", "0");
    EXPECT_TRUE(manager.doesConfigExist("PROFILE", "RemoteAccess"));
    EXPECT_EQ("0", manager.getConfigValue("PROFILE", "RemoteAccess", "d"));
    EXPECT_EQ("PROFILE|RemoteAccess|0\n", query("SELECT * FROM CONFIG;"));
}

TEST_F(ConfigManagerTest, WithoutADatabaseAnswersAsAnUnopenedOne)
{
    const ConfigManager manager;
    manager.setConfigValue("PROFILE", "RemoteAccess", "1");
    EXPECT_FALSE(manager.doesConfigExist("PROFILE", "RemoteAccess"));
    EXPECT_EQ("d", manager.getConfigValue("PROFILE", "RemoteAccess", "d"));
    EXPECT_TRUE(logged("Setting Config Value when DB is invalid!"));
    EXPECT_TRUE(logged("doesConfigExist called when DB is invalid!"));
    EXPECT_TRUE(logged("getConfigValue called when DB is invalid!"));
    // The fixture's own database is open all along, yet the write did not land in it, because no
    // profile led to it.
    EXPECT_EQ("0\n", query("SELECT count(*) FROM CONFIG;"));

    // A profile whose database is closed (logged out) answers the same way.
    Orvane::Util::ProfileAccess::install(std::make_shared<ProfileWithDatabase>(&db));
    // The profile still hands out a non-null pointer; only the connection behind it is gone.
    db.closeDB();
    EXPECT_EQ("d", manager.getConfigValue("PROFILE", "RemoteAccess", "d"));
}

}  // namespace
