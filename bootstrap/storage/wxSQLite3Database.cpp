/*
 * Wraps one sqlite3 handle. Open goes through the codec, sets the key and then the busy timeout;
 * the calls that run SQL check that the handle is open and turn SQLite's error codes into
 * wxSQLite3Exception. Updates run through sqlite3_exec, while queries and prepared statements go
 * through Prepare and hand the compiled statement to the object they return. Overloads for
 * std::string and statement buffers end in the const char* versions.
 */
#include "orvane/storage/wxSQLite3Database.h"

#include "storage/CodecVfs.h"
#include "storage/DatabaseCodec.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"
#include "orvane/storage/wxSQLite3Table.h"

#include <sqlite3.h>

#include <cstdlib>

using Orvane::Storage::DatabaseCodec;

wxSQLite3Database::wxSQLite3Database() : _db(nullptr), _busyTimeoutMs(60000), _isEncrypted(false) {}

wxSQLite3Database::~wxSQLite3Database() { Close(); }

void wxSQLite3Database::Open(const std::string& fileName, const std::string& key)
{
    Close();
    int rc = DatabaseCodec::open(fileName, &_db);
    if (rc == SQLITE_OK) rc = sqlite3_extended_result_codes(_db, 1);
    std::string message;
    if (rc == SQLITE_OK) {
        rc = DatabaseCodec::key(_db, key.data(), static_cast<int>(key.size()));
        if (rc == SQLITE_NOTADB)
            message = "file is encrypted or is not a database";
        else if (rc != SQLITE_OK)
            message = sqlite3_errstr(rc);
    }
    if (rc != SQLITE_OK) {
        // The text has to be read before Close, because sqlite3_errmsg needs the handle. Without a
        // handle, the general text for the code is used.
        if (message.empty()) message = _db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc);
        Close();
        throw wxSQLite3Exception(rc, message);
    }
    _isEncrypted = !key.empty();
    ApplyBusyTimeout();
}

bool wxSQLite3Database::IsOpen() const { return _db != nullptr; }

bool wxSQLite3Database::IsEncrypted() const { return _isEncrypted; }

void wxSQLite3Database::Close()
{
    if (_db) {
        // sqlite3_close_v2 accepts a connection with unfinalized statements and frees it once the
        // last one is finalized, so a result set still in use does not make the close fail.
        sqlite3_close_v2(_db);
        _db = nullptr;
    }
    _isEncrypted = false;
}

void wxSQLite3Database::CheckDatabase() const
{
    if (!_db) throw wxSQLite3Exception(WXSQLITE_ERROR, "No Database opened");
}

void wxSQLite3Database::ApplyBusyTimeout()
{
    if (_db) sqlite3_busy_timeout(_db, _busyTimeoutMs);
}

sqlite3_stmt* wxSQLite3Database::Prepare(const char* sql)
{
    CheckDatabase();
    sqlite3_stmt* stmt = nullptr;
    // The -1 reads up to the terminating null, and the null tail pointer means that text after the
    // first statement is ignored.
    int rc = sqlite3_prepare_v2(_db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
    return stmt;
}

int wxSQLite3Database::ExecuteUpdate(const char* sql)
{
    CheckDatabase();
    char* error = nullptr;
    // sqlite3_exec runs the statements in the text one after another until the first error. Its
    // message is SQLite's memory, so it is copied before sqlite3_free and the throw.
    int rc = sqlite3_exec(_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(_db);
        sqlite3_free(error);
        throw wxSQLite3Exception(rc, message);
    }
    // SQLite counts rows for insert, update and delete, so after something like "create table"
    // this is still the count of the latest such statement.
    return sqlite3_changes(_db);
}

int wxSQLite3Database::ExecuteUpdate(const std::string& sql) { return ExecuteUpdate(sql.c_str()); }

int wxSQLite3Database::ExecuteUpdate(const wxSQLite3StatementBuffer& sql)
{
    return ExecuteUpdate(static_cast<const char*>(sql));
}

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const char* sql)
{
    sqlite3_stmt* stmt = Prepare(sql);
    // The first step is taken here, so the result set starts on its first row, or at its end when
    // SQLITE_DONE came back.
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return wxSQLite3ResultSet(_db, stmt, true);
    if (rc == SQLITE_ROW) return wxSQLite3ResultSet(_db, stmt, false);
    // sqlite3_finalize returns the error of the failed step and frees the statement, which no
    // result set owns yet.
    rc = sqlite3_finalize(stmt);
    throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
}

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const std::string& sql)
{
    return ExecuteQuery(sql.c_str());
}

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const wxSQLite3StatementBuffer& sql)
{
    return ExecuteQuery(static_cast<const char*>(sql));
}

int wxSQLite3Database::ExecuteScalar(const char* sql)
{
    wxSQLite3ResultSet resultSet = ExecuteQuery(sql);
    if (resultSet.Eof() || resultSet.GetColumnCount() < 1)
        throw wxSQLite3Exception(WXSQLITE_ERROR, "Invalid scalar query");
    // The value is read as text, so "12.7" gives 12 and text without leading digits gives 0.
    return std::atoi(resultSet.GetAsString(0).c_str());
}

int wxSQLite3Database::ExecuteScalar(const std::string& sql) { return ExecuteScalar(sql.c_str()); }

int wxSQLite3Database::ExecuteScalar(const wxSQLite3StatementBuffer& sql)
{
    return ExecuteScalar(static_cast<const char*>(sql));
}

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const char* sql)
{
    sqlite3_stmt* stmt = Prepare(sql);
    return wxSQLite3Statement(_db, stmt);
}

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const std::string& sql)
{
    return PrepareStatement(sql.c_str());
}

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const wxSQLite3StatementBuffer& sql)
{
    return PrepareStatement(static_cast<const char*>(sql));
}

wxSQLite3Table wxSQLite3Database::GetTable(const char* sql)
{
    CheckDatabase();
    char** results = nullptr;
    int rows = 0;
    int cols = 0;
    char* error = nullptr;
    int rc = sqlite3_get_table(_db, sql, &results, &rows, &cols, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(_db);
        sqlite3_free(error);
        throw wxSQLite3Exception(rc, message);
    }
    return wxSQLite3Table(results, rows, cols);
}

wxSQLite3Table wxSQLite3Database::GetTable(const std::string& sql) { return GetTable(sql.c_str()); }

wxSQLite3Table wxSQLite3Database::GetTable(const wxSQLite3StatementBuffer& sql)
{
    return GetTable(static_cast<const char*>(sql));
}

bool wxSQLite3Database::TableExists(const std::string& tableName, const std::string& databaseName)
{
    // Without a database name the main database is searched. LIKE ignores the case of ASCII
    // letters, so "Users" finds "users".
    std::string sql =
        databaseName.empty()
            ? std::string("select count(*) from sqlite_master where type='table' and name like ?")
            : "select count(*) from " + databaseName +
                  ".sqlite_master where type='table' and name like ?";
    wxSQLite3Statement stmt = PrepareStatement(sql);
    stmt.Bind(1, tableName);
    wxSQLite3ResultSet resultSet = stmt.ExecuteQuery();
    long count = std::atoi(resultSet.GetAsString(0).c_str());
    return count > 0;
}

bool wxSQLite3Database::CheckSyntax(const char* sql)
{
    CheckDatabase();
    // Checks that the text ends in a complete statement, that is with a semicolon outside strings
    // and comments. The grammar is not parsed, so "foo bar;" passes.
    return sqlite3_complete(sql) != 0;
}

bool wxSQLite3Database::CheckSyntax(const std::string& sql) { return CheckSyntax(sql.c_str()); }

bool wxSQLite3Database::CheckSyntax(const wxSQLite3StatementBuffer& sql)
{
    return CheckSyntax(static_cast<const char*>(sql));
}

void wxSQLite3Database::Begin(wxSQLite3TransactionType transactionType)
{
    switch (transactionType) {
    case WXSQLITE_TRANSACTION_DEFERRED:
        ExecuteUpdate("begin deferred transaction");
        break;
    case WXSQLITE_TRANSACTION_IMMEDIATE:
        ExecuteUpdate("begin immediate transaction");
        break;
    case WXSQLITE_TRANSACTION_EXCLUSIVE:
        ExecuteUpdate("begin exclusive transaction");
        break;
    default:
        ExecuteUpdate("begin transaction");
        break;
    }
}

void wxSQLite3Database::Commit() { ExecuteUpdate("commit transaction"); }

void wxSQLite3Database::Rollback() { ExecuteUpdate("rollback transaction"); }

bool wxSQLite3Database::GetAutoCommit()
{
    CheckDatabase();
    return sqlite3_get_autocommit(_db) != 0;
}

// Gives the change counter of an unencrypted rollback-journal database. False means that no mark
// could be had, and mark is then untouched. In WAL mode the counter need not move on each commit,
// so that mode is refused.
bool wxSQLite3Database::ReadChangeMark(unsigned long long& mark)
{
    if (!_db || _isEncrypted) return false;
    // Header bytes 18 and 19 (write and read format: 1 for a rollback journal, 2 for WAL)
    // and 24 to 27 (the change counter, big-endian).
    unsigned char header[10];
    if (Orvane::Storage::CodecVfs::readRaw(_db, "main", header, sizeof header, 18) != SQLITE_OK)
        return false;
    if (header[0] != 1 || header[1] != 1) return false;
    mark = 0;
    // Reading starts at byte 18, so index 6 is byte 24. Bytes 0, 0, 1, 2 build up to 1 * 256 + 2 =
    // 258.
    for (int i = 6; i < 10; ++i) mark = (mark << 8) | header[i];
    return true;
}

long long wxSQLite3Database::GetLastRowId()
{
    CheckDatabase();
    return sqlite3_last_insert_rowid(_db);
}

void wxSQLite3Database::Interrupt()
{
    CheckDatabase();
    sqlite3_interrupt(_db);
}

void wxSQLite3Database::SetBusyTimeout(int milliSeconds)
{
    CheckDatabase();
    _busyTimeoutMs = milliSeconds;
    ApplyBusyTimeout();
}

void wxSQLite3Database::ReKey(const std::string& newKey)
{
    CheckDatabase();
    std::string error;
    int rc = DatabaseCodec::reKey(_db, newKey.data(), static_cast<int>(newKey.size()), error);
    if (rc != SQLITE_OK) {
        // The handle can be gone after a failed rekey, and an absent connection must not report
        // itself as encrypted.
        if (!_db) _isEncrypted = false;
        throw wxSQLite3Exception(rc, error.empty() ? std::string(sqlite3_errstr(rc)) : error);
    }
    // The timeout belongs to the connection, which rekeying may have replaced, so it is set again.
    ApplyBusyTimeout();
}

std::string wxSQLite3Database::GetVersion() { return sqlite3_libversion(); }
