/*
 * Runs a prepared SQLite statement: Bind fills its parameters, then ExecuteUpdate runs it and
 * returns the change count, or ExecuteQuery steps it once and lends it to a result set that
 * fetches the rest. The statement is owned here and finalized with the object, so a result set
 * must not be used after that. ExecuteUpdate resets the statement itself; after ExecuteQuery,
 * Reset has to come before the next Bind, as SQLite refuses to bind on a statement that was
 * stepped and not reset.
 */
#include "orvane/storage/wxSQLite3Statement.h"

#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"

#include <sqlite3.h>

namespace {

void checkBind(int rc, const char* text)
{
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, text);
}

const char BindIntError[] = "Error binding int param";
const char BindNullError[] = "Error binding NULL param";

}  // namespace

wxSQLite3Statement::wxSQLite3Statement() : _db(nullptr), _stmt(nullptr) {}

wxSQLite3Statement::wxSQLite3Statement(const wxSQLite3Statement& statement)
    : _db(nullptr), _stmt(nullptr)
{
    TakeOver(statement);
}

wxSQLite3Statement::wxSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : _db(db), _stmt(stmt) {}

wxSQLite3Statement::~wxSQLite3Statement() { FinalizeQuietly(); }

wxSQLite3Statement& wxSQLite3Statement::operator=(const wxSQLite3Statement& statement)
{
    if (this != &statement) {
        FinalizeQuietly();
        TakeOver(statement);
    }
    return *this;
}

void wxSQLite3Statement::TakeOver(const wxSQLite3Statement& statement)
{
    // Copying hands the statement on: the source must not finalize it again.
    wxSQLite3Statement& source = const_cast<wxSQLite3Statement&>(statement);
    _db = source._db;
    _stmt = source._stmt;
    source._stmt = nullptr;
}

void wxSQLite3Statement::FinalizeQuietly()
{
    if (_stmt) {
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
    }
}

void wxSQLite3Statement::CheckDatabase() const
{
    if (!_db) throw wxSQLite3Exception(WXSQLITE_ERROR, "No Database opened");
}

void wxSQLite3Statement::CheckStmt() const
{
    if (!_stmt) throw wxSQLite3Exception(WXSQLITE_ERROR, "Statement not accessible");
}

int wxSQLite3Statement::ExecuteUpdate()
{
    CheckDatabase();
    CheckStmt();
    int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_DONE) {
        int changes = sqlite3_changes(_db);
        // The reset makes the statement ready for another run; bound values survive it until they
        // are overwritten or cleared.
        rc = sqlite3_reset(_stmt);
        if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
        return changes;
    }
    rc = sqlite3_reset(_stmt);
    throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
}

wxSQLite3ResultSet wxSQLite3Statement::ExecuteQuery()
{
    CheckDatabase();
    CheckStmt();
    int rc = sqlite3_step(_stmt);
    // The flags are eof, first and ownStmt. With first set, NextRow hands out the outcome of the
    // step above before it steps again; with ownStmt false, the result set leaves finalizing to
    // this object.
    if (rc == SQLITE_DONE) return wxSQLite3ResultSet(_db, _stmt, true, true, false);
    if (rc == SQLITE_ROW) return wxSQLite3ResultSet(_db, _stmt, false, true, false);
    // After a failed step sqlite3_reset returns the error code of that step.
    rc = sqlite3_reset(_stmt);
    throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
}

void wxSQLite3Statement::Bind(int paramIndex, const std::string& stringValue)
{
    Bind(paramIndex, stringValue.c_str());
}

// Parameters count from 1. The length -1 means up to the terminating zero, and SQLITE_TRANSIENT
// makes SQLite copy the text, so the caller's buffer may go as soon as Bind returns. A null
// pointer binds NULL.
void wxSQLite3Statement::Bind(int paramIndex, const char* stringValue)
{
    CheckStmt();
    checkBind(sqlite3_bind_text(_stmt, paramIndex, stringValue, -1, SQLITE_TRANSIENT),
              "Error binding string param");
}

void wxSQLite3Statement::Bind(int paramIndex, int intValue)
{
    CheckStmt();
    checkBind(sqlite3_bind_int(_stmt, paramIndex, intValue), BindIntError);
}

// Without this overload a long argument would be ambiguous between the int, long long and double
// versions.
void wxSQLite3Statement::Bind(int paramIndex, long int64Value)
{
    Bind(paramIndex, static_cast<long long>(int64Value));
}

void wxSQLite3Statement::Bind(int paramIndex, long long int64Value)
{
    CheckStmt();
    checkBind(sqlite3_bind_int64(_stmt, paramIndex, int64Value), "Error binding int64 param");
}

void wxSQLite3Statement::Bind(int paramIndex, double doubleValue)
{
    CheckStmt();
    checkBind(sqlite3_bind_double(_stmt, paramIndex, doubleValue), "Error binding double param");
}

void wxSQLite3Statement::Bind(int paramIndex, const unsigned char* blobValue, int blobLen)
{
    CheckStmt();
    checkBind(sqlite3_bind_blob(_stmt, paramIndex, blobValue, blobLen, SQLITE_TRANSIENT),
              "Error binding blob param");
}

void wxSQLite3Statement::BindBool(int paramIndex, bool value) { Bind(paramIndex, value ? 1 : 0); }

void wxSQLite3Statement::BindNull(int paramIndex)
{
    CheckStmt();
    checkBind(sqlite3_bind_null(_stmt, paramIndex), BindNullError);
}

void wxSQLite3Statement::BindZeroBlob(int paramIndex, int blobSize)
{
    CheckStmt();
    checkBind(sqlite3_bind_zeroblob(_stmt, paramIndex, blobSize), "Error binding zero blob param");
}

void wxSQLite3Statement::ClearBindings()
{
    CheckStmt();
    for (int index = 1; index <= sqlite3_bind_parameter_count(_stmt); ++index)
        checkBind(sqlite3_bind_null(_stmt, index), BindNullError);
}

int wxSQLite3Statement::GetParamCount()
{
    CheckStmt();
    return sqlite3_bind_parameter_count(_stmt);
}

// Returns 0 for an unknown name, an index no parameter has. The name includes its prefix, as in
// :id.
int wxSQLite3Statement::GetParamIndex(const std::string& paramName)
{
    CheckStmt();
    return sqlite3_bind_parameter_index(_stmt, paramName.c_str());
}

// A plain ? parameter has no name, and neither has an index out of range; both give an empty
// string.
std::string wxSQLite3Statement::GetParamName(int paramIndex)
{
    CheckStmt();
    const char* name = sqlite3_bind_parameter_name(_stmt, paramIndex);
    return name ? name : "";
}

std::string wxSQLite3Statement::GetSQL()
{
    CheckStmt();
    const char* sql = sqlite3_sql(_stmt);
    return sql ? sql : "";
}

void wxSQLite3Statement::Reset()
{
    if (!_stmt) return;
    int rc = sqlite3_reset(_stmt);
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
}

void wxSQLite3Statement::Finalize()
{
    if (!_stmt) return;
    int rc = sqlite3_finalize(_stmt);
    // Cleared before the code is looked at: SQLite has freed the statement even when it returns an
    // error, and the destructor must not free it again.
    _stmt = nullptr;
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
}
