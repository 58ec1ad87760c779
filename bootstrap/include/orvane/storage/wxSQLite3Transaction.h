#pragma once
// A transaction that rolls back unless committed.

#include "orvane/storage/wxSQLite3Types.h"

class wxSQLite3Database;

/// Begins a transaction on construction and rolls it back at destruction unless it was
/// committed or rolled back before.
class wxSQLite3Transaction {
public:
    /// Begins a transaction of the kind on `db` (must not be null); if that fails, the guard
    /// is inactive and nothing is reported.
    explicit wxSQLite3Transaction(wxSQLite3Database* db, wxSQLite3TransactionType transactionType =
                                                             WXSQLITE_TRANSACTION_DEFAULT);
    /// Rolls back when still active; lets no error escape.
    virtual ~wxSQLite3Transaction();
    wxSQLite3Transaction(const wxSQLite3Transaction&) = delete;
    wxSQLite3Transaction& operator=(const wxSQLite3Transaction&) = delete;

    /// Commits; if the commit fails, rolls back instead (and throws that failure). The guard
    /// is inactive afterwards.
    void Commit();
    /// Rolls back, trying a second time if the first fails. The guard is inactive afterwards.
    void Rollback();
    /// The guard still holds its connection.
    bool IsActive() const { return _database != nullptr; }

private:
    wxSQLite3Database* _database;
};
