// The connection's user callbacks and seldom used operations.

#include "orvane/storage/wxSQLite3Database.h"

#include "orvane/storage/wxSQLite3Exception.h"
#include "storage/wxSQLite3Callbacks.h"

#include <sqlite3.h>

bool wxSQLite3Database::ms_sharedCacheEnabled = false;
const bool wxSQLite3Database::ms_hasEncryptionSupport = true;
const bool wxSQLite3Database::ms_hasMetaDataSupport = true;
const bool wxSQLite3Database::ms_hasLoadExtSupport = true;
const bool wxSQLite3Database::ms_hasIncrementalBlobSupport = true;

// Registers the address of function as SQLite's user data, which ExecScalarFunction casts back.
// SQLite keeps just the pointer, so the object must outlive the registration. An argCount of -1
// accepts any number of arguments, and failure is reported as false, not thrown.
bool wxSQLite3Database::CreateFunction(const std::string& name, int argCount,
                                       wxSQLite3ScalarFunction& function)
{
    CheckDatabase();
    int rc = sqlite3_create_function(_db, name.c_str(), argCount, SQLITE_UTF8, &function,
                                     wxSQLite3Callbacks::ExecScalarFunction, nullptr, nullptr);
    return rc == SQLITE_OK;
}

// SQLite calls the step for each row of a group and the finalizer once for the group's result.
// Both get the same object, which must outlive the registration too.
bool wxSQLite3Database::CreateFunction(const std::string& name, int argCount,
                                       wxSQLite3AggregateFunction& function)
{
    CheckDatabase();
    int rc = sqlite3_create_function(_db, name.c_str(), argCount, SQLITE_UTF8, &function, nullptr,
                                     wxSQLite3Callbacks::ExecAggregateStep,
                                     wxSQLite3Callbacks::ExecAggregateFinalize);
    return rc == SQLITE_OK;
}

bool wxSQLite3Database::SetAuthorizer(wxSQLite3Authorizer& authorizer)
{
    CheckDatabase();
    return sqlite3_set_authorizer(_db, wxSQLite3Callbacks::ExecAuthorizer, &authorizer) ==
           SQLITE_OK;
}

// SQLite holds one commit hook per connection, so a new hook replaces the earlier one rather than
// joining it, and null removes it.
void wxSQLite3Database::SetCommitHook(wxSQLite3Hook* commitHook)
{
    CheckDatabase();
    if (commitHook)
        sqlite3_commit_hook(_db, wxSQLite3Callbacks::ExecCommitHook, commitHook);
    else
        sqlite3_commit_hook(_db, nullptr, nullptr);
}

void wxSQLite3Database::SetRollbackHook(wxSQLite3Hook* rollbackHook)
{
    CheckDatabase();
    if (rollbackHook)
        sqlite3_rollback_hook(_db, wxSQLite3Callbacks::ExecRollbackHook, rollbackHook);
    else
        sqlite3_rollback_hook(_db, nullptr, nullptr);
}

// The hook runs in the middle of a change, so it must not run SQL on this connection. SQLite does
// not call it for WITHOUT ROWID tables.
void wxSQLite3Database::SetUpdateHook(wxSQLite3Hook* updateHook)
{
    CheckDatabase();
    if (updateHook)
        sqlite3_update_hook(_db, wxSQLite3Callbacks::ExecUpdateHook, updateHook);
    else
        sqlite3_update_hook(_db, nullptr, nullptr);
}

void wxSQLite3Database::SetCollation(const std::string& name, wxSQLite3Collation* collation)
{
    CheckDatabase();
    // SQLITE_UTF8 makes SQLite hand both texts over as UTF-8, which ExecComparison copies byte for
    // byte into strings. A null collation removes the one registered under the name.
    if (collation)
        sqlite3_create_collation(_db, name.c_str(), SQLITE_UTF8, collation,
                                 wxSQLite3Callbacks::ExecComparison);
    else
        sqlite3_create_collation(_db, name.c_str(), SQLITE_UTF8, nullptr, nullptr);
}

void wxSQLite3Database::SetCollationNeededCallback()
{
    CheckDatabase();
    // SQLite keeps this object's address and calls SetNeededCollation through it, so the object
    // must stay in place while the connection is open.
    int rc = sqlite3_collation_needed(_db, this, wxSQLite3Callbacks::ExecCollationNeeded);
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
}

// This body registers nothing, so a statement that needs an unknown collation still fails to
// compile.
void wxSQLite3Database::SetNeededCollation(const std::string&) {}

void wxSQLite3Database::GetMetaData(const std::string& databaseName, const std::string& tableName,
                                    const std::string& columnName, std::string* dataType,
                                    std::string* collation, bool* notNull, bool* primaryKey,
                                    bool* autoIncrement)
{
    CheckDatabase();
    const char* type = nullptr;
    const char* sequence = nullptr;
    int isNotNull = 0;
    int isPrimaryKey = 0;
    int isAutoIncrement = 0;
    // An empty databaseName becomes null, which makes SQLite look for the table in each attached
    // database.
    int rc = sqlite3_table_column_metadata(
        _db, databaseName.empty() ? nullptr : databaseName.c_str(), tableName.c_str(),
        columnName.c_str(), &type, &sequence, &isNotNull, &isPrimaryKey, &isAutoIncrement);
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
    // Each output is optional. The strings are copied because SQLite's pointers may not last
    // beyond the next SQLite call.
    if (dataType) *dataType = type ? type : "";
    if (collation) *collation = sequence ? sequence : "";
    if (notNull) *notNull = isNotNull != 0;
    if (primaryKey) *primaryKey = isPrimaryKey != 0;
    if (autoIncrement) *autoIncrement = isAutoIncrement != 0;
}

void wxSQLite3Database::LoadExtension(const std::string& fileName, const std::string& entryPoint)
{
    CheckDatabase();
    char* error = nullptr;
    // SQLite refuses this by default, so EnableLoadExtension(true) has to come first on the same
    // connection.
    int rc = sqlite3_load_extension(_db, fileName.c_str(), entryPoint.c_str(), &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(_db);
        sqlite3_free(error);
        throw wxSQLite3Exception(rc, message);
    }
}

void wxSQLite3Database::EnableLoadExtension(bool enable)
{
    CheckDatabase();
    int rc = sqlite3_enable_load_extension(_db, enable ? 1 : 0);
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, sqlite3_errmsg(_db));
}

int wxSQLite3Database::GetLimit(wxSQLite3LimitType type)
{
    CheckDatabase();
    if (static_cast<int>(type) < 0 || static_cast<int>(type) > 9) return -1;
    // A new value of -1 leaves the limit as it is and returns the current one.
    return sqlite3_limit(_db, type, -1);
}

int wxSQLite3Database::SetLimit(wxSQLite3LimitType type, int newValue)
{
    CheckDatabase();
    if (static_cast<int>(type) < 0 || static_cast<int>(type) > 9) return -1;
    // Returns the limit from before the change. SQLite cuts a value above its compiled maximum
    // down to that maximum, and a negative one changes nothing.
    return sqlite3_limit(_db, type, newValue);
}

std::string wxSQLite3Database::LimitTypeToString(wxSQLite3LimitType type)
{
    // The index is SQLite's limit code, so the order matters: code 6 gives
    // "SQLITE_LIMIT_FUNCTION_ARG". GetLimit and SetLimit check the same range, 0 to 9, and must
    // change along with this table.
    static const char* const names[] = {"SQLITE_LIMIT_LENGTH",
                                        "SQLITE_LIMIT_SQL_LENGTH",
                                        "SQLITE_LIMIT_COLUMN",
                                        "SQLITE_LIMIT_EXPR_DEPTH",
                                        "SQLITE_LIMIT_COMPOUND_SELECT",
                                        "SQLITE_LIMIT_VDBE_OP",
                                        "SQLITE_LIMIT_FUNCTION_ARG",
                                        "SQLITE_LIMIT_ATTACHED",
                                        "SQLITE_LIMIT_LIKE_PATTERN_LENGTH",
                                        "SQLITE_LIMIT_VARIABLE_NUMBER"};
    int code = static_cast<int>(type);
    if (code < 0 || code > 9) return "Unknown";
    return names[code];
}

void wxSQLite3Database::InitializeSQLite()
{
    int rc = sqlite3_initialize();
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, "Initialization of SQLite failed");
}

void wxSQLite3Database::ShutdownSQLite()
{
    // SQLite requires connections to be closed before it is shut down.
    int rc = sqlite3_shutdown();
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, "Shutdown of SQLite failed");
}

void wxSQLite3Database::SetSharedCache(bool enable)
{
    // The setting affects connections opened afterwards, not those already open. The flag is
    // updated after the check, so it keeps the old mode when SQLite refuses.
    int rc = sqlite3_enable_shared_cache(enable ? 1 : 0);
    if (rc != SQLITE_OK) throw wxSQLite3Exception(rc, "Setting SQLite shared cache mode failed");
    ms_sharedCacheEnabled = enable;
}
