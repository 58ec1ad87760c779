/*
 * Passes configuration reads and writes, addressed by a key and a name, to the configuration
 * manager, which it fetches through the user manager on each call.
 */
#include "orvane/usermanager/APIConfigManager.h"

#include "orvane/profile/ConfigManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace ConfigManager {

// The fallback is handed on, not applied here.
std::string getConfigValue(const std::string& key, const std::string& name,
                           const std::string& defaultValue)
{
    return UserManager()->getConfigManager()->getConfigValue(key, name, defaultValue);
}

bool doesConfigExist(const std::string& key, const std::string& name)
{
    return UserManager()->getConfigManager()->doesConfigExist(key, name);
}

// Returns nothing, so a caller has no result to check.
void setConfigValue(const std::string& key, const std::string& name, const std::string& value)
{
    UserManager()->getConfigManager()->setConfigValue(key, name, value);
}

}  // namespace ConfigManager
}  // namespace API
}  // namespace Orvane
