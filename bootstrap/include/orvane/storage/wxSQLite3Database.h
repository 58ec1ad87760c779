#pragma once
// A connection to one SQLite database file, optionally encrypted by the page codec.

#include "orvane/storage/wxSQLite3Types.h"

#include <string>

struct sqlite3;
struct sqlite3_stmt;
class wxSQLite3Statement;
class wxSQLite3ResultSet;
class wxSQLite3Table;
class wxSQLite3StatementBuffer;
class wxSQLite3ScalarFunction;
class wxSQLite3AggregateFunction;
class wxSQLite3Authorizer;
class wxSQLite3Hook;
class wxSQLite3Collation;

/// One SQLite connection. Every operation that needs an open connection throws
/// `wxSQLite3Exception` (1000, "No Database opened") without one; SQLite's failures throw its
/// extended result code with its message. Not copyable; used by one thread at a time.
class wxSQLite3Database {
public:
    /// A closed connection with a busy time-out of 60000 ms, not encrypted.
    wxSQLite3Database();
    /// Closes.
    virtual ~wxSQLite3Database();
    wxSQLite3Database(const wxSQLite3Database&) = delete;
    wxSQLite3Database& operator=(const wxSQLite3Database&) = delete;

    /// Opens or creates the file for reading and writing; a new file and its journals are
    /// readable by their owner alone (mode 0600). A non-empty key encrypts it page by page. A
    /// key that does not open an existing encrypted file throws code 26 and leaves the file
    /// (and any journal) untouched; any failure leaves the connection closed. An open
    /// connection is closed first.
    void Open(const std::string& fileName, const std::string& key = std::string());
    /// The connection is open.
    bool IsOpen() const;
    /// `Open` was given a non-empty key.
    bool IsEncrypted() const;
    /// Closes; statements still alive keep SQLite's connection until they are finalized,
    /// and the file closes with the last of them. Never throws.
    void Close();

    /// Runs every statement of the text; returns the rows changed by the last insert,
    /// update or delete.
    int ExecuteUpdate(const char* sql);
    int ExecuteUpdate(const std::string& sql);
    int ExecuteUpdate(const wxSQLite3StatementBuffer& sql);

    /// Runs the text's first statement; the result set owns the statement.
    wxSQLite3ResultSet ExecuteQuery(const char* sql);
    wxSQLite3ResultSet ExecuteQuery(const std::string& sql);
    wxSQLite3ResultSet ExecuteQuery(const wxSQLite3StatementBuffer& sql);

    /// The first column of the first row, converted as `atoi` does; 1000 "Invalid scalar
    /// query" when there is no row or no column.
    int ExecuteScalar(const char* sql);
    int ExecuteScalar(const std::string& sql);
    int ExecuteScalar(const wxSQLite3StatementBuffer& sql);

    /// A prepared statement of the text's first statement.
    wxSQLite3Statement PrepareStatement(const char* sql);
    wxSQLite3Statement PrepareStatement(const std::string& sql);
    wxSQLite3Statement PrepareStatement(const wxSQLite3StatementBuffer& sql);

    /// The whole result of a query, held in memory.
    wxSQLite3Table GetTable(const char* sql);
    wxSQLite3Table GetTable(const std::string& sql);
    wxSQLite3Table GetTable(const wxSQLite3StatementBuffer& sql);

    /// A table of that name exists (SQLite's LIKE: ASCII case does not count, "%" and "_" are
    /// wildcards), in the given database or, with an empty name, in the main one.
    bool TableExists(const std::string& tableName, const std::string& databaseName = std::string());

    /// SQLite finds the text a complete statement (ends with a semicolon outside quotes and
    /// comments).
    bool CheckSyntax(const char* sql);
    bool CheckSyntax(const std::string& sql);
    bool CheckSyntax(const wxSQLite3StatementBuffer& sql);

    /// "begin deferred/immediate/exclusive transaction", or "begin transaction" for others.
    void Begin(wxSQLite3TransactionType transactionType = WXSQLITE_TRANSACTION_DEFAULT);
    /// "commit transaction".
    void Commit();
    /// "rollback transaction".
    void Rollback();
    /// No transaction is open.
    bool GetAutoCommit();
    /// SQLite's row id of the last successful insert on this connection.
    long long GetLastRowId();
    /// The main file's change mark as it is on disk, read without taking any lock (one read
    /// of the file, no statement): its file change counter, which every transaction that
    /// changes a file in rollback-journal mode moves, and its two format bytes. In `mark`
    /// and true only for an unencrypted file in rollback-journal mode (format bytes 1 and 1);
    /// false for an encrypted or WAL file, one shorter than its header, a closed connection
    /// or a failed read.
    bool ReadChangeMark(unsigned long long& mark);
    /// Asks SQLite to stop the running statement (which then fails with code 9).
    void Interrupt();
    /// Keeps the time-out and hands it to SQLite's busy handler.
    void SetBusyTimeout(int milliSeconds);
    /// Re-encrypts the database under the new key (empty: plain) atomically. Refused while
    /// statements of this connection are alive or a transaction is open. The connection is
    /// reopened on the re-keyed file: the busy time-out is kept, while functions, hooks,
    /// collations and the authorizer must be registered again.
    void ReKey(const std::string& newKey);
    /// SQLite's library version text.
    static std::string GetVersion();

    // -- user callbacks -----------------------------------------------------------------

    /// Registers a scalar SQL function (argument count -1: any) for UTF-8 texts; the object
    /// must outlive the connection's use of it. True when SQLite accepted it.
    bool CreateFunction(const std::string& name, int argCount, wxSQLite3ScalarFunction& function);
    /// The same for an aggregate function.
    bool CreateFunction(const std::string& name, int argCount,
                        wxSQLite3AggregateFunction& function);
    /// Installs the connection's authorizer; true when SQLite accepted it.
    bool SetAuthorizer(wxSQLite3Authorizer& authorizer);
    /// Installs (null: removes) the commit hook.
    void SetCommitHook(wxSQLite3Hook* commitHook);
    /// Installs (null: removes) the rollback hook.
    void SetRollbackHook(wxSQLite3Hook* rollbackHook);
    /// Installs (null: removes) the update hook.
    void SetUpdateHook(wxSQLite3Hook* updateHook);
    /// Registers (null: removes) a collation for UTF-8 texts; SQLite's answer is not reported.
    void SetCollation(const std::string& name, wxSQLite3Collation* collation);
    /// Makes SQLite call `SetNeededCollation` for every collation a statement lacks.
    void SetCollationNeededCallback();
    /// Called with the name of a missing collation; does nothing here.
    virtual void SetNeededCollation(const std::string& collationName);

    // -- connection extras ----------------------------------------------------------------

    /// SQLite's metadata of a column (an empty database name searches every database);
    /// outputs may be null.
    void GetMetaData(const std::string& databaseName, const std::string& tableName,
                     const std::string& columnName, std::string* dataType = nullptr,
                     std::string* collation = nullptr, bool* notNull = nullptr,
                     bool* primaryKey = nullptr, bool* autoIncrement = nullptr);
    /// Loads a SQLite extension library into the connection.
    void LoadExtension(const std::string& fileName,
                       const std::string& entryPoint = "sqlite3_extension_init");
    /// Allows or forbids loading extensions.
    void EnableLoadExtension(bool enable);
    /// SQLite's current limit of the category; -1 for a type outside 0 to 9.
    int GetLimit(wxSQLite3LimitType type);
    /// Sets the limit, returning the previous value; -1 for a type outside 0 to 9.
    int SetLimit(wxSQLite3LimitType type, int newValue);
    /// The category's name ("SQLITE_LIMIT_LENGTH", ...) or "Unknown".
    static std::string LimitTypeToString(wxSQLite3LimitType type);
    /// Starts the SQLite library.
    static void InitializeSQLite();
    /// Stops the SQLite library (no connection may be open).
    static void ShutdownSQLite();
    /// Switches SQLite's shared cache mode.
    static void SetSharedCache(bool enable);
    /// The shared cache mode last set successfully.
    static bool IsSharedCacheEnabled() { return ms_sharedCacheEnabled; }
    /// Capability flags: all true.
    static bool HasEncryptionSupport() { return ms_hasEncryptionSupport; }
    static bool HasMetaDataSupport() { return ms_hasMetaDataSupport; }
    static bool HasLoadExtSupport() { return ms_hasLoadExtSupport; }
    static bool HasIncrementalBlobSupport() { return ms_hasIncrementalBlobSupport; }

protected:
    /// The raw SQLite handle (null while closed).
    sqlite3* GetDatabaseHandle() { return _db; }

private:
    void CheckDatabase() const;
    sqlite3_stmt* Prepare(const char* sql);
    void ApplyBusyTimeout();

    sqlite3* _db;
    int _busyTimeoutMs;
    bool _isEncrypted;

    static bool ms_sharedCacheEnabled;
    static const bool ms_hasEncryptionSupport;
    static const bool ms_hasMetaDataSupport;
    static const bool ms_hasLoadExtSupport;
    static const bool ms_hasIncrementalBlobSupport;
};
