#pragma once
// A forward-only result of a query.

#include <string>

struct sqlite3;
struct sqlite3_stmt;

/// The rows of a running statement; column indexes start at 0, and every column operation
/// takes an index or a name (exact, case counts). A bad index or name throws (1000, "Invalid
/// field index"); an object without statement throws (1000, "Statement not accessible").
/// Copying or assigning takes the statement over from the source.
class wxSQLite3ResultSet {
public:
    /// No statement, at its end, no columns, owning nothing.
    wxSQLite3ResultSet();
    /// Takes the other's statement over (the other is left without one).
    wxSQLite3ResultSet(const wxSQLite3ResultSet& resultSet);
    /// A result set over a stepped statement: `eof` when no row came, `first` until the first
    /// `NextRow`, `ownStmt` when it finalizes the statement.
    wxSQLite3ResultSet(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool first = true,
                       bool ownStmt = true);
    /// Finalizes an owned statement, reporting no error.
    virtual ~wxSQLite3ResultSet();
    /// Finalizes an owned statement (errors not reported), then takes the other's over.
    wxSQLite3ResultSet& operator=(const wxSQLite3ResultSet& resultSet);

    /// Moves to the next row (the first call lands on the first row); false at the end.
    bool NextRow();
    /// There is no current row.
    bool Eof();
    /// The number of columns.
    int GetColumnCount();
    /// The index of the first column with exactly that name.
    int FindColumnIndex(const std::string& columnName);
    /// The column's name.
    std::string GetColumnName(int columnIndex);
    /// SQLite's storage class of the current value: 1 integer, 2 real, 3 text, 4 blob, 5 NULL.
    int GetColumnType(int columnIndex);
    /// The declared type of the column in its table; empty for an expression.
    std::string GetDeclaredColumnType(int columnIndex);
    /// The database, table and column the value comes from; "" where SQLite knows none.
    std::string GetDatabaseName(int columnIndex);
    std::string GetTableName(int columnIndex);
    std::string GetOriginName(int columnIndex);

    /// The current value is NULL.
    bool IsNull(int columnIndex);
    bool IsNull(const std::string& columnName);
    /// SQLite's integer conversion; `nullValue` for NULL.
    int GetInt(int columnIndex, int nullValue = 0);
    int GetInt(const std::string& columnName, int nullValue = 0);
    long long GetInt64(int columnIndex, long long nullValue = 0);
    long long GetInt64(const std::string& columnName, long long nullValue = 0);
    double GetDouble(int columnIndex, double nullValue = 0.0);
    double GetDouble(const std::string& columnName, double nullValue = 0.0);
    /// The value as text; `nullValue` for NULL.
    std::string GetString(int columnIndex, const std::string& nullValue = std::string());
    std::string GetString(const std::string& columnName,
                          const std::string& nullValue = std::string());
    /// The value as text; NULL gives "".
    std::string GetStdString(int columnIndex);
    std::string GetStdString(const std::string& columnName);
    std::string GetAsString(int columnIndex);
    std::string GetAsString(const std::string& columnName);
    /// `GetInt` with 0 for NULL, non-zero is true.
    bool GetBool(int columnIndex);
    bool GetBool(const std::string& columnName);
    /// The value's bytes and their count (null and 0 for NULL), valid until the next
    /// `NextRow` or `Finalize`.
    const unsigned char* GetBlob(int columnIndex, int& len);
    const unsigned char* GetBlob(const std::string& columnName, int& len);

    /// The statement's SQL text.
    std::string GetSQL();
    /// Finalizes the statement if owned; a failing finalize throws.
    void Finalize();

private:
    void CheckStmt() const;
    int CheckedIndex(int columnIndex) const;
    void TakeOver(const wxSQLite3ResultSet& resultSet);
    void FinalizeQuietly();

    sqlite3* _db;
    sqlite3_stmt* _stmt;
    bool _eof;
    bool _first;
    int _cols;
    bool _ownStmt;
};
