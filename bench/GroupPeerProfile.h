// A peer profile with one private group whose token both ends of a peer benchmark compute
// alike; nothing else is configured.

#pragma once

#include "PeerProfile.h"
#include "orvane/message/RawData.h"
#include "orvane/profile/Group.h"

#include <Poco/UUID.h>

#include <string>

namespace Orvane {
namespace Bench {

/// The group every peer benchmark signs for.
const char* const kGroupID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

class GroupPeerProfile : public Core::PeerProfile {
public:
    Data::GroupPtr group{new Data::Group(Poco::UUID(kGroupID), "Bench", "", "group-pass",
                                         Data::RawDataPtr(new Data::RawData(Poco::UInt64(0))), "",
                                         Data::Group::GROUP_PRIVATE, "", "", "master")};
    std::string getConfigValue(const std::string&, const std::string&,
                               const std::string& defaultValue) const override
    {
        return defaultValue;
    }
    std::string getProfile() const override { return "bench"; }
    bool getSecurityToken(const std::string&, std::string&) const override { return false; }
    Data::GroupPtr groupGet(const Poco::UUID&) const override { return group; }
};

}  // namespace Bench
}  // namespace Orvane
