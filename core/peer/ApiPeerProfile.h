#pragma once
// ApiPeerProfile: the peer connections' view of the profile over the platform's API.

#include "PeerProfile.h"

namespace Orvane {
namespace Core {

/// Forwards each question to the local command service's managers through Orvane::API
/// (configuration values, the profile manager, the group manager).
class ApiPeerProfile : public PeerProfile {
public:
    std::string getConfigValue(const std::string& section, const std::string& key,
                               const std::string& defaultValue) const override;
    std::string getProfile() const override;
    bool getSecurityToken(const std::string& input, std::string& output) const override;
    Data::GroupPtr groupGet(const Poco::UUID& groupID) const override;
};

}  // namespace Core
}  // namespace Orvane
