#pragma once
// Base of every database class that opens its file on request.

#include "orvane/storage/SQLLogCallback.h"

#include <memory>
#include <mutex>
#include <string>

class wxSQLite3Database;

namespace Orvane {
namespace Misc {

/// Owns one connection, a recursive lock that serializes every use of it, and the update
/// logging hook. Subclasses create their schema in `initDB`, take `_mutex` for each
/// operation, answer their empty value without a connection, and catch `wxSQLite3Exception`
/// around their SQL.
class SqliteDB {
public:
    /// No connection.
    SqliteDB();
    /// Releases the connection; it closes when its last holder lets go.
    virtual ~SqliteDB();
    SqliteDB(const SqliteDB&) = delete;
    SqliteDB& operator=(const SqliteDB&) = delete;

    /// Closes any connection held, opens the file with the key (empty: no encryption) on a
    /// new connection and returns `initDB`'s answer. Exceptions of the wrapper reach the
    /// caller (the new, closed connection then stays held).
    bool openDB(const std::string& path, const std::string& key);
    /// Closes and releases the connection, if any.
    void closeDB();
    /// Re-encrypts the open database under the new key (empty: decrypt); false without a
    /// connection or on failure (logged to "UserManager"), the file then under its old key.
    bool reKey(const std::string& newKey);

    /// Creates or checks the subclass's schema; true when it is at the expected version.
    virtual bool initDB() = 0;

protected:
    /// Called with the lock held before the connection is closed, replaced or re-keyed; a
    /// subclass that keeps prepared statements finalizes them here. Does nothing here.
    virtual void releaseStatements();

    std::shared_ptr<wxSQLite3Database> _db;  ///< the connection; empty while closed
    SQLLogCallback _sqlLogCallback;          ///< the update-logging hook
    std::recursive_mutex _mutex;             ///< serializes every use of the connection
};

}  // namespace Misc
}  // namespace Orvane
