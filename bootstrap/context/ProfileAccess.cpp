/*
 * Holds the process-wide source of profile answers and supplies the defaults used until an
 * implementation is installed. Callers fetch the object through current() and ask it through
 * virtual-style getters, while install() swaps it under a mutex that both share.
 */
#include "orvane/context/ProfileAccess.h"

#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/SettingsAccessor.h"

#include <mutex>

namespace Orvane {
namespace Util {

namespace {
std::mutex g_mutex;
// Never destroyed: the owner that installed an implementation restores the base class when
// it is deleted, which happens during the library's static destruction.
std::shared_ptr<const ProfileAccess>& installed()
{
    // Both callers hold g_mutex while they use the returned reference, and new callers must do the
    // same.
    static auto* access =
        new std::shared_ptr<const ProfileAccess>(std::make_shared<ProfileAccess>());
    return *access;
}
}  // namespace

ProfileAccess::~ProfileAccess() = default;

bool ProfileAccess::isProfileLoggedIn() const { return false; }
Data::PeerID ProfileAccess::getPeerID() const { return Data::PeerID(); }
// With this default, isAllowedPath does not restrict paths to a list of roots.
bool ProfileAccess::enableRoots() const { return false; }
std::vector<std::string> ProfileAccess::getRootPathList(int) const { return {}; }
std::string ProfileAccess::pathFilterRegex() const { return std::string(); }
std::string ProfileAccess::getOrvaneSyncDir() const { return std::string(); }

bool ProfileAccess::showNotifications() const
{
    const auto& ini = Orvane::Settings()->getIniConfigManager();
    // A missing entry counts as "1" and so shows notifications, but a missing or closed
    // configuration gives false.
    return ini && ini->isOpen() && ini->getConfigValue("ORVANE", "SHOW_NOTIFICATIONS", "1") == "1";
}

bool ProfileAccess::isHTTPS() const { return false; }

int ProfileAccess::getHTTPPort() const
{
    try {
        return Orvane::Settings()->getSetting("HttpPort").getInt();
    } catch (const std::exception&) {
        // Used when the setting cannot be read, so that callers building a URL still get a port.
        return 10001;
    }
}

bool ProfileAccess::getHTTPProxyEnabled() const { return false; }
std::string ProfileAccess::getHTTPProxyHost() const { return std::string(); }
int ProfileAccess::getHTTPProxyPort() const { return 80; }
bool ProfileAccess::relayActive() const { return false; }
bool ProfileAccess::relayIsHTTPS() const { return false; }
std::string ProfileAccess::getCachedPrivateIP() const { return std::string(); }
std::string ProfileAccess::getDomain() const { return std::string(); }

std::string ProfileAccess::getConfigValue(const std::string&, const std::string&,
                                          const std::string& defaultValue) const
{
    // No configuration is consulted here, so the caller's own default comes back.
    return defaultValue;
}
int ProfileAccess::networkSpeedLimit() const { return 0; }

std::shared_ptr<const ProfileAccess> ProfileAccess::current()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The shared pointer is copied under the lock, so a caller can go on using its object after
    // another one is installed.
    return installed();
}

void ProfileAccess::install(std::shared_ptr<const ProfileAccess> access)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Null brings the defaults back, so current() never returns null. If this drops the last
    // reference to the old object, its destructor runs with the mutex held and must not call
    // current() or install().
    installed() = access ? std::move(access) : std::make_shared<ProfileAccess>();
}

}  // namespace Util
}  // namespace Orvane
