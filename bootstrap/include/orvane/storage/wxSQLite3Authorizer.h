#pragma once
// A user authorizer: allows, denies or ignores each action of a statement being prepared.

#include <string>

/// Subclassed and installed with `wxSQLite3Database::SetAuthorizer`.
class wxSQLite3Authorizer {
public:
    /// SQLite's authorizer action codes, in SQLite's numbering (0 to 31).
    enum wxAuthorizationCode {
        AUTH_COPY = 0,
        AUTH_CREATE_INDEX = 1,
        AUTH_CREATE_TABLE = 2,
        AUTH_CREATE_TEMP_INDEX = 3,
        AUTH_CREATE_TEMP_TABLE = 4,
        AUTH_CREATE_TEMP_TRIGGER = 5,
        AUTH_CREATE_TEMP_VIEW = 6,
        AUTH_CREATE_TRIGGER = 7,
        AUTH_CREATE_VIEW = 8,
        AUTH_DELETE = 9,
        AUTH_DROP_INDEX = 10,
        AUTH_DROP_TABLE = 11,
        AUTH_DROP_TEMP_INDEX = 12,
        AUTH_DROP_TEMP_TABLE = 13,
        AUTH_DROP_TEMP_TRIGGER = 14,
        AUTH_DROP_TEMP_VIEW = 15,
        AUTH_DROP_TRIGGER = 16,
        AUTH_DROP_VIEW = 17,
        AUTH_INSERT = 18,
        AUTH_PRAGMA = 19,
        AUTH_READ = 20,
        AUTH_SELECT = 21,
        AUTH_TRANSACTION = 22,
        AUTH_UPDATE = 23,
        AUTH_ATTACH = 24,
        AUTH_DETACH = 25,
        AUTH_ALTER_TABLE = 26,
        AUTH_REINDEX = 27,
        AUTH_ANALYZE = 28,
        AUTH_CREATE_VTABLE = 29,
        AUTH_DROP_VTABLE = 30,
        AUTH_FUNCTION = 31
    };
    /// SQLite's answer: allow, deny (the statement fails to prepare) or ignore.
    enum wxAuthorizationResult { AUTH_OK = 0, AUTH_DENY = 1, AUTH_IGNORE = 2 };

    virtual ~wxSQLite3Authorizer() = default;
    /// Decides on one action, given SQLite's four texts (null given as ""); the fourth is the
    /// database or trigger name. Actions SQLite added after these codes (savepoints,
    /// recursive queries) are allowed without asking.
    virtual wxAuthorizationResult Decide(wxAuthorizationCode type, const std::string& arg1,
                                         const std::string& arg2, const std::string& arg3,
                                         const std::string& arg4) = 0;
    /// SQLite's name of an action code ("SQLITE_COPY" ... "SQLITE_FUNCTION"), or "Unknown"
    /// for any other number.
    static std::string AuthorizationCodeToString(int type);
};
