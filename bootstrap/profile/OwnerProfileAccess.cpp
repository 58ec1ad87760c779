/*
 * Answers questions about the logged-in profile by passing them on to the managers of one
 * ManagerOwner, fetching the manager anew for each call, so this object stores nothing but the
 * owner reference. Roots are the exception: they come from the process-wide root list. Most
 * answers go through unchanged, but proxy settings fall back to the base class when the lookup
 * throws, the speed limit is clamped to int, and configuration values need a login check first.
 */
#include "OwnerProfileAccess.h"

#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PathFilterManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/profile/RootListManagerAccessor.h"

#include <climits>

namespace Orvane {
namespace Data {

OwnerProfileAccess::OwnerProfileAccess(ManagerOwner& owner) : _owner(owner) {}

bool OwnerProfileAccess::isProfileLoggedIn() const
{
    return _owner.getProfileManager()->isProfileLoggedIn();
}

PeerID OwnerProfileAccess::getPeerID() const { return _owner.getProfileManager()->getPeerID(); }

bool OwnerProfileAccess::enableRoots() const { return Orvane::RootListManager()->enableRoots(); }

std::vector<std::string> OwnerProfileAccess::getRootPathList(int filter) const
{
    std::vector<System::RootListItem> roots;
    // The filter is applied by the root list itself; this method only reduces the selected items
    // to their paths, so an empty selection gives an empty vector.
    Orvane::RootListManager()->getRootPathList(roots, filter);
    std::vector<std::string> paths;
    for (const System::RootListItem& root : roots) paths.push_back(root.getPath());
    return paths;
}

std::string OwnerProfileAccess::pathFilterRegex() const
{
    return _owner.getPathFilterManager()->getPathFilterRegex();
}

std::string OwnerProfileAccess::getOrvaneSyncDir() const
{
    return _owner.getProfileManager()->getOrvaneSyncDir();
}

bool OwnerProfileAccess::showNotifications() const
{
    return _owner.getProfileManager()->showNotifications();
}

bool OwnerProfileAccess::isHTTPS() const { return _owner.getProfileManager()->isHTTPS(); }

int OwnerProfileAccess::getHTTPPort() const { return _owner.getProfileManager()->getHTTPPort(); }

// The settings getters throw when a setting is unknown; the lower areas get the base's
// answers then.
bool OwnerProfileAccess::getHTTPProxyEnabled() const
{
    try {
        return _owner.getProfileManager()->getHTTPProxyEnabled();
    } catch (const std::exception&) {
        // The base class must be named here: an unqualified call would dispatch back to this
        // override and recurse for as long as the manager kept throwing.
        return ProfileAccess::getHTTPProxyEnabled();
    }
}

std::string OwnerProfileAccess::getHTTPProxyHost() const
{
    try {
        return _owner.getProfileManager()->getHTTPProxyHost();
    } catch (const std::exception&) {
        // As with the enabled flag, the qualified call reaches the base answer instead of
        // re-entering this override.
        return ProfileAccess::getHTTPProxyHost();
    }
}

int OwnerProfileAccess::getHTTPProxyPort() const
{
    try {
        return _owner.getProfileManager()->getHTTPProxyPort();
    } catch (const std::exception&) {
        return ProfileAccess::getHTTPProxyPort();
    }
}

bool OwnerProfileAccess::relayActive() const { return _owner.getNetworkManager()->relayActive(); }

bool OwnerProfileAccess::relayIsHTTPS() const { return _owner.getNetworkManager()->relayIsHTTPS(); }

std::string OwnerProfileAccess::getCachedPrivateIP() const
{
    return _owner.getNetworkManager()->getCachedPrivateIP();
}

int OwnerProfileAccess::networkSpeedLimit() const
{
    const unsigned int limit = _owner.getNetworkManager()->networkSpeedLimit();
    // The comparison is done unsigned, before the cast, because a larger value would not fit in
    // int and could come out negative. With a 32-bit int, 5000 stays 5000 and 3000000000 becomes
    // 2147483647.
    return limit > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(limit);
}

std::string OwnerProfileAccess::getDomain() const
{
    return _owner.getProfileManager()->getDomain();
}

std::string OwnerProfileAccess::getConfigValue(const std::string& section, const std::string& name,
                                               const std::string& defaultValue) const
{
    ProfileManager* profiles = _owner.getProfileManager();
    // The database is open only during a login, so this test has to come before the read.
    if (!profiles->isProfileLoggedIn()) return defaultValue;
    return profiles->getConfigDB()->getConfigValue(section, name, defaultValue);
}

Misc::ConfigDb* OwnerProfileAccess::getConfigDB() const
{
    return _owner.getProfileManager()->getConfigDB();
}

}  // namespace Data
}  // namespace Orvane
