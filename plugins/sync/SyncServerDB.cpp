/*
 * Adds a table of guest ids to the sync object database and the operations on it. `serverTraits`
 * hands the base class the tables and settings for this database. The guest methods share one
 * pattern: take the base's mutex, give up if no database is open, borrow a statement for the SQL
 * text, and log an SQLite error instead of letting it out.
 */
#include "SyncServerDB.h"

#include "orvane/storage/wxSQLite3Exception.h"

#include <mutex>

namespace Orvane {
namespace SyncServer {

namespace {

typedef std::lock_guard<std::recursive_mutex> Lock;

const Sync::SyncTable kGuestsTable = {"GUESTS", "CREATE TABLE GUESTS (KEY INTEGER PRIMARY KEY);"};

Sync::SyncDBTraits serverTraits()
{
    Sync::SyncDBTraits traits;
    traits.name = "SyncServerDB";
    traits.unixPaths = false;
    traits.version = 2;
    traits.liftsVersionOne = true;
    traits.tables = {Sync::kObjectTable, Sync::kConfigTable, kGuestsTable, Sync::kVersionTable};
    traits.sizeNeverWaits = false;
    traits.logsSaveStart = true;
    return traits;
}

const char* const kAdd = "insert into GUESTS (KEY) values (?1);";
const char* const kRemove = "delete FROM GUESTS where KEY=?1;";
const char* const kAll = "select KEY FROM GUESTS ORDER BY KEY;";
const char* const kOne = "select KEY FROM GUESTS where KEY=?1;";

}  // namespace

SyncServerDB::SyncServerDB() : Sync::SyncObjectDB(serverTraits()) {}

SyncServerDB::~SyncServerDB() = default;

bool SyncServerDB::guestAdd(int guestId)
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        // `lock` is declared outside the block, so the borrowed statement is given up while the
        // mutex is still held.
        Sync::SyncStatements::Use use = _statements.take(*_db, kAdd);
        use.statement().Bind(1, guestId);
        // KEY is the primary key, so adding an id that is already there throws and ends as false.
        use.statement().ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return false;
    }
}

bool SyncServerDB::guestRemove(int guestId)
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        Sync::SyncStatements::Use use = _statements.take(*_db, kRemove);
        use.statement().Bind(1, guestId);
        // Deleting an id that is not there changes no row and still returns true.
        use.statement().ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return false;
    }
}

// Appends in ascending order without emptying `guests` first; after an error the ids read so far
// stay in it.
void SyncServerDB::guestCollectionGet(std::vector<int>& guests)
{
    Lock lock(_mutex);
    if (!_db) return;
    try {
        Sync::SyncStatements::Use use = _statements.take(*_db, kAll);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        while (rs.NextRow()) guests.push_back(rs.GetInt(0, 0));
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
    }
}

bool SyncServerDB::doesGuestExist(int guestId)
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        Sync::SyncStatements::Use use = _statements.take(*_db, kOne);
        use.statement().Bind(1, guestId);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        // No row means no such guest, but false also comes from an error or a closed database.
        return rs.NextRow();
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return false;
    }
}

}  // namespace SyncServer
}  // namespace Orvane
