#pragma once
// PeerProfile: what the peer connections and their authentication read of the logged-in
// profile.

#include "orvane/profile/Group.h"

#include <Poco/UUID.h>

#include <string>

namespace Orvane {
namespace Core {

/// The profile as the connection records and the message authentication see it. The plug-in
/// hands them the implementation over the platform's API (ApiPeerProfile); tests hand them a
/// table. Implementations may be called from several threads at once.
class PeerProfile {
public:
    virtual ~PeerProfile();

    /// The logged-in profile's configuration value of that section and key, `defaultValue`
    /// when it has none or no profile is logged in.
    virtual std::string getConfigValue(const std::string& section, const std::string& key,
                                       const std::string& defaultValue) const = 0;
    /// The name of the logged-in profile; empty when none is.
    virtual std::string getProfile() const = 0;
    /// The profile's security digest of `input` into `output`; false when no profile is
    /// logged in.
    virtual bool getSecurityToken(const std::string& input, std::string& output) const = 0;
    /// The profile's group of that id; null when it has none.
    virtual Data::GroupPtr groupGet(const Poco::UUID& groupID) const = 0;
};

}  // namespace Core
}  // namespace Orvane
