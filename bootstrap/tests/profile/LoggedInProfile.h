#pragma once
// LoggedInProfile: a profile database on a temporary file, offered to the data managers as
// the logged-in profile's (through Util::ProfileAccess) while the fixture lives.

#include "orvane/context/ProfileAccess.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ProfileDatabaseSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace Orvane {
namespace Test {

/// The profile as the managers see it: logged in (switchable) with `db` as its database.
class DatabaseProfile : public Util::ProfileAccess, public Data::ProfileDatabaseSource {
public:
    explicit DatabaseProfile(Misc::ConfigDb* db) : _db(db) {}
    std::atomic<bool> loggedIn{true};

    bool isProfileLoggedIn() const override { return loggedIn; }
    Misc::ConfigDb* getConfigDB() const override { return _db; }

private:
    Misc::ConfigDb* _db;
};

/// Opens "profile.db" (no key) in a temporary folder and installs it as the logged-in
/// profile's; `logOut()` closes it and makes the managers see no profile, as after a
/// logout, and `logIn()` opens it again.
class LoggedInProfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.openDB(dir.file("profile.db"), ""));
        Util::ProfileAccess::install(profile);
    }
    void TearDown() override { Util::ProfileAccess::install(nullptr); }

    void logOut()
    {
        profile->loggedIn = false;
        db.closeDB();
    }
    void logIn()
    {
        ASSERT_TRUE(db.openDB(dir.file("profile.db"), ""));
        profile->loggedIn = true;
    }

    /// Runs a query with sqlite3 on the open database file.
    std::string query(const std::string& statement)
    {
        const ToolResult r = runTool("sqlite3", {"-readonly", dir.file("profile.db"), statement});
        EXPECT_EQ(0, r.exitCode) << r.err;
        return r.out;
    }

    TempDir dir;
    Misc::ConfigDb db;
    std::shared_ptr<DatabaseProfile> profile = std::make_shared<DatabaseProfile>(&db);
};

}  // namespace Test
}  // namespace Orvane
