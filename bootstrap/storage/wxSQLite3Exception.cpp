/*
 * Pairs an SQLite error code with a message that starts with the code's name. ErrorCodeAsString
 * looks primary codes up by position, takes the others it knows from a switch and names the rest
 * "UNKNOWN_ERROR".
 */
#include "orvane/storage/wxSQLite3Exception.h"

// Code 5 with the text "database is locked" becomes "SQLITE_BUSY[]: database is locked".
wxSQLite3Exception::wxSQLite3Exception(int errorCode, const std::string& errorMsg)
    : _errorCode(errorCode), _errorMessage(ErrorCodeAsString(errorCode) + "[]: " + errorMsg)
{
}

wxSQLite3Exception::~wxSQLite3Exception() = default;

const std::string wxSQLite3Exception::ErrorCodeAsString(int errorCode)
{
    static const char* const primary[] = {
        "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
        "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
        "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
        "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
        "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
        "SQLITE_FORMAT",   "SQLITE_RANGE",     "SQLITE_NOTADB"};
    // The array holds 27 names in code order, so 26, the last valid index, gives "SQLITE_NOTADB".
    if (errorCode >= 0 && errorCode <= 26) return primary[errorCode];
    switch (errorCode) {
    case 100:
        return "SQLITE_ROW";
    case 101:
        return "SQLITE_DONE";
    // An extended code is the primary one plus 256 times a detail number: 266 is 10 + 1 * 256 and
    // 3850 is 10 + 15 * 256, both I/O errors.
    case 266:
        return "SQLITE_IOERR_READ";
    case 522:
        return "SQLITE_IOERR_SHORT_READ";
    case 778:
        return "SQLITE_IOERR_WRITE";
    case 1034:
        return "SQLITE_IOERR_FSYNC";
    case 1290:
        return "SQLITE_IOERR_DIR_FSYNC";
    case 1546:
        return "SQLITE_IOERR_TRUNCATE";
    case 1802:
        return "SQLITE_IOERR_FSTAT";
    case 2058:
        return "SQLITE_IOERR_UNLOCK";
    case 2314:
        return "SQLITE_IOERR_RDLOCK";
    case 2570:
        return "SQLITE_IOERR_DELETE";
    case 2826:
        return "SQLITE_IOERR_BLOCKED";
    case 3082:
        return "SQLITE_IOERR_NOMEM";
    case 3338:
        return "SQLITE_IOERR_ACCESS";
    case 3594:
        return "SQLITE_IOERR_CHECKRESERVEDLOCK";
    case 3850:
        return "SQLITE_IOERR_LOCK";
    case WXSQLITE_ERROR:
        return "WXSQLITE_ERROR";
    default:
        return "UNKNOWN_ERROR";
    }
}
