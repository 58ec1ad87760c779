// The profile database's schema, checked from outside with the sqlite3 tool.

#include "ConfigDbFixture.h"

#include "orvane/storage/wxSQLite3Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

using Orvane::Misc::ConfigDb;
using Orvane::Test::ConfigDbFixture;
using Orvane::Test::TempDir;
using Orvane::Test::runTool;

namespace {

// Each table with its columns as "name type pk notnull" (pk: position in the primary key).
const std::vector<std::pair<std::string, std::string>> kSchema = {
    {"PEER", "PEERID TEXT 1 0,EMAILID TEXT 0 0,IMAGE BLOB 0 0,LASTONLINE TEXT 0 0,NAME TEXT 0 0,"
             "LOCATION TEXT 0 0,GMTOFFSET INTEGER 0 0"},
    {"GROUPTABLE",
     "GROUPID TEXT 1 0,GROUPNAME TEXT 0 1,DESCRIPTION TEXT 0 0,IMAGE BLOB 0 0,"
     "PASSWORD TEXT 0 1,STATUSSET TEXT 0 0,GROUPTYPE INTEGER 0 0,ROOTPASSWORD TEXT 0 0,"
     "ROOTSEED TEXT 0 0,MASTERPASSWORD TEXT 0 0"},
    {"PEERGROUP",
     "PEERID TEXT 1 0,GROUPID TEXT 2 0,MEMBERSTATUS TEXT 0 0,UPDATEDVERSION integer 0 0,"
     "UPDATEDPEER TEXT 0 0,CREATEDVERSION integer 0 0,CREATEDPEER TEXT 0 0,"
     "ISDELETED integer 0 0"},
    {"CONFIG", "KEY TEXT 1 0,NAME TEXT 2 0,VALUE TEXT 0 0"},
    {"ACTIVITY",
     "ITEMID INTEGER 1 0,DATE TEXT 0 0,LEVEL INTEGER 0 0,SOURCE INTEGER 0 0,MESSAGE TEXT 0 0"},
    {"INVITATION", "ID TEXT 1 0,DATE TEXT 0 0,GROUPID TEXT 0 0,GROUPNAME TEXT 0 0,"
                   "GROUPDESCRIPTION TEXT 0 0,GROUPIMAGE BLOB 0 0,GROUPTYPE integer 0 0,"
                   "INVITINGPEERID TEXT 0 0,INVITEEPEERID TEXT 0 0,TOEMAILADDRESS TEXT 0 0,"
                   "INVITEPASSWORD TEXT 0 0,FROMEMAILADDRESS TEXT 0 0,MESSAGE TEXT 0 0,"
                   "INVITESTATUS TEXT 0 0,INVITETYPE TEXT 0 0"},
    {"REMOTEACCESSHISTORY", "NUM INTEGER 1 0,PEERID TEXT 0 0,DATE TEXT 0 0"},
    {"MESSAGE", "MESSAGEID TEXT 1 0,FROMPEERID TEXT 0 0,TOPEERID TEXT 0 0,MESSAGE TEXT 0 0,"
                "STATUS TEXT 0 0,CREATEDATE TEXT 0 0"},
    {"IPAUTHLIST",
     "ID INTEGER 1 0,IPTYPE TEXT 0 0,IPSTART TEXT 0 0,IPEND TEXT 0 0,ALLOWDENY INTEGER 0 0"},
    {"BLOCKEDPEERS", "ID INTEGER 1 0,PEERID TEXT 0 0"},
    {"REMOTEACCESSLIST", "PEERID TEXT 1 0"},
    {"VERSION", "VERSIONID INTEGER 1 0,STATUS TEXT 0 0,NOTES TEXT 0 0"},
    {"GUESTUSER", "USERID INTEGER 1 0,USERNAME TEXT 0 0,USERPASSWORD TEXT 0 0"},
    {"COMMENT_RECORDS", "ID INTEGER 1 0,NAME TEXT 0 0,COMMENTERID TEXT 0 0,COMMENT TEXT 0 0,"
                        "TIMESTAMP INTEGER 0 0"},
    {"TAG_RECORDS", "ID INTEGER 1 0,NAME TEXT 0 0,TAGGERID TEXT 0 0,TAG TEXT 0 0"},
    {"FAVORITE_LISTS", "ID INTEGER 1 0,NAME TEXT 0 0,PARENTID INTEGER 0 0"},
    {"FAVORITE_RECORD_DATA",
     "ID INTEGER 1 0,FAVORITELISTID INTEGER 0 0,NAME TEXT 0 0,ORDERING INTEGER 0 0"},
    {"PATH_FILTERS", "ID INTEGER 1 0,FILTER TEXT 0 0"},
};

// The tables with AUTOINCREMENT, whose CREATE text must say so (table_info does not show it).
const std::vector<std::string> kAutoIncrement = {
    "ACTIVITY",    "IPAUTHLIST",     "BLOCKEDPEERS",         "GUESTUSER",   "COMMENT_RECORDS",
    "TAG_RECORDS", "FAVORITE_LISTS", "FAVORITE_RECORD_DATA", "PATH_FILTERS"};

// Feeds the statements to the sqlite3 tool and returns what it prints: columns joined by "|", one
// line per row. With -bail the tool stops at the first failing statement and exits with an error,
// which is reported here with its message. EXPECT is used because ASSERT cannot return from a
// function that has a result.
std::string sqlite(const std::string& path, const std::string& statements)
{
    const Orvane::Test::ToolResult result = runTool("sqlite3", {"-bail", path}, statements);
    EXPECT_EQ(0, result.exitCode) << result.err;
    return result.out;
}

// Gives a table's columns in the form kSchema uses, such as "SECTION TEXT 0 0,VAL TEXT 0 0".
// "notnull" is quoted because it is also an SQL keyword in SQLite.
std::string columnsOf(const std::string& path, const std::string& table)
{
    return sqlite(
        path, "SELECT group_concat(name || ' ' || type || ' ' || pk || ' ' || \"notnull\", ',') "
              "FROM pragma_table_info('" +
                  table + "');");
}

// Leaves out sqlite_sequence, which SQLite creates itself once a table uses AUTOINCREMENT. The
// inner query sorts the names before they are joined.
std::string tableNames(const std::string& path)
{
    return sqlite(path, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                        "WHERE type='table' AND name <> 'sqlite_sequence' ORDER BY name);");
}

class ConfigDbSchemaTest : public ConfigDbFixture {};

TEST_F(ConfigDbSchemaTest, NewFileGetsEveryTableWithItsColumns)
{
    db.closeDB();
    std::vector<std::string> names;
    for (const auto& table : kSchema) names.push_back(table.first);
    // kSchema is not in name order but tableNames is, so the expected names are sorted too. Both
    // sides compare bytes, which puts PEER before PEERGROUP.
    std::sort(names.begin(), names.end());
    std::string expectedNames;
    for (const std::string& name : names)
        expectedNames += (expectedNames.empty() ? "" : ",") + name;
    EXPECT_EQ(expectedNames + "\n", tableNames(path));

    // One sqlite3 run: the columns of every table (table_info shows types upper-cased),
    // then whether its CREATE text carries each declared type as written and AUTOINCREMENT.
    std::string queries;
    // Grows in step with `queries`: each query added must add its expected line at the same
    // position, as the whole output is compared at once.
    std::string expected;
    for (const auto& table : kSchema) {
        queries += "SELECT group_concat(name || ' ' || upper(type) || ' ' || pk || ' ' || "
                   "\"notnull\", ',') "
                   "FROM pragma_table_info('" +
                   table.first + "');";
        // The query upper-cases only the type, while this upper-cases the whole text. The two
        // agree because the column names in kSchema are already in capitals.
        std::string upper = table.second;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        expected += upper + "\n";
    }
    // Each text must occur in exactly one table's CREATE statement. instr is case-sensitive, so
    // "GROUPTYPE integer" matches INVITATION but not GROUPTABLE, which declares it as INTEGER.
    const std::vector<std::string> asWritten = {"UPDATEDVERSION integer", "CREATEDVERSION integer",
                                                "ISDELETED integer", "GROUPTYPE integer",
                                                "USERID INTEGER primary key AUTOINCREMENT"};
    for (const std::string& text : asWritten) {
        queries += "SELECT count(*) FROM sqlite_master WHERE instr(sql, '" + text + "') > 0;";
        expected += "1\n";
    }
    // instr gives a position, and "> 0" reduces it to 1 or 0, so a table without the keyword
    // prints 0.
    for (const std::string& table : kAutoIncrement) {
        queries += "SELECT instr(sql, 'AUTOINCREMENT') > 0 FROM sqlite_master WHERE name='" +
                   table + "';";
        expected += "1\n";
    }
    // NOTES must be empty text rather than NULL. Both print as nothing, so typeof is needed to
    // tell them apart.
    queries += "SELECT VERSIONID, STATUS, NOTES, typeof(NOTES) FROM VERSION;";
    expected += "1|OK||text\n";
    EXPECT_EQ(expected, sqlite(path, queries));
    EXPECT_TRUE(logged("Orvane ConfigDB version is at 1"));
}

TEST_F(ConfigDbSchemaTest, ReopeningChangesNothing)
{
    db.closeDB();
    // Leaves marks that a reopening would destroy if it rewrote the version row or recreated
    // CONFIG.
    sql("UPDATE VERSION SET NOTES='kept'; INSERT INTO CONFIG VALUES ('S', 'N', 'V');", false);
    const std::string before = sqlite(path, ".schema");
    ASSERT_TRUE(db.openDB(path, ""));
    db.closeDB();
    EXPECT_EQ(before, sqlite(path, ".schema"));
    EXPECT_EQ("1|OK|kept\n", sqlite(path, "SELECT * FROM VERSION;"));
    EXPECT_EQ("S|N|V\n", sqlite(path, "SELECT * FROM CONFIG;"));
}

TEST_F(ConfigDbSchemaTest, VersionInfoReadsTheRow)
{
    // The outputs start with other values so that the test can see both being written: notes has
    // to become empty, not stay "y".
    std::string status = "x";
    std::string notes = "y";
    EXPECT_EQ(1, db.getVersionInfo(status, notes));
    EXPECT_EQ("OK", status);
    EXPECT_EQ("", notes);
}

TEST(ConfigDbUnopened, VersionInfoIsZeroAndOutputsUntouched)
{
    ConfigDb db;
    std::string status = "x";
    std::string notes = "y";
    // 0 is the answer without a connection, different from the -1 logged for an opened file whose
    // VERSION table has no row.
    EXPECT_EQ(0, db.getVersionInfo(status, notes));
    EXPECT_EQ("x", status);
    EXPECT_EQ("y", notes);
    EXPECT_FALSE(db.initDB());
}

TEST_F(ConfigDbSchemaTest, EncryptedFileOpensOnlyWithItsKey)
{
    db.closeDB();
    TempDir other;
    const std::string encrypted = other.file("profile.db");
    {
        // The block limits the life of the first connection object, so the tool and the second
        // object below work on a file it no longer uses.
        ConfigDb keyed;
        ASSERT_TRUE(keyed.openDB(encrypted, "profile password"));
        keyed.setConfigValue("PROFILE", "Name", "kept");
    }
    // Not a plain database to the tool.
    const Orvane::Test::ToolResult plain = runTool("sqlite3", {encrypted, ".tables"});
    EXPECT_NE(0, plain.exitCode);
    EXPECT_NE(std::string::npos, plain.err.find("not a database")) << plain.err;

    // A new object has to get the value from the file, which shows that the same password decrypts
    // what was written.
    ConfigDb keyed;
    ASSERT_TRUE(keyed.openDB(encrypted, "profile password"));
    EXPECT_EQ("kept", keyed.getConfigValue("PROFILE", "Name", "default"));
    std::string status;
    std::string notes;
    EXPECT_EQ(1, keyed.getVersionInfo(status, notes));
    keyed.closeDB();
    // A wrong password leaves openDB by exception, whereas an unsupported version makes it return
    // false. Callers have to handle both.
    EXPECT_THROW(keyed.openDB(encrypted, "wrong password"), wxSQLite3Exception);
}

// Files made with sqlite3 as older or damaged profiles left them.
struct FixtureCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // characters GoogleTest accepts there.
    const char* name;
    const char* setup;       // SQL run on a fresh file before the open
    bool opens;              // initDB's answer
    const char* versionLog;  // the version line logged
};

// Does not build on ConfigDbFixture, because each case has to write its old file before openDB
// first touches it.
class ConfigDbOldFileTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ConfigDbOldFileTest, OpenAnswersByVersion)
{
    const FixtureCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("profile.db");
    sqlite(path, c.setup);
    // Capturing starts before the open, since the version line is logged while openDB runs.
    Orvane::Test::CapturedLog log("UserManager");
    ConfigDb db;
    // Only version 1 is accepted: 2 gives false, and so does a VERSION table without a row, which
    // reads as -1.
    EXPECT_EQ(c.opens, db.openDB(path, ""));
    bool found = false;
    for (const auto& line : log.lines()) found = found || line.text == c.versionLog;
    EXPECT_TRUE(found) << c.versionLog;
    // The close is needed even after a false answer, as openDB has already worked on the file and
    // added its tables. The 18 below is the number of entries in kSchema, including the VERSION
    // table the setup made.
    db.closeDB();
    // Missing tables are created whatever the version.
    EXPECT_EQ("18\n", sqlite(path, "SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                                   "name <> 'sqlite_sequence';"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigDbOldFileTest,
    ::testing::Values(
        FixtureCase{
            "EmptyVersion",
            "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);", false,
            "Orvane ConfigDB version is at -1"},
        FixtureCase{"Version2",
                    "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"
                    "INSERT INTO VERSION VALUES (2, 'OK', '');",
                    false, "Orvane ConfigDB version is at 2"},
        FixtureCase{"Version1",
                    "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"
                    "INSERT INTO VERSION VALUES (1, 'OK', '');",
                    true, "Orvane ConfigDB version is at 1"}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

TEST(ConfigDbOldFile, RetiredFavouriteTablesAreDroppedOthersKept)
{
    TempDir dir;
    const std::string path = dir.file("profile.db");
    // Both favourite tables hold a row, so they must go even when not empty. CONFIG already has
    // the expected columns and must keep its row.
    sqlite(path, "CREATE TABLE FAVORITE_RECORDS (ID INTEGER, NAME TEXT); INSERT INTO "
                 "FAVORITE_RECORDS VALUES (1, 'a');"
                 "CREATE TABLE FAVORITE_RECS (ID INTEGER); INSERT INTO FAVORITE_RECS VALUES (1);"
                 "CREATE TABLE CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME));"
                 "INSERT INTO CONFIG VALUES ('S', 'N', 'V');");
    ConfigDb db;
    ASSERT_TRUE(db.openDB(path, ""));
    db.closeDB();
    EXPECT_EQ("0\n", sqlite(path, "SELECT count(*) FROM sqlite_master WHERE name IN "
                                  "('FAVORITE_RECORDS', 'FAVORITE_RECS');"));
    EXPECT_EQ("S|N|V\n", sqlite(path, "SELECT * FROM CONFIG;"));
}

TEST(ConfigDbOldFile, TableWithOtherColumnsIsLeftAndItsOperationsFail)
{
    TempDir dir;
    const std::string path = dir.file("profile.db");
    // A table named CONFIG exists, so it is not created again, yet it lacks the KEY, NAME and
    // VALUE columns that the config methods use.
    sqlite(path, "CREATE TABLE CONFIG (SECTION TEXT, VAL TEXT);");
    Orvane::Test::CapturedLog log("UserManager");
    ConfigDb db;
    // The open still succeeds, because the columns of existing tables do not affect its answer.
    ASSERT_TRUE(db.openDB(path, ""));
    // Neither call may throw: the write is lost, and the read falls back to the caller's default.
    db.setConfigValue("S", "N", "V");
    EXPECT_EQ("fallback", db.getConfigValue("S", "N", "fallback"));
    bool columnError = false;
    // One error line is enough, and the check does not tell which of the two calls logged it.
    for (const auto& line : log.lines()) {
        columnError = columnError || (line.priority == Poco::Message::PRIO_ERROR &&
                                      line.text.find("no such column") != std::string::npos);
    }
    EXPECT_TRUE(columnError);
    db.closeDB();
    // The old columns are still there, so the open neither altered nor replaced the table.
    EXPECT_EQ("SECTION TEXT 0 0,VAL TEXT 0 0\n", columnsOf(path, "CONFIG"));
}

}  // namespace
