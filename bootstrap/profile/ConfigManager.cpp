#include "orvane/profile/ConfigManager.h"

#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ProfileDatabaseSource.h"

namespace Orvane {
namespace Data {

namespace {

// The profile database of the moment; without one, a database that is never opened, so
// that the answers and log lines are those of a database without connection.
Misc::ConfigDb& currentDB()
{
    Misc::ConfigDb* db = ProfileDatabaseSource::current();
    if (db) return *db;
    static Misc::ConfigDb unopened;
    return unopened;
}

}  // namespace

ConfigManager::ConfigManager() = default;

ConfigManager::~ConfigManager() = default;

std::string ConfigManager::getConfigValue(const std::string& section, const std::string& name,
                                          const std::string& defaultValue) const
{
    return currentDB().getConfigValue(section, name, defaultValue);
}

bool ConfigManager::doesConfigExist(const std::string& section, const std::string& name) const
{
    return currentDB().doesConfigExist(section, name);
}

bool ConfigManager::setConfigValue(const std::string& section, const std::string& name,
                                   const std::string& value) const
{
    return currentDB().setConfigValue(section, name, value);
}

}  // namespace Data
}  // namespace Orvane
