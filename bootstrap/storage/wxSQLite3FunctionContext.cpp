/*
 * Lets a user function read its SQL arguments and set its result through one sqlite3_context. The
 * getters go through Arg, so a bad index is treated like SQL NULL, and the setters pass straight
 * to SQLite, where a later result replaces an earlier one. The object is of use just while
 * SQLite's callback runs, since the context and arguments belong to SQLite.
 */
#include "orvane/storage/wxSQLite3FunctionContext.h"

#include <sqlite3.h>

wxSQLite3FunctionContext::wxSQLite3FunctionContext(sqlite3_context* ctx, bool isAggregate, int argc,
                                                   sqlite3_value** argv, int count)
    : _ctx(ctx), _isAggregate(isAggregate), _count(count), _argc(argc), _argv(argv)
{
}

sqlite3_value* wxSQLite3FunctionContext::Arg(int argIndex) const
{
    // In an aggregate's finalizer argc is 0, so each index ends here.
    if (argIndex < 0 || argIndex >= _argc || !_argv) return nullptr;
    return _argv[argIndex];
}

int wxSQLite3FunctionContext::GetArgType(int argIndex)
{
    sqlite3_value* value = Arg(argIndex);
    return value ? sqlite3_value_type(value) : SQLITE_NULL;
}

bool wxSQLite3FunctionContext::IsNull(int argIndex) { return GetArgType(argIndex) == SQLITE_NULL; }

int wxSQLite3FunctionContext::GetInt(int argIndex, int nullValue)
{
    return IsNull(argIndex) ? nullValue : sqlite3_value_int(Arg(argIndex));
}

long long wxSQLite3FunctionContext::GetInt64(int argIndex, long long nullValue)
{
    return IsNull(argIndex) ? nullValue : sqlite3_value_int64(Arg(argIndex));
}

double wxSQLite3FunctionContext::GetDouble(int argIndex, double nullValue)
{
    return IsNull(argIndex) ? nullValue : sqlite3_value_double(Arg(argIndex));
}

std::string wxSQLite3FunctionContext::GetString(int argIndex, const std::string& nullValue)
{
    if (IsNull(argIndex)) return nullValue;
    sqlite3_value* value = Arg(argIndex);
    const unsigned char* text = sqlite3_value_text(value);
    // sqlite3_value_text can return null when the conversion runs out of memory.
    if (!text) return nullValue;
    // The byte count must be asked for after the text, because fetching the text can convert the
    // value and change its length.
    return std::string(reinterpret_cast<const char*>(text), sqlite3_value_bytes(value));
}

void wxSQLite3FunctionContext::SetResult(int value) { sqlite3_result_int(_ctx, value); }

void wxSQLite3FunctionContext::SetResult(long value) { sqlite3_result_int64(_ctx, value); }

void wxSQLite3FunctionContext::SetResult(long long value) { sqlite3_result_int64(_ctx, value); }

void wxSQLite3FunctionContext::SetResult(double value) { sqlite3_result_double(_ctx, value); }

void wxSQLite3FunctionContext::SetResult(const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the caller's string
    // may go away.
    sqlite3_result_text(_ctx, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void wxSQLite3FunctionContext::SetResult(const unsigned char* value, int len)
{
    sqlite3_result_blob(_ctx, value, len, SQLITE_TRANSIENT);
}

void wxSQLite3FunctionContext::SetResultNull() { sqlite3_result_null(_ctx); }

void wxSQLite3FunctionContext::SetResultZeroBlob(int blobSize)
{
    sqlite3_result_zeroblob(_ctx, blobSize);
}

void wxSQLite3FunctionContext::SetResultArg(int argIndex)
{
    sqlite3_value* value = Arg(argIndex);
    if (value)
        sqlite3_result_value(_ctx, value);
    else
        sqlite3_result_null(_ctx);
}

void wxSQLite3FunctionContext::SetResultError(const std::string& errmsg)
{
    sqlite3_result_error(_ctx, errmsg.data(), static_cast<int>(errmsg.size()));
}

int wxSQLite3FunctionContext::GetAggregateCount() const { return _isAggregate ? _count : 0; }

void* wxSQLite3FunctionContext::GetAggregateStruct(int len)
{
    // SQLite gives each group one zero-filled block at the first call, returns the same block
    // later and frees it after the finalizer. Outside an aggregate the answer is null.
    return _isAggregate ? sqlite3_aggregate_context(_ctx, len) : nullptr;
}
