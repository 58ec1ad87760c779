#include "ConfigDbStatements.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"

#include <algorithm>
#include <cctype>

namespace Orvane {
namespace Misc {

struct ConfigDbStatements::Use::Entry {
    std::string sql;
    wxSQLite3Statement statement;           ///< empty for a text without a statement
    const wxSQLite3Database* db = nullptr;  ///< the connection it was prepared on
    bool single = false;                    ///< nothing but blanks after its one statement
    bool inUse = false;
};

namespace {

bool blank(const char* text)
{
    while (text && *text) {
        if (!std::isspace(static_cast<unsigned char>(*text))) return false;
        ++text;
    }
    return true;
}

}  // namespace

std::shared_ptr<ConfigDbStatements::Use::Entry> ConfigDbStatements::prepare(wxSQLite3Database& db,
                                                                            const char* sql)
{
    auto entry = std::make_shared<Use::Entry>();
    entry->sql = sql;
    entry->statement = db.PrepareStatement(sql);
    entry->db = &db;
    // A statement keeps the text of its own statement only: what follows is the tail.
    entry->single = !blank(sql) && blank(sql + entry->statement.GetSQL().size());
    return entry;
}

ConfigDbStatements::Use::Use(std::shared_ptr<Entry> entry) : _entry(std::move(entry))
{
    _entry->inUse = true;
}

ConfigDbStatements::Use::Use(Use&& other) noexcept : _entry(std::move(other._entry)) {}

ConfigDbStatements::Use::~Use()
{
    if (!_entry) return;
    try {
        _entry->statement.Reset();
    } catch (const wxSQLite3Exception&) {
        // The failed step has reported its error already.
    }
    try {
        _entry->statement.ClearBindings();
    } catch (const wxSQLite3Exception&) {
    }
    _entry->inUse = false;
}

wxSQLite3Statement& ConfigDbStatements::Use::statement() { return _entry->statement; }

bool ConfigDbStatements::Use::single() const { return _entry->single; }

ConfigDbStatements::ConfigDbStatements(std::size_t capacity)
    : _capacity(std::max<std::size_t>(capacity, 1))
{
}

ConfigDbStatements::~ConfigDbStatements() { clear(); }

ConfigDbStatements::Use ConfigDbStatements::take(wxSQLite3Database& db, const char* sql)
{
    if (!sql) sql = "";
    // Statements of another connection are stale (the owner clears them before it closes
    // or replaces one; this only guards against a path that did not).
    if (!_order.empty() && _order.front()->db != &db) clear();
    const auto found = _byText.find(sql);
    if (found != _byText.end()) {
        const std::shared_ptr<Use::Entry> entry = *found->second;
        if (entry->inUse) return Use(prepare(db, sql));
        _order.splice(_order.begin(), _order, found->second);
        return Use(entry);
    }
    std::shared_ptr<Use::Entry> entry = prepare(db, sql);
    if (blank(sql)) return Use(entry);  // no statement to keep
    _order.push_front(entry);
    _byText[entry->sql] = _order.begin();
    while (_order.size() > _capacity) {
        // One still in use stays alive with its use and is finalized when that ends.
        _byText.erase(_order.back()->sql);
        _order.pop_back();
    }
    return Use(entry);
}

int ConfigDbStatements::update(wxSQLite3Database& db, const char* sql)
{
    Use use = take(db, sql);
    if (!use.single()) return db.ExecuteUpdate(sql);
    return use.statement().ExecuteUpdate();
}

void ConfigDbStatements::clear()
{
    _byText.clear();
    _order.clear();
}

std::size_t ConfigDbStatements::size() const { return _order.size(); }

}  // namespace Misc
}  // namespace Orvane
