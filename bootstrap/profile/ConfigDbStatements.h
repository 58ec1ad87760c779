#pragma once
// The profile database's prepared statements, kept per connection and reused by SQL text.

#include "orvane/storage/wxSQLite3Statement.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

class wxSQLite3Database;

namespace Orvane {
namespace Misc {

/// The statements prepared on one connection, kept by their exact SQL text so that running
/// the same text again skips SQLite's parse and plan. A statement is reset, and its bindings
/// cleared, as soon as its use ends, so an idle one holds no read transaction. The least
/// recently used one is finalized once more than `capacity` are kept.
///
/// Not thread-safe: the owner's lock serializes every call, and `clear` must run before the
/// connection closes or is replaced.
class ConfigDbStatements {
public:
    /// One use of a statement: `statement()` stays valid until the use ends. A text that is
    /// in use already (a row callback running the query it came from) gets a statement of
    /// its own, finalized when the use ends.
    class Use {
    public:
        Use(Use&& other) noexcept;
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        Use& operator=(Use&&) = delete;
        /// Resets the statement and clears its bindings (errors are not reported).
        ~Use();

        /// The prepared statement, bound as the caller left it.
        wxSQLite3Statement& statement();
        /// The text holds one statement, with nothing but blanks after it.
        bool single() const;

    private:
        friend class ConfigDbStatements;
        struct Entry;
        explicit Use(std::shared_ptr<Entry> entry);

        std::shared_ptr<Entry> _entry;
    };

    /// No statements; at most `capacity` (at least 1) are kept.
    explicit ConfigDbStatements(std::size_t capacity = 64);
    /// Finalizes every kept statement.
    ~ConfigDbStatements();
    ConfigDbStatements(const ConfigDbStatements&) = delete;
    ConfigDbStatements& operator=(const ConfigDbStatements&) = delete;

    /// The statement for `sql` on `db`, prepared on first use (only the text's first
    /// statement, as `PrepareStatement` does). A failing prepare throws the wrapper's
    /// exception and keeps nothing.
    Use take(wxSQLite3Database& db, const char* sql);
    /// Runs the update (a statement that returns no rows) as
    /// `wxSQLite3Database::ExecuteUpdate` does and returns the rows changed; a text of
    /// several statements runs through the connection's own `ExecuteUpdate`.
    int update(wxSQLite3Database& db, const char* sql);
    /// Finalizes every kept statement; one in use is finalized when its use ends.
    void clear();
    /// The number of statements kept.
    std::size_t size() const;

private:
    typedef std::list<std::shared_ptr<Use::Entry>> Order;

    /// A new entry for `sql`, prepared on `db`; throws the wrapper's exception.
    static std::shared_ptr<Use::Entry> prepare(wxSQLite3Database& db, const char* sql);

    std::size_t _capacity;
    Order _order;  ///< most recently used first
    std::unordered_map<std::string, Order::iterator> _byText;
};

}  // namespace Misc
}  // namespace Orvane
