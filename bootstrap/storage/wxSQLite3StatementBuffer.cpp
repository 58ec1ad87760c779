/*
 * Builds SQL text with sqlite3_vmprintf, whose %q and %Q escape quotes, and owns the result: the
 * pointer from Format holds until the next Format, Clear or destruction, and is null when memory
 * runs out.
 */
#include "orvane/storage/wxSQLite3StatementBuffer.h"

#include <sqlite3.h>

#include <cstdarg>

wxSQLite3StatementBuffer::wxSQLite3StatementBuffer() : _buffer(nullptr) {}

wxSQLite3StatementBuffer::~wxSQLite3StatementBuffer() { Clear(); }

void wxSQLite3StatementBuffer::Clear()
{
    if (_buffer) {
        sqlite3_free(_buffer);
        _buffer = nullptr;
    }
}

const char* wxSQLite3StatementBuffer::Format(const char* format, ...)
{
    Clear();
    va_list args;
    va_start(args, format);
    _buffer = sqlite3_vmprintf(format, args);
    va_end(args);
    return _buffer;
}
