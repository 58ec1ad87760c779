#pragma once
// The sync databases' prepared statements, kept by SQL text and reused with new bindings.

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"

#include <map>
#include <memory>
#include <string>

namespace Orvane {
namespace Sync {

/// The statements prepared on one connection. A statement is reset and its bindings cleared
/// as soon as its use ends, so an idle one holds no read transaction. Not thread-safe: the
/// owner's database lock serializes every call, and `clear` runs before the connection
/// closes or is replaced.
class SyncStatements {
public:
    /// One use of a statement; a text already in use gets a statement of its own.
    class Use {
    public:
        Use(Use&& other) noexcept : _entry(std::move(other._entry)), _own(std::move(other._own)) {}
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use();
        wxSQLite3Statement& statement() { return _own ? *_own : _entry->statement; }

    private:
        friend class SyncStatements;
        struct Entry {
            wxSQLite3Statement statement;
            bool inUse = false;
        };
        Use(std::shared_ptr<Entry> entry, std::unique_ptr<wxSQLite3Statement> own);

        std::shared_ptr<Entry> _entry;
        std::unique_ptr<wxSQLite3Statement> _own;
    };

    SyncStatements() = default;
    SyncStatements(const SyncStatements&) = delete;
    SyncStatements& operator=(const SyncStatements&) = delete;

    /// The statement for `sql` on `db`, prepared on first use; the wrapper's exception when
    /// it does not prepare.
    Use take(wxSQLite3Database& db, const char* sql);
    /// Finalizes every kept statement.
    void clear();

private:
    std::map<std::string, std::shared_ptr<Use::Entry>> _kept;
    const wxSQLite3Database* _db = nullptr;
};

}  // namespace Sync
}  // namespace Orvane
