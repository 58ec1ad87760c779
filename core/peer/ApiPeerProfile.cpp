/*
 * Answers the peer layer's questions by passing each one to a manager in the API namespace and
 * handing the result back unchanged. The class adds no state of its own, so whatever a call blocks
 * on or throws comes from the manager behind it.
 */
#include "ApiPeerProfile.h"

#include "orvane/usermanager/APIConfigManager.h"
#include "orvane/usermanager/APIGroupManager.h"
#include "orvane/usermanager/APIProfileManager.h"

namespace Orvane {
namespace Core {

std::string ApiPeerProfile::getConfigValue(const std::string& section, const std::string& key,
                                           const std::string& defaultValue) const
{
    return API::ConfigManager::getConfigValue(section, key, defaultValue);
}

std::string ApiPeerProfile::getProfile() const { return API::ProfileManager::getProfile(); }

bool ApiPeerProfile::getSecurityToken(const std::string& input, std::string& output) const
{
    return API::ProfileManager::getSecurityToken(input, output);
}

Data::GroupPtr ApiPeerProfile::groupGet(const Poco::UUID& groupID) const
{
    return API::GroupManager::groupGet(groupID);
}

}  // namespace Core
}  // namespace Orvane
