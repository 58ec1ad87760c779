/*
 * Walks the rows of a prepared SQLite statement and reads their columns by index or by name. When
 * _first is set, the statement has already been stepped once, so NextRow delivers that outcome
 * before it steps again. Getters by name look up the index and call their counterpart by index,
 * which reads the row the statement stands on. The _ownStmt flag settles who finalizes: an owning
 * set does so when destroyed or assigned over, while a borrowing one just drops the pointer, so
 * the statement has to outlive it.
 */
#include "orvane/storage/wxSQLite3ResultSet.h"

#include "orvane/storage/wxSQLite3Exception.h"

#include <sqlite3.h>

namespace {

std::string columnText(const char* value) { return value ? std::string(value) : std::string(); }

}  // namespace

wxSQLite3ResultSet::wxSQLite3ResultSet()
    : _db(nullptr), _stmt(nullptr), _eof(true), _first(true), _cols(0), _ownStmt(false)
{
}

wxSQLite3ResultSet::wxSQLite3ResultSet(const wxSQLite3ResultSet& resultSet)
    : _db(nullptr), _stmt(nullptr), _eof(true), _first(true), _cols(0), _ownStmt(false)
{
    TakeOver(resultSet);
}

wxSQLite3ResultSet::wxSQLite3ResultSet(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool first,
                                       bool ownStmt)
    : _db(db),
      _stmt(stmt),
      _eof(eof),
      _first(first),
      _cols(stmt ? sqlite3_column_count(stmt) : 0),
      _ownStmt(ownStmt)
{
}

wxSQLite3ResultSet::~wxSQLite3ResultSet() { FinalizeQuietly(); }

wxSQLite3ResultSet& wxSQLite3ResultSet::operator=(const wxSQLite3ResultSet& resultSet)
{
    if (this != &resultSet) {
        FinalizeQuietly();
        TakeOver(resultSet);
    }
    return *this;
}

void wxSQLite3ResultSet::TakeOver(const wxSQLite3ResultSet& resultSet)
{
    // Copying hands the statement on: the source must not finalize it again.
    wxSQLite3ResultSet& source = const_cast<wxSQLite3ResultSet&>(resultSet);
    _db = source._db;
    _stmt = source._stmt;
    _eof = source._eof;
    _first = source._first;
    _cols = source._cols;
    _ownStmt = source._ownStmt;
    // The source keeps _db and _cols, but without a statement its getters throw through CheckStmt.
    source._stmt = nullptr;
    source._ownStmt = false;
}

// A statement that a wxSQLite3Statement owns is left to it.
void wxSQLite3ResultSet::FinalizeQuietly()
{
    // The result code is dropped because this runs from the destructor, where throwing would end
    // the program.
    if (_stmt && _ownStmt) sqlite3_finalize(_stmt);
    _stmt = nullptr;
}

void wxSQLite3ResultSet::CheckStmt() const
{
    if (!_stmt) throw wxSQLite3Exception(WXSQLITE_ERROR, "Statement not accessible");
}

// Hands a valid index back so that the check can stand inside the sqlite3 call: with 3 columns, 0
// to 2 come back, while -1 and 3 throw.
int wxSQLite3ResultSet::CheckedIndex(int columnIndex) const
{
    CheckStmt();
    if (columnIndex < 0 || columnIndex > _cols - 1)
        throw wxSQLite3Exception(WXSQLITE_ERROR, "Invalid field index");
    return columnIndex;
}

// Example with two rows: the first call returns true without stepping, the second steps onto row
// two, the third reaches SQLITE_DONE, sets _eof and returns false. Stepping on the first call as
// well would skip row one.
bool wxSQLite3ResultSet::NextRow()
{
    CheckStmt();
    int rc;
    if (_first) {
        _first = false;
        rc = _eof ? SQLITE_DONE : SQLITE_ROW;
    } else {
        rc = sqlite3_step(_stmt);
    }
    if (rc == SQLITE_DONE) {
        _eof = true;
        return false;
    }
    if (rc == SQLITE_ROW) return true;
    // A statement owned elsewhere stays with its owner; the stepping code is reported.
    if (_ownStmt) {
        rc = sqlite3_finalize(_stmt);
    }
    _stmt = nullptr;
    _eof = true;
    throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
}

// True from the start when the query gave no row, otherwise once NextRow has returned false; on
// the last row it is still false.
bool wxSQLite3ResultSet::Eof()
{
    CheckStmt();
    return _eof;
}

int wxSQLite3ResultSet::GetColumnCount()
{
    CheckStmt();
    return _cols;
}

// The comparison is case-sensitive, and of two columns with the same name the leftmost wins. An
// empty or unknown name throws instead of returning a marker index.
int wxSQLite3ResultSet::FindColumnIndex(const std::string& columnName)
{
    CheckStmt();
    if (!columnName.empty()) {
        for (int index = 0; index < _cols; ++index) {
            const char* name = sqlite3_column_name(_stmt, index);
            if (name && columnName == name) return index;
        }
    }
    throw wxSQLite3Exception(WXSQLITE_ERROR, "Invalid field index");
}

std::string wxSQLite3ResultSet::GetColumnName(int columnIndex)
{
    return columnText(sqlite3_column_name(_stmt, CheckedIndex(columnIndex)));
}

int wxSQLite3ResultSet::GetColumnType(int columnIndex)
{
    return sqlite3_column_type(_stmt, CheckedIndex(columnIndex));
}

// SQLite knows a declared type only for a result column taken straight from a table column; for an
// expression such as count(*) its null pointer becomes an empty string.
std::string wxSQLite3ResultSet::GetDeclaredColumnType(int columnIndex)
{
    return columnText(sqlite3_column_decltype(_stmt, CheckedIndex(columnIndex)));
}

std::string wxSQLite3ResultSet::GetDatabaseName(int columnIndex)
{
    return columnText(sqlite3_column_database_name(_stmt, CheckedIndex(columnIndex)));
}

std::string wxSQLite3ResultSet::GetTableName(int columnIndex)
{
    return columnText(sqlite3_column_table_name(_stmt, CheckedIndex(columnIndex)));
}

// Names the table column behind an alias: for SELECT a AS x this gives a, where GetColumnName
// gives x.
std::string wxSQLite3ResultSet::GetOriginName(int columnIndex)
{
    return columnText(sqlite3_column_origin_name(_stmt, CheckedIndex(columnIndex)));
}

bool wxSQLite3ResultSet::IsNull(int columnIndex)
{
    return GetColumnType(columnIndex) == SQLITE_NULL;
}

bool wxSQLite3ResultSet::IsNull(const std::string& columnName)
{
    return IsNull(FindColumnIndex(columnName));
}

int wxSQLite3ResultSet::GetInt(int columnIndex, int nullValue)
{
    // SQLite would turn NULL into 0, so the type is asked first. IsNull has also checked the index
    // by the time the value is read.
    if (IsNull(columnIndex)) return nullValue;
    return sqlite3_column_int(_stmt, columnIndex);
}

int wxSQLite3ResultSet::GetInt(const std::string& columnName, int nullValue)
{
    return GetInt(FindColumnIndex(columnName), nullValue);
}

long long wxSQLite3ResultSet::GetInt64(int columnIndex, long long nullValue)
{
    if (IsNull(columnIndex)) return nullValue;
    return sqlite3_column_int64(_stmt, columnIndex);
}

long long wxSQLite3ResultSet::GetInt64(const std::string& columnName, long long nullValue)
{
    return GetInt64(FindColumnIndex(columnName), nullValue);
}

double wxSQLite3ResultSet::GetDouble(int columnIndex, double nullValue)
{
    if (IsNull(columnIndex)) return nullValue;
    return sqlite3_column_double(_stmt, columnIndex);
}

double wxSQLite3ResultSet::GetDouble(const std::string& columnName, double nullValue)
{
    return GetDouble(FindColumnIndex(columnName), nullValue);
}

std::string wxSQLite3ResultSet::GetString(int columnIndex, const std::string& nullValue)
{
    if (IsNull(columnIndex)) return nullValue;
    return GetAsString(columnIndex);
}

std::string wxSQLite3ResultSet::GetString(const std::string& columnName,
                                          const std::string& nullValue)
{
    return GetString(FindColumnIndex(columnName), nullValue);
}

std::string wxSQLite3ResultSet::GetStdString(int columnIndex) { return GetAsString(columnIndex); }

std::string wxSQLite3ResultSet::GetStdString(const std::string& columnName)
{
    return GetAsString(FindColumnIndex(columnName));
}

std::string wxSQLite3ResultSet::GetAsString(int columnIndex)
{
    // The text is fetched before its length: sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then counts the converted bytes. Passing the length keeps embedded zero
    // bytes.
    const unsigned char* value = sqlite3_column_text(_stmt, CheckedIndex(columnIndex));
    if (!value) return std::string();
    return std::string(reinterpret_cast<const char*>(value),
                       sqlite3_column_bytes(_stmt, columnIndex));
}

std::string wxSQLite3ResultSet::GetAsString(const std::string& columnName)
{
    return GetAsString(FindColumnIndex(columnName));
}

bool wxSQLite3ResultSet::GetBool(int columnIndex) { return GetInt(columnIndex, 0) != 0; }

bool wxSQLite3ResultSet::GetBool(const std::string& columnName)
{
    return GetBool(FindColumnIndex(columnName));
}

// The pointer belongs to SQLite and holds only until the statement is stepped, reset or finalized,
// so callers must copy what they keep. An empty blob comes back like NULL, as a null pointer with
// len 0.
const unsigned char* wxSQLite3ResultSet::GetBlob(int columnIndex, int& len)
{
    const void* value = sqlite3_column_blob(_stmt, CheckedIndex(columnIndex));
    len = sqlite3_column_bytes(_stmt, columnIndex);
    if (!value) len = 0;
    return static_cast<const unsigned char*>(value);
}

const unsigned char* wxSQLite3ResultSet::GetBlob(const std::string& columnName, int& len)
{
    return GetBlob(FindColumnIndex(columnName), len);
}

std::string wxSQLite3ResultSet::GetSQL()
{
    CheckStmt();
    return columnText(sqlite3_sql(_stmt));
}

void wxSQLite3ResultSet::Finalize()
{
    // Here the code is reported, and _stmt is cleared before the throw so that the destructor
    // cannot finalize a second time. A borrowed statement stays in place and can still be read.
    if (_stmt && _ownStmt) {
        int rc = sqlite3_finalize(_stmt);
        _stmt = nullptr;
        if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
    }
}
