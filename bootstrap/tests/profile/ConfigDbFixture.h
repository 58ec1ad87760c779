#pragma once
// ConfigDbFixture: a profile database on a fresh temporary file, for the ConfigDb tests.

#include "orvane/profile/ConfigDb.h"
#include "support/TestSupport.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// Two group ids the table tests share.
const char* const kGroupA = "6f1c2a4e-0d3b-4c5e-8f70-112233445566";
const char* const kGroupB = "7a2b3c4d-5e6f-4a1b-9c2d-aabbccddeeff";

/// A buffer holding a copy of the text's bytes.
inline Data::RawDataPtr bytes(const std::string& content)
{
    return Data::RawDataPtr(new Data::RawData(
        reinterpret_cast<const unsigned char*>(content.data()), content.size(), true));
}

/// Opens `db` on "profile.db" in a temporary folder, plain (empty key) unless a test
/// calls `reopen` with a key. `sql` runs statements on the closed file with the sqlite3
/// tool (plain files only) and returns what it printed; `query` reads the open file with
/// it. `log` holds what the logger "UserManager" wrote.
class ConfigDbFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("profile.db");
        ASSERT_TRUE(db.openDB(path, ""));
    }

    /// Closes and opens the file again with `key`; the result of `openDB`.
    bool reopen(const std::string& key = std::string())
    {
        db.closeDB();
        return db.openDB(path, key);
    }

    /// Runs SQL on the plain file with sqlite3 (database closed first, reopened after);
    /// fails the test when the tool fails. "-bail" stops at the first error.
    std::string sql(const std::string& statements, bool reopenAfter = true)
    {
        db.closeDB();
        const ToolResult result = runTool("sqlite3", {"-bail", path}, statements);
        EXPECT_EQ(0, result.exitCode) << result.err;
        if (reopenAfter) {
            EXPECT_TRUE(db.openDB(path, ""));
        }
        return result.out;
    }

    /// Runs a query with sqlite3 on the plain file while the database stays open.
    std::string query(const std::string& statement)
    {
        const ToolResult result = runTool("sqlite3", {"-readonly", path, statement});
        EXPECT_EQ(0, result.exitCode) << result.err;
        return result.out;
    }

    /// True when "UserManager" logged exactly this line.
    bool logged(const std::string& text) const
    {
        for (const CapturedLog::Line& line : log.lines()) {
            if (line.text == text) return true;
        }
        return false;
    }

    /// Number of lines "UserManager" logged at error level.
    int errorCount() const
    {
        int count = 0;
        for (const CapturedLog::Line& line : log.lines()) {
            if (line.priority == Poco::Message::PRIO_ERROR) ++count;
        }
        return count;
    }

    CapturedLog log{"UserManager"};
    TempDir dir;
    std::string path;
    Misc::ConfigDb db;
};

}  // namespace Test
}  // namespace Orvane
