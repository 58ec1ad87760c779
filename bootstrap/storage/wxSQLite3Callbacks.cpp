/*
 * Bridges SQLite's C callbacks to C++ objects. SQLite hands back the pointer given at
 * registration, as user data or as the first argument; each callback casts it to its object,
 * converts the arguments and forwards the call. Failures in scalar and aggregate functions become
 * the SQL function's error, while the hooks, authorizer and collations log theirs and return a
 * fallback value where SQLite expects one.
 */
#include "storage/wxSQLite3Callbacks.h"

#include "orvane/storage/wxSQLite3AggregateFunction.h"
#include "orvane/storage/wxSQLite3Authorizer.h"
#include "orvane/storage/wxSQLite3Collation.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3FunctionContext.h"
#include "orvane/storage/wxSQLite3Hook.h"
#include "orvane/storage/wxSQLite3ScalarFunction.h"

#include <Poco/Logger.h>

#include <exception>
#include <string>

namespace {

// SQLite passes null for authorizer arguments that do not apply, and building a std::string from
// null is undefined.
std::string text(const char* value) { return value ? std::string(value) : std::string(); }

// What an escaping exception says, for SQLite's error or the log.
std::string describe()
{
    // The bare throw raises the exception being handled again so that its type can be told apart
    // here. describe must therefore be called from inside a catch block: with no current
    // exception, throw ends in std::terminate.
    try {
        throw;
    } catch (const wxSQLite3Exception& e) {
        return e.GetMessage();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void logEscaped(const char* where, const std::string& what)
{
    Poco::Logger::get("wxSQLite3").error(std::string(where) + ": " + what);
}

}  // namespace

void wxSQLite3Callbacks::ExecScalarFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    wxSQLite3FunctionContext context(ctx, false, argc, argv);
    try {
        static_cast<wxSQLite3ScalarFunction*>(sqlite3_user_data(ctx))->Evaluate(context);
    } catch (...) {
        context.SetResultError(describe());
    }
}

void wxSQLite3Callbacks::ExecAggregateStep(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    auto* function = static_cast<wxSQLite3AggregateFunction*>(sqlite3_user_data(ctx));
    function->m_count++;
    wxSQLite3FunctionContext context(ctx, true, argc, argv, function->m_count);
    try {
        function->Accumulate(context);
    } catch (...) {
        context.SetResultError(describe());
    }
}

void wxSQLite3Callbacks::ExecAggregateFinalize(sqlite3_context* ctx)
{
    auto* function = static_cast<wxSQLite3AggregateFunction*>(sqlite3_user_data(ctx));
    // No arguments exist at this stage, so argc 0 and a null argv make the context treat each
    // index as absent.
    wxSQLite3FunctionContext context(ctx, true, 0, nullptr, function->m_count);
    try {
        function->Conclude(context);
    } catch (...) {
        context.SetResultError(describe());
    }
}

int wxSQLite3Callbacks::ExecAuthorizer(void* authorizer, int type, const char* arg1,
                                       const char* arg2, const char* arg3, const char* arg4)
{
    // Actions newer than the authorizer's codes (SQLite's savepoints, 32, and recursive
    // queries, 33) have no value of its enumeration to be handed as: they are allowed.
    if (type < wxSQLite3Authorizer::AUTH_COPY || type > wxSQLite3Authorizer::AUTH_FUNCTION)
        return SQLITE_OK;
    try {
        return static_cast<wxSQLite3Authorizer*>(authorizer)
            ->Decide(static_cast<wxSQLite3Authorizer::wxAuthorizationCode>(type), text(arg1),
                     text(arg2), text(arg3), text(arg4));
    } catch (...) {
        logEscaped("wxSQLite3Authorizer::Decide", describe());
        // An authorizer that fails denies the action, which makes compiling the statement fail.
        return SQLITE_DENY;
    }
}

int wxSQLite3Callbacks::ExecCommitHook(void* hook)
{
    try {
        // A nonzero return makes SQLite turn the commit into a rollback.
        return static_cast<wxSQLite3Hook*>(hook)->CommitCallback() ? 1 : 0;
    } catch (...) {
        // A hook that fails cannot vouch for the commit.
        logEscaped("wxSQLite3Hook::CommitCallback", describe());
        return 1;
    }
}

void wxSQLite3Callbacks::ExecRollbackHook(void* hook)
{
    try {
        static_cast<wxSQLite3Hook*>(hook)->RollbackCallback();
    } catch (...) {
        logEscaped("wxSQLite3Hook::RollbackCallback", describe());
    }
}

void wxSQLite3Callbacks::ExecUpdateHook(void* hook, int type, const char* database,
                                        const char* table, sqlite3_int64 rowid)
{
    try {
        // SQLite passes 9 for delete, 18 for insert and 23 for update; the cast needs the
        // enumeration to use the same numbers.
        static_cast<wxSQLite3Hook*>(hook)->UpdateCallback(
            static_cast<wxSQLite3Hook::wxUpdateType>(type), text(database), text(table), rowid);
    } catch (...) {
        logEscaped("wxSQLite3Hook::UpdateCallback", describe());
    }
}

int wxSQLite3Callbacks::ExecComparison(void* collation, int len1, const void* text1, int len2,
                                       const void* text2)
{
    // The lengths are in bytes and the texts need not end in a null, so the strings are built from
    // pointer and length.
    try {
        return static_cast<wxSQLite3Collation*>(collation)->Compare(
            std::string(static_cast<const char*>(text1), len1),
            std::string(static_cast<const char*>(text2), len2));
    } catch (...) {
        logEscaped("wxSQLite3Collation::Compare", describe());
        // SQLite gives a comparison no way to report an error, so a failed one counts as equal.
        return 0;
    }
}

void wxSQLite3Callbacks::ExecCollationNeeded(void* db, sqlite3*, int, const char* name)
{
    try {
        static_cast<wxSQLite3Database*>(db)->SetNeededCollation(text(name));
    } catch (...) {
        logEscaped("wxSQLite3Database::SetNeededCollation", describe());
    }
}
