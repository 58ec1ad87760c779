/*
 * Lends out prepared statements by SQL text: `take` finds or prepares the entry, the returned
 * `Use` marks it busy, and the end of that `Use` resets it for the next taker.
 */
#include "SyncStatements.h"

#include "orvane/storage/wxSQLite3Exception.h"

namespace Orvane {
namespace Sync {

SyncStatements::Use::Use(std::shared_ptr<Entry> entry, std::unique_ptr<wxSQLite3Statement> own)
    : _entry(std::move(entry)), _own(std::move(own))
{
    if (!_own) _entry->inUse = true;
}

SyncStatements::Use::~Use()
{
    // A moved-from `Use` holds neither pointer and must leave `inUse` alone: the flag now belongs
    // to the `Use` that took over the entry.
    wxSQLite3Statement* statement = _own ? _own.get() : (_entry ? &_entry->statement : nullptr);
    if (!statement) return;
    try {
        statement->Reset();
        statement->ClearBindings();
    } catch (const wxSQLite3Exception&) {
        // The failed step has reported its error already.
    }
    if (!_own) _entry->inUse = false;
}

SyncStatements::Use SyncStatements::take(wxSQLite3Database& db, const char* sql)
{
    if (_db != &db) {
        clear();
        _db = &db;
    }
    std::shared_ptr<Use::Entry>& entry = _kept[sql];
    if (!entry) {
        auto made = std::make_shared<Use::Entry>();
        made->statement = db.PrepareStatement(sql);
        entry = made;
    } else if (entry->inUse) {
        // Sharing the busy statement would rebind and reset it under the outer use, so a nested
        // one gets its own.
        return Use(entry, std::unique_ptr<wxSQLite3Statement>(
                              new wxSQLite3Statement(db.PrepareStatement(sql))));
    }
    return Use(entry, nullptr);
}

void SyncStatements::clear()
{
    _kept.clear();
    _db = nullptr;
}

}  // namespace Sync
}  // namespace Orvane
