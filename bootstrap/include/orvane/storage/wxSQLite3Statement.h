#pragma once
// A prepared SQLite statement with bound parameters.

#include <string>

struct sqlite3;
struct sqlite3_stmt;
class wxSQLite3ResultSet;

/// Owns one prepared statement; parameter indexes start at 1. Copying or assigning takes the
/// statement over from the source, which is left empty; the target's previous statement is
/// finalized. Operations on an empty object throw (1000, "Statement not accessible").
class wxSQLite3Statement {
public:
    /// An empty statement.
    wxSQLite3Statement();
    /// Takes the statement over from `statement`.
    wxSQLite3Statement(const wxSQLite3Statement& statement);
    /// Holds a statement prepared on `db`.
    wxSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
    /// Finalizes, reporting no error.
    virtual ~wxSQLite3Statement();
    /// Finalizes the statement held, then takes over the other's.
    wxSQLite3Statement& operator=(const wxSQLite3Statement& statement);

    /// Runs the statement; returns the rows changed. The statement is reset and can be bound
    /// and run again.
    int ExecuteUpdate();
    /// Runs the statement; the result set does not own it.
    wxSQLite3ResultSet ExecuteQuery();

    /// Binds a text (copied by SQLite up to its terminating NUL).
    void Bind(int paramIndex, const std::string& stringValue);
    void Bind(int paramIndex, const char* stringValue);
    /// Binds a 32-bit integer.
    void Bind(int paramIndex, int intValue);
    /// Binds a 64-bit integer.
    void Bind(int paramIndex, long int64Value);
    void Bind(int paramIndex, long long int64Value);
    /// Binds a real.
    void Bind(int paramIndex, double doubleValue);
    /// Binds a blob (copied by SQLite).
    void Bind(int paramIndex, const unsigned char* blobValue, int blobLen);
    /// Binds 1 or 0.
    void BindBool(int paramIndex, bool value);
    /// Binds NULL.
    void BindNull(int paramIndex);
    /// Binds a blob of `blobSize` zero bytes.
    void BindZeroBlob(int paramIndex, int blobSize);
    /// Binds NULL to every parameter.
    void ClearBindings();

    /// The number of parameters.
    int GetParamCount();
    /// The index of a named parameter, 0 if none.
    int GetParamIndex(const std::string& paramName);
    /// The name of a parameter as written in the SQL; empty for a nameless "?".
    std::string GetParamName(int paramIndex);
    /// The statement's SQL text.
    std::string GetSQL();

    /// Resets the statement, keeping its bindings; nothing on an empty object.
    void Reset();
    /// Finalizes the statement; the object is empty. Nothing on an empty object.
    void Finalize();

private:
    void CheckDatabase() const;
    void CheckStmt() const;
    void TakeOver(const wxSQLite3Statement& statement);
    void FinalizeQuietly();

    sqlite3* _db;
    sqlite3_stmt* _stmt;
};
