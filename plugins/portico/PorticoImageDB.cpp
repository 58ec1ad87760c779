/*
 * Looks up, removes and sets up the rows of two image tables through the database handle and mutex
 * inherited from the base class. Both getters go through one shared lookup that differs only in
 * table, statement and column. Each operation locks first, then gives up quietly when there is no
 * handle, and turns a wxSQLite3Exception into a log entry plus false or an empty pointer.
 */
#include "PorticoImageDB.h"

#include "PorticoStatements.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Portico {

namespace S = Statements;

namespace {

Poco::Logger& imageDbLogger() { return Poco::Logger::get("Portico"); }

}  // namespace

PorticoImageDB::PorticoImageDB() {}

PorticoImageDB::~PorticoImageDB() {}

bool PorticoImageDB::initDB()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_db) return false;
    try {
        // The tables are tested one by one, so a file that holds only one of them gains the other
        // and keeps its rows.
        if (!_db->TableExists("THUMBNAILCACHE")) _db->ExecuteUpdate(S::kCreateThumbnailCache);
        if (!_db->TableExists("VIEWIMAGECACHE")) _db->ExecuteUpdate(S::kCreateViewImageCache);
        return true;
    } catch (const wxSQLite3Exception& e) {
        imageDbLogger().error(e.GetMessage());
        return false;
    }
}

Data::RawDataPtr PorticoImageDB::lookUp(const char* table, const char* statement,
                                        const char* column, const std::string& key,
                                        Poco::Int64 size)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_db) return Data::RawDataPtr();
    try {
        // A missing table counts as an ordinary miss. Without this test the query would throw and
        // each lookup would log an error.
        if (!_db->TableExists(table)) return Data::RawDataPtr();
        wxSQLite3StatementBuffer sql;
        // Format takes its values as variadic arguments, so their order and types must match the
        // placeholders of the statement; the cast fixes the integer's width on every platform.
        sql.Format(statement, key.c_str(), static_cast<long long>(size));
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        if (!rs.NextRow()) return Data::RawDataPtr();
        int length = 0;
        // The blob's memory belongs to the result set, so its bytes must be taken over before rs
        // goes out of scope. A row with an empty blob gives a non-null pointer to zero bytes,
        // unlike a missing row.
        const unsigned char* bytes = rs.GetBlob(column, length);
        return Data::RawDataPtr(new Data::RawData(bytes, length > 0 ? length : 0, true));
    } catch (const wxSQLite3Exception& e) {
        imageDbLogger().error(e.GetMessage());
        return Data::RawDataPtr();
    }
}

Data::RawDataPtr PorticoImageDB::getThumbnail(const std::string& key, Poco::Int64 size)
{
    return lookUp("THUMBNAILCACHE", S::kSelectThumbnail, "THUMBNAIL", key, size);
}

Data::RawDataPtr PorticoImageDB::getViewImage(const std::string& key, Poco::Int64 size)
{
    return lookUp("VIEWIMAGECACHE", S::kSelectViewImage, "VIEWIMAGE", key, size);
}

bool PorticoImageDB::clearAll()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_db) return false;
    try {
        _db->ExecuteUpdate(S::kClearThumbnails);
        _db->ExecuteUpdate(S::kClearViewImages);
        // Deleted rows only leave free pages in the file, so compacting has to come last. SQLite
        // refuses VACUUM inside a transaction, so none may be open here. If this step fails the
        // answer is false although the rows may already be gone.
        _db->ExecuteUpdate("VACUUM;");
        return true;
    } catch (const wxSQLite3Exception& e) {
        imageDbLogger().error(e.GetMessage());
        return false;
    }
}

bool PorticoImageDB::deleteShareImages(int shareID)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kDeleteShareThumbnails, shareID);
        _db->ExecuteUpdate(sql);
        // The buffer is reused, so the first statement has to run before the second is formatted
        // over it. A share without cached rows also gives true, since the affected row counts are
        // not looked at.
        sql.Format(S::kDeleteShareViewImages, shareID);
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        imageDbLogger().error(e.GetMessage());
        return false;
    }
}

}  // namespace Portico
}  // namespace Orvane
