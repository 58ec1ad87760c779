#pragma once
// Small enumerations of the database wrapper.

/// The kind of transaction that `wxSQLite3Database::Begin` starts.
enum wxSQLite3TransactionType {
    WXSQLITE_TRANSACTION_DEFAULT = 0,
    WXSQLITE_TRANSACTION_DEFERRED = 1,
    WXSQLITE_TRANSACTION_IMMEDIATE = 2,
    WXSQLITE_TRANSACTION_EXCLUSIVE = 3
};

/// SQLite's limit categories, in SQLite's numbering.
enum wxSQLite3LimitType {
    WXSQLITE_LIMIT_LENGTH = 0,
    WXSQLITE_LIMIT_SQL_LENGTH = 1,
    WXSQLITE_LIMIT_COLUMN = 2,
    WXSQLITE_LIMIT_EXPR_DEPTH = 3,
    WXSQLITE_LIMIT_COMPOUND_SELECT = 4,
    WXSQLITE_LIMIT_VDBE_OP = 5,
    WXSQLITE_LIMIT_FUNCTION_ARG = 6,
    WXSQLITE_LIMIT_ATTACHED = 7,
    WXSQLITE_LIMIT_LIKE_PATTERN_LENGTH = 8,
    WXSQLITE_LIMIT_VARIABLE_NUMBER = 9
};
