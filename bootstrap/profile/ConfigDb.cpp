/*
 * Sets up the schema of the profile database and keeps its version row. initDB does the work in
 * one savepoint: it creates missing tables, drops the retired favourite tables and then compares
 * the stored version with the one this code expects. Work on the connection is done under _mutex,
 * which initDB holds while getVersionInfo locks it again, so the mutex has to be recursive.
 * Statements kept in _statements belong to the connection and have to be cleared before it goes.
 */
#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"
#include "orvane/profile/SavepointGuard.h"

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

// A table's name and the statement that creates it. The statement runs only when the table is
// missing, so editing its text changes new profiles and leaves existing tables as they are.
struct TableSchema {
    const char* name;
    const char* create;
};

// The tables created (when missing) before the retired favourite tables are dropped, in
// the order they are checked. VERSION gets its row in the same savepoint as its creation.
const TableSchema kTables[] = {
    {"PEER",
     "CREATE TABLE PEER (PEERID TEXT PRIMARY KEY, EMAILID TEXT, IMAGE BLOB, LASTONLINE TEXT, "
     "NAME TEXT, LOCATION TEXT, GMTOFFSET INTEGER);"},
    {"GROUPTABLE",
     "CREATE TABLE GROUPTABLE (GROUPID TEXT PRIMARY KEY, GROUPNAME TEXT NOT NULL, "
     "DESCRIPTION TEXT, IMAGE BLOB, PASSWORD TEXT NOT NULL, STATUSSET TEXT, GROUPTYPE INTEGER, "
     "ROOTPASSWORD TEXT, ROOTSEED TEXT, MASTERPASSWORD TEXT);"},
    {"PEERGROUP",
     "CREATE TABLE PEERGROUP (PEERID TEXT, GROUPID TEXT, MEMBERSTATUS TEXT, "
     "UPDATEDVERSION integer, UPDATEDPEER TEXT, CREATEDVERSION integer, CREATEDPEER TEXT, "
     "ISDELETED integer, PRIMARY KEY(PEERID, GROUPID));"},
    {"CONFIG", "CREATE TABLE CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME));"},
    {"ACTIVITY", "CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT, DATE TEXT, "
                 "LEVEL INTEGER, SOURCE INTEGER, MESSAGE TEXT);"},
    {"INVITATION",
     "CREATE TABLE INVITATION (ID TEXT PRIMARY KEY, DATE TEXT, GROUPID TEXT, GROUPNAME TEXT, "
     "GROUPDESCRIPTION TEXT, GROUPIMAGE BLOB, GROUPTYPE integer, INVITINGPEERID TEXT, "
     "INVITEEPEERID TEXT, TOEMAILADDRESS TEXT, INVITEPASSWORD TEXT, FROMEMAILADDRESS TEXT, "
     "MESSAGE TEXT, INVITESTATUS TEXT, INVITETYPE TEXT);"},
    {"REMOTEACCESSHISTORY",
     "CREATE TABLE REMOTEACCESSHISTORY (NUM INTEGER PRIMARY KEY, PEERID TEXT, DATE TEXT);"},
    {"MESSAGE", "CREATE TABLE MESSAGE (MESSAGEID TEXT PRIMARY KEY, FROMPEERID TEXT, TOPEERID TEXT, "
                "MESSAGE TEXT, STATUS TEXT, CREATEDATE TEXT);"},
    {"IPAUTHLIST",
     "CREATE TABLE IPAUTHLIST (ID INTEGER PRIMARY KEY AUTOINCREMENT, IPTYPE TEXT, IPSTART TEXT, "
     "IPEND TEXT, ALLOWDENY INTEGER);"},
    {"BLOCKEDPEERS",
     "CREATE TABLE BLOCKEDPEERS (ID INTEGER PRIMARY KEY AUTOINCREMENT, PEERID TEXT);"},
    {"REMOTEACCESSLIST", "CREATE TABLE REMOTEACCESSLIST (PEERID TEXT PRIMARY KEY);"},
    {"VERSION", "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"},
    {"GUESTUSER",
     "CREATE TABLE GUESTUSER (USERID INTEGER primary key AUTOINCREMENT, USERNAME TEXT, "
     "USERPASSWORD TEXT);"},
    {"COMMENT_RECORDS",
     "CREATE TABLE COMMENT_RECORDS (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, "
     "COMMENTERID TEXT, COMMENT TEXT, TIMESTAMP INTEGER);"},
    {"TAG_RECORDS",
     "CREATE TABLE TAG_RECORDS (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, TAGGERID TEXT, "
     "TAG TEXT);"},
};

// This table and the next two stay outside kTables because initDB creates them in step with
// dropping the retired tables.
const TableSchema kFavoriteLists = {"FAVORITE_LISTS",
                                    "CREATE TABLE FAVORITE_LISTS (ID INTEGER PRIMARY KEY "
                                    "AUTOINCREMENT, NAME TEXT, PARENTID INTEGER);"};
const TableSchema kFavoriteRecordData = {
    "FAVORITE_RECORD_DATA",
    "CREATE TABLE FAVORITE_RECORD_DATA (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
    "FAVORITELISTID INTEGER, NAME TEXT, ORDERING INTEGER);"};
const TableSchema kPathFilters = {
    "PATH_FILTERS",
    "CREATE TABLE PATH_FILTERS (ID INTEGER PRIMARY KEY AUTOINCREMENT, FILTER TEXT);"};

// Written into new profiles and required by initDB of existing ones.
const int kSchemaVersion = 1;

// Creates the table when it is missing; true when it was created.
bool createIfMissing(wxSQLite3Database& db, const TableSchema& table)
{
    if (db.TableExists(table.name, std::string())) return false;
    db.ExecuteUpdate(table.create);
    return true;
}

// The name is joined into the SQL unquoted, so pass only fixed table names, as initDB does.
void dropIfPresent(wxSQLite3Database& db, const char* name)
{
    if (db.TableExists(name, std::string())) db.ExecuteUpdate(std::string("DROP TABLE ") + name);
}

}  // namespace

// The data version starts at -1, before anything has been read.
ConfigDb::ConfigDb()
    : _statements(new ConfigDbStatements()), _invitationsVersion(0), _dataVersion(-1)
{
    invitationsChanged();
}

// The statements go before the base lets the connection go.
ConfigDb::~ConfigDb() = default;

// Ends the use of the current connection: clears its statements and marks the invitations as
// changed, so that nothing derived from the old connection is taken as current.
void ConfigDb::releaseStatements()
{
    _statements->clear();
    invitationsChanged();
}

// Lets a caller hold the mutex over several calls, so that no other thread gets in between them.
ConfigDb::ScopedLock ConfigDb::scopedLock() { return ScopedLock(_mutex); }

// Takes no lock itself; initDB and getVersionInfo lock _mutex before asking.
bool ConfigDb::hasConnection() const { return _db && _db->IsOpen(); }

// True only when the schema step has gone through and the stored version equals kSchemaVersion.
// Running it again on a complete profile creates nothing and leaves the version row alone.
bool ConfigDb::initDB()
{
    Lock lock(_mutex);
    if (!hasConnection()) return false;
    wxSQLite3Database& db = *_db;
    // The whole schema step lands at once: one sync of the file instead of one per table,
    // and a crash midway leaves the file as it was.
    SavepointGuard schema(db);
    for (const TableSchema& table : kTables) {
        if (std::string(table.name) != "VERSION") {
            createIfMissing(db, table);
            continue;
        }
        // A crash between creating VERSION and writing its row would leave a profile that
        // never opens again: both happen in one savepoint, or neither.
        SavepointGuard guard(db);
        // The row is written only if the table was created just now, so an existing profile keeps
        // its stored version. If the write fails, the new table is undone too and the next start
        // tries again.
        if (createIfMissing(db, table) && !setVersionInfo(kSchemaVersion, "OK", "")) {
            guard.rollback();
        } else {
            guard.release();
        }
    }
    // Rows of a retired table are not carried over to its successor.
    dropIfPresent(db, "FAVORITE_RECORDS");
    createIfMissing(db, kFavoriteLists);
    dropIfPresent(db, "FAVORITE_RECS");
    createIfMissing(db, kFavoriteRecordData);
    createIfMissing(db, kPathFilters);
    schema.release();
    // The version is read after the release, so a mismatch returns false but keeps the tables
    // created above.
    return doVersionUpdates() == kSchemaVersion;
}

// Reads and logs the stored version without changing it; a profile at version 2 would therefore
// make initDB return false.
int ConfigDb::doVersionUpdates()
{
    std::string status;
    std::string notes;
    const int version = getVersionInfo(status, notes);
    logger().information("Orvane ConfigDB version is at " + std::to_string(version));
    return version;
}

// Replaces the whole content of VERSION, so the table holds a single row and getVersionInfo can
// take the first one it finds. The savepoint joins the delete and the insert, so that a failure
// between them does not leave the table empty.
bool ConfigDb::setVersionInfo(int version, const std::string& status, const std::string& notes)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        SavepointGuard guard(db);
        _statements->update(db, "DELETE FROM VERSION;");
        wxSQLite3StatementBuffer sql;
        // %q doubles single quotes, so "it's" is stored intact instead of ending the SQL text
        // early.
        sql.Format("INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (%d, '%q', '%q');",
                   version, status.c_str(), notes.c_str());
        _statements->update(db, sql);
        guard.release();
        return true;
    });
}

// Returns 0 without a connection and -1 when no row was read; neither equals kSchemaVersion, so
// initDB fails in both cases. The two strings are then left as the caller passed them.
int ConfigDb::getVersionInfo(std::string& status, std::string& notes)
{
    Lock lock(_mutex);
    if (!hasConnection()) return 0;
    int version = -1;
    forFirstRow(
        nullptr,
        [&](wxSQLite3ResultSet& rs) {
        version = rs.GetInt("VERSIONID");
        status = rs.GetStdString("STATUS");
        notes = rs.GetStdString("NOTES");
        },
        "select * from VERSION;");
    return version;
}

}  // namespace Misc
}  // namespace Orvane
