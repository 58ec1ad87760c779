#pragma once
// What a user SQL function receives: its arguments and the means to set its result.

#include <string>

struct sqlite3_context;
struct sqlite3_value;

/// SQLite's call context and argument values of one call of a user function or aggregate;
/// argument indexes start at 0. Made by the wrapper for each call.
class wxSQLite3FunctionContext {
public:
    /// A context over SQLite's call; `isAggregate` with the aggregate's step count.
    wxSQLite3FunctionContext(sqlite3_context* ctx, bool isAggregate, int argc = 0,
                             sqlite3_value** argv = nullptr, int count = 0);

    /// The number of arguments.
    int GetArgCount() const { return _argc; }
    /// SQLite's storage class of the argument (1 to 5); 5 for an index out of range.
    int GetArgType(int argIndex);
    /// The argument is NULL or the index is out of range.
    bool IsNull(int argIndex);
    /// SQLite's conversions; `nullValue` for NULL or an index out of range.
    int GetInt(int argIndex, int nullValue = 0);
    long long GetInt64(int argIndex, long long nullValue = 0);
    double GetDouble(int argIndex, double nullValue = 0.0);
    std::string GetString(int argIndex, const std::string& nullValue = std::string());

    /// Sets the function's result (texts and bytes are copied by SQLite).
    void SetResult(int value);
    void SetResult(long value);
    void SetResult(long long value);
    void SetResult(double value);
    void SetResult(const std::string& value);
    void SetResult(const unsigned char* value, int len);
    void SetResultNull();
    void SetResultZeroBlob(int blobSize);
    /// The argument itself as result; NULL for an index out of range.
    void SetResultArg(int argIndex);
    /// Makes the call fail with this message.
    void SetResultError(const std::string& errmsg);

    /// For an aggregate, its step count; else 0.
    int GetAggregateCount() const;
    /// For an aggregate, SQLite's per-group memory of `len` bytes (zeroed at its first
    /// request in a group); else null.
    void* GetAggregateStruct(int len);

private:
    sqlite3_value* Arg(int argIndex) const;

    sqlite3_context* _ctx;
    bool _isAggregate;
    int _count;
    int _argc;
    sqlite3_value** _argv;
};
