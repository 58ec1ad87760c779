#pragma once
// The C functions through which SQLite calls the wrapper's user objects. No exception of a
// user object passes through SQLite: each is caught here and turned into SQLite's error.

#include <sqlite3.h>

class wxSQLite3Callbacks {
public:
    static void ExecScalarFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv);
    static void ExecAggregateStep(sqlite3_context* ctx, int argc, sqlite3_value** argv);
    static void ExecAggregateFinalize(sqlite3_context* ctx);
    static int ExecAuthorizer(void* authorizer, int type, const char* arg1, const char* arg2,
                              const char* arg3, const char* arg4);
    static int ExecCommitHook(void* hook);
    static void ExecRollbackHook(void* hook);
    static void ExecUpdateHook(void* hook, int type, const char* database, const char* table,
                               sqlite3_int64 rowid);
    static int ExecComparison(void* collation, int len1, const void* text1, int len2,
                              const void* text2);
    static void ExecCollationNeeded(void* db, sqlite3* handle, int textRep, const char* name);
};
