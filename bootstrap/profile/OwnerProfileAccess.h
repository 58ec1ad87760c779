#pragma once
// OwnerProfileAccess: the logged-in profile as the lower areas see it, answered by the
// owner's managers.

#include "orvane/context/ProfileAccess.h"

namespace Orvane {
namespace Data {

class ManagerOwner;

/// Forwards the questions of `Util::ProfileAccess` to the profile manager of one owner,
/// which must outlive it: logged-in state, own PeerID, sync folder, notifications, HTTPS,
/// HTTP port, proxy, domain, configuration values and database; the path filter comes from
/// the owner's path-filter manager and the roots from the process's root list. Relay,
/// private address and speed limit keep the base class's answers.
class OwnerProfileAccess : public Util::ProfileAccess {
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
    std::string getDomain() const override;
    /// The logged-in profile's value; `defaultValue` while none is logged in.
    std::string getConfigValue(const std::string& section, const std::string& name,
                               const std::string& defaultValue) const override;
    /// The profile manager's database (never null; open only while a profile is logged in).
    Misc::ConfigDb* getConfigDB() const override;

private:
    ManagerOwner& _owner;
};

}  // namespace Data
}  // namespace Orvane
