/*
 * Gives callers the profile manager's answers without their holding the manager: each call fetches
 * the UserManager service, takes its profile manager and passes arguments and result through
 * unchanged. Nothing is cached here, so two calls in a row can differ if the profile changes in
 * between. The work runs on the caller's own thread, not through the service's message queue, and
 * no lock is taken at this level. The service owns the profile manager and frees it in its
 * destructor, so these calls need a living service.
 */
#include "orvane/usermanager/APIProfileManager.h"

#include "orvane/profile/ProfileManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace ProfileManager {

Data::PeerID getPeerID() { return UserManager()->getProfileManager()->getPeerID(); }

std::string getDisplayName() { return UserManager()->getProfileManager()->getDisplayName(); }

// UserManager::init reads the "Domain" setting and hands it to this manager with setDomain, so the
// configured value is not there before init has run.
std::string getDomain() { return UserManager()->getProfileManager()->getDomain(); }

// UserManager::gateRefusal asks the manager the same question; false there refuses a gated command
// with NO_PROFILE.
bool isProfileLoggedIn() { return UserManager()->getProfileManager()->isProfileLoggedIn(); }

std::string getProfile() { return UserManager()->getProfileManager()->getProfile(); }

std::string getProfileRootDir() { return UserManager()->getProfileManager()->getProfileRootDir(); }

std::string getLogDir() { return UserManager()->getProfileManager()->getLogDir(); }

// `output` goes on by reference, so the manager writes straight into the caller's string; the bool
// is the manager's own result.
bool getSecurityToken(const std::string& input, std::string& output)
{
    return UserManager()->getProfileManager()->getSecurityToken(input, output);
}

std::string generateURLAuth(const std::string& path)
{
    return UserManager()->getProfileManager()->generateURLAuth(path);
}

// All three arguments are strings, so a swapped order would still compile: keep path, token, hash.
bool isURLAuthOK(const std::string& path, const std::string& token, const std::string& hash)
{
    return UserManager()->getProfileManager()->isURLAuthOK(path, token, hash);
}

std::string getDateTimeFormat() { return UserManager()->getProfileManager()->getDateTimeFormat(); }

int getNumProfiles() { return UserManager()->getProfileManager()->getNumProfiles(); }

std::string getDateFormat() { return UserManager()->getProfileManager()->getDateFormat(); }

bool isHTTPS() { return UserManager()->getProfileManager()->isHTTPS(); }

int getHTTPPort() { return UserManager()->getProfileManager()->getHTTPPort(); }

int getUDPPort() { return UserManager()->getProfileManager()->getUDPPort(); }

bool getHTTPProxyEnabled() { return UserManager()->getProfileManager()->getHTTPProxyEnabled(); }

std::string getHTTPProxyHost() { return UserManager()->getProfileManager()->getHTTPProxyHost(); }

int getHTTPProxyPort() { return UserManager()->getProfileManager()->getHTTPProxyPort(); }

// Asks the manager afresh, whereas UserManager keeps the copy that its init took.
std::string getAppRoot() { return UserManager()->getProfileManager()->getAppRoot(); }

std::string getErrorLogRoot() { return UserManager()->getProfileManager()->getErrorLogRoot(); }

bool allowRemoteAdmin() { return UserManager()->getProfileManager()->allowRemoteAdmin(); }

std::string allowedWebServerAccess()
{
    return UserManager()->getProfileManager()->allowedWebServerAccess();
}

bool allowNetwork() { return UserManager()->getProfileManager()->allowNetwork(); }

bool allowConnectionsFromAllIPs()
{
    return UserManager()->getProfileManager()->allowConnectionsFromAllIPs();
}

// The argument count alone picks the overload: showUIOnLaunch(false) comes here and passes the
// value in, showUIOnLaunch() reads it back.
void showUIOnLaunch(bool show) { UserManager()->getProfileManager()->showUIOnLaunch(show); }

void showNotifications(bool show) { UserManager()->getProfileManager()->showNotifications(show); }

bool needsUserAttention() { return UserManager()->getProfileManager()->needsUserAttention(); }

bool showUIOnLaunch() { return UserManager()->getProfileManager()->showUIOnLaunch(); }

bool showNotifications() { return UserManager()->getProfileManager()->showNotifications(); }

std::string getProfileUserDataDir()
{
    return UserManager()->getProfileManager()->getProfileUserDataDir();
}

std::string getProfileEmail() { return UserManager()->getProfileManager()->getProfileEmail(); }

// The folder is passed on as given; it is neither checked nor created at this level.
void setProfileUserDataDir(const std::string& folder)
{
    UserManager()->getProfileManager()->setProfileUserDataDir(folder);
}

bool isDefaultProfileUserDataDir()
{
    return UserManager()->getProfileManager()->isDefaultProfileUserDataDir();
}

void setOrvaneSyncDir(const std::string& folder)
{
    UserManager()->getProfileManager()->setOrvaneSyncDir(folder);
}

std::string getOrvaneSyncDir() { return UserManager()->getProfileManager()->getOrvaneSyncDir(); }

}  // namespace ProfileManager
}  // namespace API
}  // namespace Orvane
