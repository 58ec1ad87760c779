/*
 * Holds one database connection and serialises opening, closing and rekeying it under a recursive
 * mutex. Prepared statements are released before an open connection is closed or rekeyed, since
 * sqlite3_close_v2 defers the real close while one is left. openDB ends in initDB and returns its
 * result.
 */
#include "orvane/storage/SqliteDB.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Misc {

SqliteDB::SqliteDB() = default;

SqliteDB::~SqliteDB() = default;

bool SqliteDB::openDB(const std::string& path, const std::string& key)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_db) {
        releaseStatements();
        _db->Close();
    }
    _db = std::make_shared<wxSQLite3Database>();
    _db->Open(path, key);
    return initDB();
}

void SqliteDB::releaseStatements() {}

void SqliteDB::closeDB()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_db) {
        releaseStatements();
        _db->Close();
        _db.reset();
    }
}

bool SqliteDB::reKey(const std::string& newKey)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_db) return false;
    releaseStatements();
    // False covers both a missing connection and a failed rekey; the second also leaves a log
    // entry.
    try {
        _db->ReKey(newKey);
    } catch (const wxSQLite3Exception& e) {
        Poco::Logger::get("UserManager").error(e.GetMessage());
        return false;
    }
    return true;
}

}  // namespace Misc
}  // namespace Orvane
