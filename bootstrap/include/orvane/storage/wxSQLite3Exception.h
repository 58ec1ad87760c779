#pragma once
// The one exception of the database wrapper.

#include <string>

/// Code 1000: an error of the wrapper itself rather than of SQLite.
#define WXSQLITE_ERROR 1000

/// SQLite's (extended) result code, or 1000, with a message built once as
/// "<name of the code>[]: <text>", e.g. "WXSQLITE_ERROR[]: No Database opened".
class wxSQLite3Exception {
public:
    /// Builds the message from the code's name and the text.
    wxSQLite3Exception(int errorCode, const std::string& errorMsg);
    virtual ~wxSQLite3Exception();

    /// SQLite's primary result code: the low 8 bits of the code.
    int GetErrorCode() const { return _errorCode & 0xff; }
    /// The whole code as given.
    int GetExtendedErrorCode() const { return _errorCode; }
    /// The composed message.
    const std::string GetMessage() const { return _errorMessage; }

    /// SQLite's name of a primary code (0 to 26, 100, 101) or of an extended I/O code,
    /// "WXSQLITE_ERROR" for 1000 and "UNKNOWN_ERROR" for anything else.
    static const std::string ErrorCodeAsString(int errorCode);

private:
    int _errorCode;
    std::string _errorMessage;
};
