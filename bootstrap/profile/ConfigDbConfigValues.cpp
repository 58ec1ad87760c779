// ConfigDb: the CONFIG table of the profile's configuration values.

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

// Reads, tests and writes single configuration values, each found by its section, held in the KEY
// column, together with its NAME. Every method takes _mutex and checks the connection before it
// touches the table; without one it logs an error and returns the default or false. Writing builds
// on the existence test to choose between update and insert.
std::string ConfigDb::getConfigValue(const std::string& section, const std::string& name,
                                     const std::string& defaultValue)
{
    Lock lock(_mutex);
    if (!hasConnection()) {
        logger().error("getConfigValue called when DB is invalid!");
        return defaultValue;
    }
    // Starts as the default and is replaced only when a row is found, so a value stored as an
    // empty string comes back empty, not as the default.
    std::string value = defaultValue;
    forFirstRow(
        nullptr, [&](wxSQLite3ResultSet& rs) { value = rs.GetStdString("VALUE"); },
        "select * from CONFIG where KEY='%q' and NAME='%q';", section.c_str(), name.c_str());
    return value;
}

bool ConfigDb::doesConfigExist(const std::string& section, const std::string& name)
{
    Lock lock(_mutex);
    if (!hasConnection()) {
        logger().error("doesConfigExist called when DB is invalid!");
        return false;
    }
    return rowExists(nullptr, "select * from CONFIG where KEY='%q' and NAME='%q';", section.c_str(),
                     name.c_str());
}

bool ConfigDb::setConfigValue(const std::string& section, const std::string& name,
                              const std::string& value)
{
    // Held over both the test and the write, so no other holder of the mutex can add the same
    // value in between. doesConfigExist locks _mutex again on this thread, so the mutex has to be
    // re-entrant.
    Lock lock(_mutex);
    if (!hasConnection()) {
        logger().error("Setting Config Value when DB is invalid!");
        return false;
    }
    if (doesConfigExist(section, name)) {
        return runUpdate(nullptr, "update CONFIG set VALUE='%q' where KEY='%q' and NAME='%q';",
                         value.c_str(), section.c_str(), name.c_str());
    } else {
        return runUpdate(nullptr,
                         "insert into CONFIG (KEY, NAME, VALUE) values ('%q', '%q', '%q');",
                         section.c_str(), name.c_str(), value.c_str());
    }
}

}  // namespace Misc
}  // namespace Orvane
