// ConfigDb: the CONFIG table of the profile's configuration values.

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"

#include <mutex>

namespace Orvane {
namespace Misc {

using ConfigDbSupport::logError;
using ConfigDbSupport::logger;

namespace {

typedef std::lock_guard<std::recursive_mutex> Lock;

}  // namespace

std::string ConfigDb::getConfigValue(const std::string& section, const std::string& name,
                                     const std::string& defaultValue) {
    Lock lock(_mutex);
    if (!hasConnection()) {
        logger().error("getConfigValue called when DB is invalid!");
        return defaultValue;
    }
    std::string value = defaultValue;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from CONFIG where KEY='%q' and NAME='%q';", section.c_str(), name.c_str());
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        if (rs.NextRow()) value = rs.GetStdString("VALUE");
        rs.Finalize();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return defaultValue;
    }
    return value;
}

bool ConfigDb::doesConfigExist(const std::string& section, const std::string& name) {
    Lock lock(_mutex);
    if (!hasConnection()) {
        logger().error("doesConfigExist called when DB is invalid!");
        return false;
    }
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from CONFIG where KEY='%q' and NAME='%q';", section.c_str(), name.c_str());
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        const bool exists = rs.NextRow();
        rs.Finalize();
        return exists;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

void ConfigDb::setConfigValue(const std::string& section, const std::string& name,
                              const std::string& value) {
    Lock lock(_mutex);
    if (!hasConnection()) {
        logger().error("Setting Config Value when DB is invalid!");
        return;
    }
    const bool exists = doesConfigExist(section, name);
    try {
        wxSQLite3StatementBuffer sql;
        if (exists) {
            sql.Format("update CONFIG set VALUE='%q' where KEY='%q' and NAME='%q';", value.c_str(),
                       section.c_str(), name.c_str());
        } else {
            sql.Format("insert into CONFIG (KEY, NAME, VALUE) values ('%q', '%q', '%q');",
                       section.c_str(), name.c_str(), value.c_str());
        }
        _db->ExecuteUpdate(sql);
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
}

}  // namespace Misc
}  // namespace Orvane
