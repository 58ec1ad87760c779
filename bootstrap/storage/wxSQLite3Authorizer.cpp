/*
 * Maps an authorizer action code to the name of its SQLite constant by plain array lookup. Codes
 * outside the table come back as "Unknown".
 */
#include "orvane/storage/wxSQLite3Authorizer.h"

std::string wxSQLite3Authorizer::AuthorizationCodeToString(int type)
{
    // The position in the array is the action code itself, so the order must follow SQLite's
    // numbering: SQLITE_COPY is 0, SQLITE_DELETE 9, SQLITE_INSERT 18 and SQLITE_FUNCTION 31. An
    // entry added or removed in the middle would shift each name after it.
    static const char* const names[] = {"SQLITE_COPY",
                                        "SQLITE_CREATE_INDEX",
                                        "SQLITE_CREATE_TABLE",
                                        "SQLITE_CREATE_TEMP_INDEX",
                                        "SQLITE_CREATE_TEMP_TABLE",
                                        "SQLITE_CREATE_TEMP_TRIGGER",
                                        "SQLITE_CREATE_TEMP_VIEW",
                                        "SQLITE_CREATE_TRIGGER",
                                        "SQLITE_CREATE_VIEW",
                                        "SQLITE_DELETE",
                                        "SQLITE_DROP_INDEX",
                                        "SQLITE_DROP_TABLE",
                                        "SQLITE_DROP_TEMP_INDEX",
                                        "SQLITE_DROP_TEMP_TABLE",
                                        "SQLITE_DROP_TEMP_TRIGGER",
                                        "SQLITE_DROP_TEMP_VIEW",
                                        "SQLITE_DROP_TRIGGER",
                                        "SQLITE_DROP_VIEW",
                                        "SQLITE_INSERT",
                                        "SQLITE_PRAGMA",
                                        "SQLITE_READ",
                                        "SQLITE_SELECT",
                                        "SQLITE_TRANSACTION",
                                        "SQLITE_UPDATE",
                                        "SQLITE_ATTACH",
                                        "SQLITE_DETACH",
                                        "SQLITE_ALTER_TABLE",
                                        "SQLITE_REINDEX",
                                        "SQLITE_ANALYZE",
                                        "SQLITE_CREATE_VTABLE",
                                        "SQLITE_DROP_VTABLE",
                                        "SQLITE_FUNCTION"};
    // The bound comes from the array, so a name appended at the end is accepted without another
    // change. With 32 names, 31 gives "SQLITE_FUNCTION", while 32 (SQLite's savepoint action) and
    // -1 give "Unknown".
    if (type < 0 || type >= static_cast<int>(sizeof(names) / sizeof(names[0]))) return "Unknown";
    return names[type];
}
