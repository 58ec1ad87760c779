#pragma once
// OwnerProfileAccess: the logged-in profile as the lower areas see it, answered by the
// owner's managers.

#include "orvane/context/ProfileAccess.h"
#include "orvane/profile/ProfileDatabaseSource.h"

namespace Orvane {
namespace Data {

class ManagerOwner;

/// Forwards the questions of `Util::ProfileAccess` to the profile manager of one owner,
/// which must outlive it: logged-in state, own PeerID, sync folder, notifications, HTTPS,
/// HTTP port, proxy, domain, configuration values and database; the path filter comes from
/// the owner's path-filter manager, the roots from the process's root list, and the relay
/// state, private address and speed limit from the owner's network manager.
class OwnerProfileAccess : public Util::ProfileAccess, public ProfileDatabaseSource {
public:
    explicit OwnerProfileAccess(ManagerOwner& owner);

    bool isProfileLoggedIn() const override;
    Data::PeerID getPeerID() const override;
    /// The process's root list's switch.
    bool enableRoots() const override;
    /// The paths of the process's root list that the filter selects, in their order.
    std::vector<std::string> getRootPathList(int filter) const override;
    /// The owner's path-filter expression.
    std::string pathFilterRegex() const override;
    std::string getOrvaneSyncDir() const override;
    bool showNotifications() const override;
    bool isHTTPS() const override;
    int getHTTPPort() const override;
    bool getHTTPProxyEnabled() const override;
    std::string getHTTPProxyHost() const override;
    int getHTTPProxyPort() const override;
    /// The network manager's relay state (false while no profile is logged in).
    bool relayActive() const override;
    /// The network manager's relay HTTPS flag (false while no profile is logged in).
    bool relayIsHTTPS() const override;
    /// The network manager's cached private address (looked up on first use).
    std::string getCachedPrivateIP() const override;
    std::string getDomain() const override;
    /// The logged-in profile's value; `defaultValue` while none is logged in.
    std::string getConfigValue(const std::string& section, const std::string& name,
                               const std::string& defaultValue) const override;
    /// The profile manager's database (never null; open only while a profile is logged in).
    Misc::ConfigDb* getConfigDB() const override;
    /// The network manager's speed limit (0 while no profile is logged in); limits beyond
    /// the largest int count as that.
    int networkSpeedLimit() const override;

private:
    ManagerOwner& _owner;
};

}  // namespace Data
}  // namespace Orvane
