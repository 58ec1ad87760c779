#pragma once
// SavepointGuard: one scoped savepoint around a write of several statements.

#include <string>

class wxSQLite3Database;

namespace Orvane {
namespace Misc {

/// Opens a savepoint on construction. `release` makes the work since then part of the
/// enclosing transaction (or commits it when there is none). Destroyed without `release`
/// (an exception, an early return) it rolls the work back and releases the savepoint, so no
/// transaction stays open. Guards nest: an inner guard's release is undone by an outer
/// guard's rollback. Used under the database lock, on one thread.
class SavepointGuard {
public:
    /// "SAVEPOINT <name>"; the wrapper's exception reaches the caller, nothing then opened.
    explicit SavepointGuard(wxSQLite3Database& db);
    /// Rolls back and releases when not released; lets no error escape.
    ~SavepointGuard();
    SavepointGuard(const SavepointGuard&) = delete;
    SavepointGuard& operator=(const SavepointGuard&) = delete;

    /// "RELEASE <name>": keeps the work. On failure the wrapper's exception reaches the
    /// caller and the destructor still rolls back.
    void release();
    /// Rolls the work back and releases the savepoint at once; nothing when already done.
    void rollback();

private:
    wxSQLite3Database& _db;
    std::string _name;
    bool _done;
};

}  // namespace Misc
}  // namespace Orvane
