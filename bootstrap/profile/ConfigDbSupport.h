#pragma once
// Private helpers of the profile database's table operations: its logger and error lines,
// row readers, and the guarded helpers `ConfigDb` declares for its operations.

#include "ConfigDbStatements.h"
#include "orvane/message/PeerID.h"
#include "orvane/message/RawData.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"

#include <Poco/Logger.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace Orvane {
namespace Misc {
namespace ConfigDbSupport {

typedef std::lock_guard<std::recursive_mutex> Lock;

/// The logger of the profile database's messages: "UserManager".
inline Poco::Logger& logger() { return Poco::Logger::get("UserManager"); }

/// Logs the error's message alone, at error level.
inline void logError(const wxSQLite3Exception& e) { logger().error(e.GetMessage()); }

/// Logs "<operation>:<message>" (the operation's qualified name, no blank), at error level.
inline void logError(const char* operation, const wxSQLite3Exception& e)
{
    logger().error(std::string(operation) + ":" + e.GetMessage());
}

/// A new buffer holding a copy of the blob column's bytes (zero bytes for NULL or empty).
inline Data::RawDataPtr readBlob(wxSQLite3ResultSet& rs, const std::string& column)
{
    int length = 0;
    const unsigned char* bytes = rs.GetBlob(column, length);
    return Data::RawDataPtr(new Data::RawData(bytes, length > 0 ? length : 0, true));
}

/// Binds the image at `index`; without image object, or with zero bytes, a blob of length 0
/// (binding a null pointer would store NULL instead).
inline void bindImage(wxSQLite3Statement& statement, int index, const Data::RawDataPtr& image)
{
    if (!image || image->getTotalBytes() == 0) {
        statement.BindZeroBlob(index, 0);
    } else {
        statement.Bind(index, image->getRawData(), static_cast<int>(image->getTotalBytes()));
    }
}

/// The peer named by the row's PEERID column.
inline Data::PeerID readPeerID(wxSQLite3ResultSet& rs)
{
    return Data::PeerID(rs.GetStdString("PEERID"));
}

/// Runs the query on its kept statement and hands each row to `row`; database errors reach
/// the caller.
template <typename Row>
void eachRow(ConfigDbStatements& statements, wxSQLite3Database& db, const char* sql, Row row)
{
    ConfigDbStatements::Use use = statements.take(db, sql);
    wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
    while (rs.NextRow()) row(rs);
}

/// Runs the query on its kept statement and hands its first row, if any, to `row`; whether
/// there was one. Database errors reach the caller.
template <typename Row>
bool firstRow(ConfigDbStatements& statements, wxSQLite3Database& db, const char* sql, Row row)
{
    ConfigDbStatements::Use use = statements.take(db, sql);
    wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
    const bool found = rs.NextRow();
    if (found) row(rs);
    return found;
}

/// The profile database whose member-list save, running on this thread, has found the PEER
/// table, or null: its `peerAdd` skips its own look for the table (the save holds the
/// database's lock, nothing drops the table meanwhile).
inline const ConfigDb*& peerTableFoundBy()
{
    thread_local const ConfigDb* db = nullptr;
    return db;
}

/// Binds the query's parameters with `bind` (given the kept statement), runs it and hands its
/// first row, if any, to `row`; whether there was one. Database errors reach the caller.
template <typename Bind, typename Row>
bool firstBoundRow(ConfigDbStatements& statements, wxSQLite3Database& db, const char* sql,
                   Bind bind, Row row)
{
    ConfigDbStatements::Use use = statements.take(db, sql);
    bind(use.statement());
    wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
    const bool found = rs.NextRow();
    if (found) row(rs);
    return found;
}

/// Runs the query and tells whether it returned a row; database errors reach the caller.
inline bool hasRow(ConfigDbStatements& statements, wxSQLite3Database& db, const char* sql)
{
    return firstRow(statements, db, sql, [](wxSQLite3ResultSet&) {});
}

/// The first column of the query's first row as an integer, as `ExecuteScalar` answers it
/// (no row or no column throws "Invalid scalar query").
inline int scalar(ConfigDbStatements& statements, wxSQLite3Database& db, const char* sql)
{
    ConfigDbStatements::Use use = statements.take(db, sql);
    wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
    if (rs.Eof() || rs.GetColumnCount() < 1)
        throw wxSQLite3Exception(WXSQLITE_ERROR, "Invalid scalar query");
    return std::atoi(rs.GetAsString(0).c_str());
}

/// A row callback that appends `read` of the row to the list.
template <typename List, typename Read>
auto appendTo(List& list, Read read)
{
    return [&list, read](wxSQLite3ResultSet& rs) { list.push_back(read(rs)); };
}

}  // namespace ConfigDbSupport

template <typename Result, typename Work>
Result ConfigDb::guarded(const char* operation, Result failed, Work work)
{
    ConfigDbSupport::Lock lock(_mutex);
    if (!hasConnection()) return failed;
    try {
        return work(*_db);
    } catch (const wxSQLite3Exception& e) {
        if (operation) {
            ConfigDbSupport::logError(operation, e);
        } else {
            ConfigDbSupport::logError(e);
        }
        return failed;
    }
}

template <typename... Args>
bool ConfigDb::runUpdate(const char* operation, const char* format, Args... args)
{
    return guarded(operation, false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(format, args...);
        _statements->update(db, sql);
        return true;
    });
}

template <typename Row, typename... Args>
bool ConfigDb::forEachRow(const char* operation, Row row, const char* format, Args... args)
{
    return guarded(operation, false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(format, args...);
        ConfigDbSupport::eachRow(*_statements, db, sql, row);
        return true;
    });
}

template <typename Row, typename... Args>
bool ConfigDb::forFirstRow(const char* operation, Row row, const char* format, Args... args)
{
    return guarded(operation, false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(format, args...);
        return ConfigDbSupport::firstRow(*_statements, db, sql, row);
    });
}

template <typename List, typename Read, typename... Args>
bool ConfigDb::replaceWithRows(const char* operation, List& list, Read read, const char* format,
                               Args... args)
{
    return guarded(operation, false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(format, args...);
        ConfigDbStatements::Use use = _statements->take(db, sql);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        list.clear();
        while (rs.NextRow()) list.push_back(read(rs));
        return true;
    });
}

template <typename... Args>
bool ConfigDb::rowExists(const char* operation, const char* format, Args... args)
{
    return forFirstRow(
        operation, [](wxSQLite3ResultSet&) {}, format, args...);
}

}  // namespace Misc
}  // namespace Orvane
