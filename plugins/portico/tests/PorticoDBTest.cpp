// portico.db: the schema a new file gets, the upgrades of older files, the transactions of
// the writes of several statements, and the share, permission, history and setting queries.

#include "PorticoDB.h"
#include "PorticoStatements.h"
#include "PorticoTestSupport.h"

#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

using namespace Orvane::Test;

namespace {

// Tapped before any thread logs.
[[maybe_unused]] CapturedLog* const kPorticoLog = new CapturedLog("Portico");

/// A version-1 file as the first release left it.
const char* const kVersionOne =
    "CREATE TABLE SHARE (SHAREID INTEGER primary key AUTOINCREMENT, SHARENAME TEXT, "
    "SHARELOCATION TEXT, VALIDITYPERIOD TEXT, VIEWMODE TEXT);"
    "CREATE TABLE PERMISSION (ID INTEGER PRIMARY KEY AUTOINCREMENT, SHAREID INTEGER, "
    "USERID INTEGER);"
    "CREATE TABLE USER (USERID INTEGER primary key AUTOINCREMENT, USERNAME TEXT, "
    "USERPASSWORD TEXT);"
    "CREATE TABLE HISTORY (HISTORYID INTEGER primary key AUTOINCREMENT, SHAREID INTEGER, "
    "SHARELOCATION TEXT, DATE TEXT, FILESIZE INTEGER, USERID INTEGER, USERNAME TEXT);"
    "CREATE TABLE THUMBNAILCACHE (FILENAME TEXT primary key, SIZE INTEGER, SHAREID INTEGER, "
    "THUMBNAIL BLOB);"
    "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"
    "INSERT INTO VERSION VALUES (1, 'OK', '');"
    "INSERT INTO SHARE (SHARENAME, SHARELOCATION, VALIDITYPERIOD, VIEWMODE) "
    "VALUES ('old', '/srv/old', '', 'GALLERY');"
    "INSERT INTO PERMISSION (SHAREID, USERID) VALUES (1, 7);";

// Gives each test its own folder, log and closed database object. Nothing is opened in advance, so
// a test can first write an older file at path() and then let open() upgrade it.
class PorticoDBTest : public ::testing::Test {
protected:
    std::string path() const { return dir.file("portico.db"); }
    /// Opens the file and returns initDB's answer.
    bool open() { return db.openDB(path(), ""); }
    std::vector<std::string> lines() const { return texts(log); }

    // Declared before db on purpose: members are destroyed in reverse order, so the database
    // object goes while its folder object still exists.
    TempDir dir;
    CapturedLog log{"Portico"};
    PorticoDB db;
};

std::string withoutSemicolon(const std::string& statement)
{
    // SQLite keeps a CREATE text in sqlite_master without its closing semicolon. The last
    // character is cut whatever it is, so the statement must end exactly with one.
    return statement.substr(0, statement.size() - 1);
}

TEST_F(PorticoDBTest, ANewFileHoldsTheCreatingStatementsAndVersionFive)
{
    ASSERT_TRUE(open());
    // The new file does have a USER table, as the schema below shows, yet it is not reported as
    // holding legacy users.
    EXPECT_FALSE(db.hasLegacyUsers());
    namespace S = Statements;
    // SQLite adds sqlite_sequence itself for AUTOINCREMENT, so it is left out. Sorting by name
    // makes the order independent of the order of creation.
    const std::string schema =
        sqlite(path(), "select name || '=' || sql from sqlite_master where type='table' and "
                       "name <> 'sqlite_sequence' order by name;");
    EXPECT_EQ("HISTORY=" + withoutSemicolon(S::kCreateHistory) + "\n" +
                  "PERMISSION=" + withoutSemicolon(S::kCreatePermission) + "\n" +
                  "PLUGIN_CONFIG=" + withoutSemicolon(S::kCreatePluginConfig) + "\n" +
                  "SHARE=" + withoutSemicolon(S::kCreateShare) + "\n" +
                  "USER=" + withoutSemicolon(S::kCreateUser) + "\n" +
                  "VERSION=" + withoutSemicolon(S::kCreateVersion) + "\n",
              schema);
    // The three fields are version, status and notes; the notes of a new file are empty, while an
    // upgraded one says Updated.
    EXPECT_EQ("5|OK|\n", sqlite(path(), "select * from VERSION;"));
    EXPECT_EQ(std::vector<std::string>{"Portico DB Version is at 5"}, lines());
}

TEST_F(PorticoDBTest, AVersionOneFilePassesTheFourStepsInOneOpening)
{
    // The file must exist before open(), which otherwise would create a version 5 file with
    // nothing to upgrade.
    sqlite(path(), kVersionOne);
    ASSERT_TRUE(open());
    // True although kVersionOne puts no row into USER, so the answer does not depend on the number
    // of users.
    EXPECT_TRUE(db.hasLegacyUsers());
    // One line names the version found, then each of the four steps logs its own. The texts are
    // compared letter by letter, so a changed spelling in the log fails here.
    EXPECT_EQ((std::vector<std::string>{
                  "Portico DB Version is at 1", "Portico Updaing DB Version...",
                  "Portico Updaing DB Version...3", "Portico Updating DB Version...4",
                  "Portico Updaing DB Version...5"}),
              lines());
    EXPECT_EQ("5|OK|Updated\n", sqlite(path(), "select * from VERSION;"));
    // ALTER TABLE appends columns, so the order shows the order of the steps: size limit, thumb
    // size, view size, public access.
    EXPECT_EQ("SHAREID\nSHARENAME\nSHARELOCATION\nVALIDITYPERIOD\nVIEWMODE\nSHARESIZELIMIT\n"
              "THUMBSIZE\nVIEWSIZE\nALLOWPUBLICACCESS\n",
              sqlite(path(), "select name from pragma_table_info('SHARE');"));
    // The upgrade also drops the old image cache table from this file.
    EXPECT_EQ("", sqlite(path(), "select name from sqlite_master where name='THUMBNAILCACHE';"));
    // The old rows take the columns' defaults, and columns are read by name.
    const PorticoPtr old = db.getShareByID(1);
    // Stops the test here if the share is missing, since the next lines dereference the pointer.
    ASSERT_TRUE(old);
    EXPECT_EQ("/srv/old", old->getShareLocation());
    EXPECT_EQ(1, old->getThumbSize());
    EXPECT_EQ(0, old->getAllowPublicAccess());
    EXPECT_EQ("1|7|0\n", sqlite(path(), "select SHAREID, USERID, WRITEMODE from PERMISSION;"));
}

TEST_F(PorticoDBTest, AnAlterOfAnExistingColumnLogsItsFailureAndTheVersionAdvances)
{
    // A version-2 file whose SHARE already has the column that step 3 adds.
    sqlite(path(), std::string(Statements::kCreateShare) + Statements::kCreateVersion +
                       "INSERT INTO VERSION VALUES (2, 'OK', '');");
    // The answer is not checked; this test is about the log and the version reached.
    open();
    // kCreateShare already has the columns of the later versions, so steps 3, 4 and 5 each log an
    // exception after their start line, and the next step still runs.
    EXPECT_EQ((std::vector<std::string>{
                  "Portico DB Version is at 2", "Portico Updaing DB Version...3",
                  "Portico Exception updating to version 3...", "Portico Updating DB Version...4",
                  "Portico Exception updating to version 4...", "Portico Updaing DB Version...5",
                  "Portico Exception updating to version 5..."}),
              lines());
    EXPECT_EQ("5|OK|Updated\n", sqlite(path(), "select * from VERSION;"));
}

TEST_F(PorticoDBTest, AVersionTableWithoutARowGivesMinusOneAndStaysEmpty)
{
    ASSERT_TRUE(open());
    // Closed before the row is deleted from outside, so that the next open() has to read the
    // changed file.
    db.closeDB();
    sqlite(path(), "DELETE FROM VERSION;");
    // A version table without a row makes the opening answer false, but the object stays usable:
    // the addShare at the end succeeds.
    EXPECT_FALSE(open());
    std::string status = "kept", notes = "kept";
    // Without a row the version is -1 and the output texts keep what they held, hence the marker
    // "kept".
    EXPECT_EQ(-1, db.getVersionInfo(status, notes));
    EXPECT_EQ("kept", status);
    // Neither the opening nor the query writes a version into the empty table.
    EXPECT_EQ("", sqlite(path(), "select * from VERSION;"));
    Portico share("still", dir.path(), "", "", 0, 0, 1, 0);
    EXPECT_TRUE(db.addShare(share));
}

/// A write of several statements that a trigger stops half way keeps every row.
struct Abort {
    const char* name;
    // Created only after the rows are in place, so it stops the tested write and not the
    // preparation.
    const char* trigger;
    std::function<bool(PorticoDB&)> write;
    const char* unchanged;  ///< a query whose answer the failed write must not change
};

TEST_F(PorticoDBTest, AWriteOfSeveralStatementsIsUndoneWholeWhenOneFails)
{
    // Each trigger blocks one statement of the write, and the query would show what the others
    // left behind. If deleteShare lost the PERMISSION row while SHARE is blocked, the first count
    // would fall from 1 to 0. For setVersionInfo the blocked insert must also bring back the
    // deleted old row.
    const std::vector<Abort> aborts =
        {
            {"deleteShare",
             "CREATE TRIGGER stop BEFORE DELETE ON SHARE BEGIN SELECT RAISE(ABORT, 'no'); END;",
             [](PorticoDB& d) { return d.deleteShare(1); },
             "select count(*) from PERMISSION; select count(*) from SHARE;"},
            {"remapUserID",
             "CREATE TRIGGER stop BEFORE UPDATE ON HISTORY BEGIN SELECT RAISE(ABORT, 'no'); END;",
             [](PorticoDB& d) { return d.remapUserID(7, 9); },
             "select USERID from PERMISSION; select USERID from HISTORY;"},
            {"remapUserIDs",
             "CREATE TRIGGER stop BEFORE UPDATE ON HISTORY BEGIN SELECT RAISE(ABORT, 'no'); END;",
             [](PorticoDB& d) {
        // A map from old to new id with one pair: user 7, who owns the rows added below, becomes
        // 9.
        return d.remapUserIDs({{7, 9}});
             },
             "select USERID from PERMISSION; select USERID from HISTORY;"},
            {"setVersionInfo",
             "CREATE TRIGGER stop BEFORE INSERT ON VERSION BEGIN SELECT RAISE(ABORT, 'no'); END;",
             [](PorticoDB& d) { return d.setVersionInfo(6, "OK", "x"); }, "select * from VERSION;"},
    };
    for (const Abort& abort : aborts) {
        SCOPED_TRACE(abort.name);
        // A new folder and database for each case, so that one case's trigger cannot stop the next
        // one's write.
        TempDir fresh;
        PorticoDB d;
        const std::string file = fresh.file("portico.db");
        ASSERT_TRUE(d.openDB(file, ""));
        Portico share("s", fresh.path(), "", "", 0, 0, 1, 0);
        ASSERT_TRUE(d.addShare(share));
        ASSERT_TRUE(d.addPermission(share.getShareID(), 7, 0));
        // User 7 now has a row in both PERMISSION and HISTORY, so a remap stopped at HISTORY has a
        // PERMISSION row to undo.
        ASSERT_TRUE(d.addHistory(
            PorticoHistory(share.getShareID(), "/f", 1, "2020-01-01 00:00:00", 7, "g")));
        const std::string before = sqlite(file, abort.unchanged);
        sqlite(file, abort.trigger);
        EXPECT_FALSE(abort.write(d));
        EXPECT_EQ(before, sqlite(file, abort.unchanged));
        // No transaction stays open: the next write goes through.
        EXPECT_TRUE(d.addPermission(share.getShareID(), 8, 0));
    }
}

TEST_F(PorticoDBTest, AddingAShareRefusesATakenNameOrLocation)
{
    ASSERT_TRUE(open());
    TempDir photos;
    Portico first("<b>Photos</b>", photos.path(), "GALLERY", "", 0, 0, 1, 0);
    ASSERT_TRUE(db.addShare(first));
    // addShare writes the new id back into the record it was given.
    EXPECT_EQ(1, first.getShareID());
    EXPECT_EQ("<b>Photos</b>", first.getShareName());  // the record keeps its name
    // The tags are stripped only from the stored name, which is the one later names are checked
    // against.
    EXPECT_EQ("Photos\n", sqlite(path(), "select SHARENAME from SHARE;"));

    struct Case {
        const char* name;
        std::string location;
        bool stored;
    };
    // The folder of the database file itself, which no share uses yet.
    const std::string other = dir.path();
    // Each refused row has a single reason: the first two pair a taken name with a free folder,
    // the next three a free name with the taken folder. The last row is stored and gets id 2, so
    // it has to stay last: stored earlier, it would take the folder that the first rows need free.
    const std::vector<Case> cases = {
        {"Photos", other, false},                // the stored name
        {"<i>Photos</i>", other, false},         // the same once sanitised
        {"Again", photos.path(), false},         // the same folder
        {"Again", photos.path() + "/.", false},  // spelled another way
        {"Again", photos.path() + "/../" + Poco::Path(photos.path()).getFileName(), false},
        {"Upper", other, true},  // free name and folder
    };
    for (const Case& c : cases) {
        Portico share(c.name, c.location, "", "", 0, 0, 1, 0);
        EXPECT_EQ(c.stored, db.addShare(share)) << c.name << " " << c.location;
    }
    // Ids of deleted shares are not given again.
    ASSERT_TRUE(db.deleteShare(2));
    TempDir third;
    Portico next("Next", third.path(), "", "", 0, 0, 1, 0);
    ASSERT_TRUE(db.addShare(next));
    // Id 2 was the highest and is deleted, yet AUTOINCREMENT remembers it and gives 3. The refused
    // shares above used up no id.
    EXPECT_EQ(3, next.getShareID());
}

TEST_F(PorticoDBTest, LocationsAreComparedWithTheirLetterCase)
{
    ASSERT_TRUE(open());
    TempDir parent;
    // Two folders that differ only in case need a file system that tells them apart; on another
    // one both paths would be the same folder.
    Poco::File(parent.file("Music")).createDirectories();
    Poco::File(parent.file("music")).createDirectories();
    Portico upper("Upper", parent.file("Music"), "", "", 0, 0, 1, 0);
    Portico lower("Lower", parent.file("music"), "", "", 0, 0, 1, 0);
    EXPECT_TRUE(db.addShare(upper));
    EXPECT_TRUE(db.addShare(lower));
}

TEST_F(PorticoDBTest, AShareNameForAFolderComesFromItsPlainBaseName)
{
    ASSERT_TRUE(open());
    Portico taken("Holiday Photos", dir.path(), "", "", 0, 0, 1, 0);
    ASSERT_TRUE(db.addShare(taken));
    // A counter in place of random numbers makes the names predictable. It runs on through all
    // cases, so their order matters.
    unsigned next = 40;
    const auto random = [&next] { return next++; };
    struct Case {
        const char* folder;
        const char* name;
    };
    // Only names that need a number draw one: Summer Trip draws none, Holiday Photos takes 40,
    // my_folder 41 and the non-ASCII name 42. Trip.2011 becomes Trip, which is free, and draws
    // none either.
    const std::vector<Case> cases = {
        {"/home/u/Summer Trip", "Summer Trip"},          // free
        {"/home/u/Holiday Photos", "Holiday Photos40"},  // taken: a number follows
        {"/home/u/my_folder", "41"},                     // not plain: a number alone
        {"/home/u/Trip.2011", "Trip"},                   // the extension is dropped
        {"/home/u/Caf\xc3\xa9", "42"},                   // not ASCII
    };
    for (const Case& c : cases) {
        // The starting text shows that every call really sets the name.
        std::string name = "untouched";
        EXPECT_TRUE(db.makeUniqueShareName(c.folder, name, random));
        EXPECT_EQ(c.name, name) << c.folder;
    }
}

TEST_F(PorticoDBTest, PermissionsAndTheAccessElement)
{
    ASSERT_TRUE(open());
    // An id of 0 for either the user or the share gives an empty element, without any access part.
    EXPECT_EQ("<user></user>", db.getUserAccessXML(0, 3));
    EXPECT_EQ("<user></user>", db.getUserAccessXML(3, 0));
    // A user without a permission row reads as write mode 0, the same as one who may only read.
    EXPECT_EQ("<user><access><writemode>0</writemode></access></user>", db.getUserAccessXML(4, 3));
    // The share comes first here and in hasPermission and deletePermission, but the user comes
    // first in getWriteMode, setWriteMode and getUserAccessXML. Share 3 and user 4 differ so that
    // a swap shows.
    ASSERT_TRUE(db.addPermission(3, 4, 0));
    EXPECT_FALSE(db.getWriteMode(4, 3));
    EXPECT_TRUE(db.setWriteMode(4, 3, true));
    EXPECT_TRUE(db.getWriteMode(4, 3));
    EXPECT_EQ("<user><access><writemode>1</writemode></access></user>", db.getUserAccessXML(4, 3));
    EXPECT_TRUE(db.hasPermission(3, 4));
    EXPECT_FALSE(db.hasPermission(3, 0));
    // The 99 shows that the ids are appended and that the caller's vector is not cleared.
    std::vector<int> shares = {99};
    EXPECT_TRUE(db.getShareIDsForUser(4, shares));
    EXPECT_EQ((std::vector<int>{99, 3}), shares);
    EXPECT_TRUE(db.deletePermission(3, 4));
    EXPECT_FALSE(db.hasPermission(3, 4));
    // Credentials without a colon, or with either part empty, are refused at once.
    int user = -5;
    for (const char* credentials : {"", "guest", ":pw", "guest:"})
        EXPECT_FALSE(db.getUserIDFromCredentials(3, credentials, user)) << credentials;
    // A refused credential leaves the output id as it was.
    EXPECT_EQ(-5, user);
}

TEST_F(PorticoDBTest, AHistoryPageIsFilteredAndCountedWithoutItsLimit)
{
    ASSERT_TRUE(open());
    // Four rows with rising dates, two for each share and one of them an upload, so that every
    // filter below has its own count.
    const struct {
        int share;
        const char* date;
        bool upload;
    } rows[] = {{1, "2020-01-01 10:00:00", false},
                {1, "2020-01-02 10:00:00", true},
                {2, "2020-01-03 10:00:00", false},
                {2, "2020-01-04 10:00:00", false}};
    for (const auto& row : rows)
        ASSERT_TRUE(db.addHistory(
            PorticoHistory(row.share, "/srv/a&b<c", 2048, row.date, 5, "<b>x</b>", row.upload)));
    struct Case {
        int offset, max, share;
        const char* filter;
        const char* total;
        const char* count;
    };
    // The share -1 stands for all shares. The total ignores offset and maximum: offset 3 shows one
    // row of a total of 4. UL finds the one upload and DL the other three, while the lower-case dl
    // filters nothing.
    const std::vector<Case> cases = {
        {0, 10, -1, "", "4", "4"},   {0, 1, -1, "", "4", "1"},    {0, 10, 1, "", "2", "2"},
        {0, 10, -1, "DL", "3", "3"}, {0, 10, -1, "UL", "1", "1"}, {0, 10, -1, "dl", "4", "4"},
        {3, 10, -1, "", "4", "1"},
    };
    for (const Case& c : cases) {
        const std::string xml = db.getHistoryXML(c.offset, c.max, c.share, c.filter);
        // The location holds & and <, so a missing escape would already fail here.
        ASSERT_TRUE(xmlWellFormed(xml)) << xml;
        EXPECT_EQ(c.total, xmlText(xml, "/histories/meta/totalrecords")) << xml;
        EXPECT_EQ(c.count, xmlText(xml, "count(/histories/history)")) << xml;
    }
    const std::string page = db.getHistoryXML(0, 1, -1, "");
    // The id written is not the HISTORYID, which is 4 for this newest row.
    EXPECT_EQ("0", xmlText(page, "/histories/history/id"));
    EXPECT_EQ("2", xmlText(page, "/histories/history/shareid"));  // newest first
    EXPECT_EQ("/srv/a&b<c", xmlText(page, "/histories/history/sharelocation"));
    EXPECT_EQ("<b>x</b>", xmlText(page, "/histories/history/username"));
    EXPECT_TRUE(db.clearHistory());
    // An empty history still has its meta element with a total of 0.
    EXPECT_EQ("<histories><meta><totalrecords>0</totalrecords></meta></histories>",
              db.getHistoryXML(0, 10, -1, ""));
}

TEST_F(PorticoDBTest, SettingsReadTheirDefaultAndReportWhetherTheyStored)
{
    ASSERT_TRUE(open());
    EXPECT_EQ("1", db.getConfigValue("portico", "showgs", "1"));
    // Reading a default does not store it.
    EXPECT_FALSE(db.configExists("portico", "showgs"));
    EXPECT_TRUE(db.setConfigValue("portico", "showgs", "0"));
    // The second write to the same setting must replace the first; the single row found below
    // proves that. The quote in the value must arrive as text and come back unchanged.
    EXPECT_TRUE(db.setConfigValue("portico", "showgs", "1'; DROP TABLE SHARE; --"));
    EXPECT_EQ("1'; DROP TABLE SHARE; --", db.getConfigValue("portico", "showgs", "1"));
    EXPECT_EQ("portico|showgs\n", sqlite(path(), "select KEY, NAME from PLUGIN_CONFIG;"));
    // Only inserts are stopped, so the failing write below uses a setting that is not stored yet.
    sqlite(path(), "CREATE TRIGGER stop BEFORE INSERT ON PLUGIN_CONFIG BEGIN SELECT "
                   "RAISE(ABORT, 'no'); END;");
    EXPECT_FALSE(db.setConfigValue("CUSTOMHEADER", "ENABLED", "x"));
    // The text given to RAISE reaches the log, so a failed write can be traced.
    EXPECT_TRUE(logged(log, "no"));
}

TEST_F(PorticoDBTest, LegacyUsersAreReadByNameAndRowsMovedOnceByTheMap)
{
    sqlite(path(), kVersionOne);
    // zed is inserted first, so finding amy first shows the sorting by name and not the order of
    // insertion. The third permission row, for user 7, comes from kVersionOne.
    sqlite(path(), "INSERT INTO USER (USERID, USERNAME, USERPASSWORD) VALUES (2, 'zed', 'pw'),"
                   "(1, 'amy', 'pw');"
                   "INSERT INTO PERMISSION (SHAREID, USERID) VALUES (1, 1), (1, 2);"
                   "INSERT INTO HISTORY (SHAREID, USERID) VALUES (1, 1), (1, 2);");
    ASSERT_TRUE(open());
    std::vector<PorticoUserPtr> users;
    db.getLegacyUsers(users);
    ASSERT_EQ(2u, users.size());
    EXPECT_EQ("amy", users[0]->getUserName());
    EXPECT_EQ("<user><userid>1</userid><username>amy</username></user>", users[0]->toXML());
    // Guest ids that overlap the legacy ids: 1 -> 2, 2 -> 3; each row moves once.
    EXPECT_TRUE(db.remapUserIDs({{1, 2}, {2, 3}}));
    // User 7 is not in the map and stays. Applying the pairs one after the other would give 7, 3,
    // 3, because the row moved from 1 to 2 would move again.
    EXPECT_EQ("7\n2\n3\n", sqlite(path(), "select USERID from PERMISSION order by ID;"));
    EXPECT_EQ("2\n3\n", sqlite(path(), "select USERID from HISTORY order by HISTORYID;"));
    // The id 0 is refused as the user to move.
    EXPECT_FALSE(db.remapUserID(0, 4));
    // Comes last, since the users have to be read and their rows moved before the table goes.
    EXPECT_TRUE(db.dropLegacyUserTable());
    EXPECT_EQ("", sqlite(path(), "select name from sqlite_master where name='USER';"));
}

}  // namespace
