/*
 * Turns SQLite row changes into trace lines on Poco's root logger. The update callback checks the
 * trace level before it calls describe, so no text is built while tracing is off.
 */
#include "orvane/storage/SQLLogCallback.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Misc {

std::string SQLLogCallback::describe(int type, const std::string& database,
                                     const std::string& table, long long rowid)
{
    const char* operation = "";
    switch (type) {
    case SQLITE_UPDATE_DELETE:
        operation = "DELETE row ";
        break;
    case SQLITE_UPDATE_INSERT:
        operation = "INSERT row ";
        break;
    case SQLITE_UPDATE_UPDATE:
        operation = "UPDATE row ";
        break;
    // An unlisted type leaves the operation empty: rowid 7 then reads "SQL:7 in table t of
    // database main".
    default:
        break;
    }
    return "SQL:" + std::string(operation) + std::to_string(rowid) + " in table " + table +
           " of database " + database;
}

void SQLLogCallback::UpdateCallback(wxUpdateType type, const std::string& database,
                                    const std::string& table, long long rowid)
{
    Poco::Logger& logger = Poco::Logger::root();
    if (logger.trace()) logger.trace(describe(type, database, table, rowid));
}

}  // namespace Misc
}  // namespace Orvane
