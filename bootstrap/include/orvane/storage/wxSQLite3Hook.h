#pragma once
// Commit, rollback and update hooks of a connection.

#include <string>

/// Subclassed and installed with `wxSQLite3Database::SetCommitHook`, `SetRollbackHook` and
/// `SetUpdateHook`; the base does nothing.
class wxSQLite3Hook {
public:
    /// SQLite's operation code of a row change.
    enum wxUpdateType {
        SQLITE_UPDATE_DELETE = 9,
        SQLITE_UPDATE_INSERT = 18,
        SQLITE_UPDATE_UPDATE = 23
    };

    virtual ~wxSQLite3Hook() = default;
    /// Called before a commit; true turns the commit into a rollback. The base returns false.
    virtual bool CommitCallback() { return false; }
    /// Called at a rollback.
    virtual void RollbackCallback() {}
    /// Called for every row inserted, updated or deleted.
    virtual void UpdateCallback(wxUpdateType type, const std::string& database,
                                const std::string& table, long long rowid)
    {
        (void)type;
        (void)database;
        (void)table;
        (void)rowid;
    }
};
