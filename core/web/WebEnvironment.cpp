/*
 * Answers the web server's questions about the running process (owner, login lock-out, addresses,
 * TLS, plug-ins) by asking the profile, network, settings and plug-in services at the moment of
 * each call. The methods shown keep no answers of their own, so two calls in a row can differ when
 * a profile logs in or out between them. Callers fetch the shared instance through current(),
 * which install() can replace. Where a manager is tested and found absent, the method returns a
 * fixed fallback instead of failing.
 */
#include "WebEnvironment.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/net/SSLSettings.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/settings/Settings.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/InstalledValue.h"

#include <Poco/Exception.h>
#include <algorithm>
#include <vector>

namespace Orvane {
namespace Core {

namespace {

// A function-local static is built on the first call, so code that runs during static
// initialisation elsewhere can already use it.
Util::InstalledValue<WebEnvironment>& installed()
{
    static Util::InstalledValue<WebEnvironment> environment;
    return environment;
}

// Null when there is no manager owner. The pointer is fetched anew for each question and not
// stored here.
Data::NetworkManager* networkManager()
{
    Data::ManagerOwner* owner = Data::ManagerOwner::get();
    return owner ? owner->getNetworkManager() : nullptr;
}

Data::ProfileManager* profileManager()
{
    Data::ManagerOwner* owner = Data::ManagerOwner::get();
    return owner ? owner->getProfileManager() : nullptr;
}

}  // namespace

WebEnvironment::~WebEnvironment() = default;

int WebEnvironment::httpAccessLevel() const
{
    Data::NetworkManager* network = networkManager();
    return network ? static_cast<int>(network->HTTPAccess()) : 0;
}

bool WebEnvironment::isIPBlocked(const Poco::Net::IPAddress& address) const
{
    if (address.isLoopback()) return false;
    Data::NetworkManager* network = networkManager();
    return network && network->isIPBlocked(address);
}

bool WebEnvironment::isProfileLoggedIn() const
{
    return Util::ProfileAccess::current()->isProfileLoggedIn();
}

std::string WebEnvironment::ownerPeerID() const
{
    // One profile object serves both the login test and the ID. The empty string means nobody is
    // logged in, and checkWebDAVCredentials refuses every user on it.
    std::shared_ptr<const Util::ProfileAccess> profile = Util::ProfileAccess::current();
    if (!profile->isProfileLoggedIn()) return std::string();
    return profile->getPeerID().toString();
}

// False means there is no hash, either because no profile manager exists or because it declined.
// Callers must test it before using the output, which stays untouched when the manager is absent.
bool WebEnvironment::securityHash(const std::string& input, std::string& output) const
{
    Data::ProfileManager* profiles = profileManager();
    return profiles && profiles->getSecurityToken(input, output);
}

bool WebEnvironment::sessionHash(const std::string& input, std::string& output) const
{
    Data::ProfileManager* profiles = profileManager();
    return profiles && profiles->getSessionSecurityToken(input, output);
}

bool WebEnvironment::isLoginLocked(const std::string& client) const
{
    Data::ProfileManager* profiles = profileManager();
    return profiles && profiles->isLoginLocked(client);
}

// The key must be the one given to isLoginLocked, or the failures counted here would not lock that
// client. Without a profile manager the failure is dropped.
void WebEnvironment::countFailedLogin(const std::string& client) const
{
    Data::ProfileManager* profiles = profileManager();
    if (profiles) profiles->addFailedLogin(client);
}

bool WebEnvironment::isURLAuthOK(const std::string& user, const std::string& token,
                                 const std::string& hash) const
{
    Data::ProfileManager* profiles = profileManager();
    return profiles && profiles->isURLAuthOK(user, token, hash);
}

int WebEnvironment::httpPort() const { return Util::ProfileAccess::current()->getHTTPPort(); }

bool WebEnvironment::isHTTPS() const { return Util::ProfileAccess::current()->isHTTPS(); }

std::string WebEnvironment::cachedPublicIP() const
{
    Data::NetworkManager* network = networkManager();
    return network ? network->getCachedPublicIP() : std::string();
}

std::string WebEnvironment::cachedPrivateIP() const
{
    Data::NetworkManager* network = networkManager();
    return network ? network->getCachedPrivateIP() : std::string();
}

bool WebEnvironment::wanLanRedirect() const
{
    try {
        return Orvane::Settings()->getSetting("WAN_LAN_Redirect").getBool();
    } catch (const Poco::Exception&) {
        // A setting that cannot be read counts as true, so the redirect is on unless the setting
        // says otherwise.
        return true;
    } catch (const std::exception&) {
        return true;
    }
}

// The pointer is null when there are no SSL settings, so callers must test it before use.
Poco::Net::Context::Ptr WebEnvironment::serverContext() const
{
    Misc::SSLSettings* ssl = Orvane::SSLSettings();
    return ssl ? ssl->serverContext() : Poco::Net::Context::Ptr();
}

std::string WebEnvironment::domain() const { return Util::ProfileAccess::current()->getDomain(); }

bool WebEnvironment::relayActive() const { return Util::ProfileAccess::current()->relayActive(); }

bool WebEnvironment::relayIsHTTPS() const { return Util::ProfileAccess::current()->relayIsHTTPS(); }

bool WebEnvironment::isApplicationService(const std::string& service) const
{
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    if (!plugins) return false;
    std::vector<std::string> keys;
    plugins->getApplicationPluginList(keys);
    for (const std::string& key : keys) {
        // A fresh list for each plug-in keeps the names of one from mixing with the next. The
        // match is exact and case-sensitive, and the search ends at the first plug-in that has the
        // service.
        std::vector<std::string> names;
        plugins->getServiceNames(key, names);
        if (std::find(names.begin(), names.end(), service) != names.end()) return true;
    }
    return false;
}

Poco::Timestamp WebEnvironment::startupTime() const
{
    return Orvane::UserManager()->getStartupTime();
}

bool WebEnvironment::isPluginNameLoaded(const std::string& name) const
{
    return Orvane::PluginManager()->isPluginNameLoaded(name);
}

// The caller shares ownership, so an environment already fetched stays valid for as long as it is
// held, even if install() puts another in its place meanwhile.
std::shared_ptr<const WebEnvironment> WebEnvironment::current()
{
    return installed().getOrInstall([] { return std::make_shared<const WebEnvironment>(); });
}

void WebEnvironment::install(std::shared_ptr<const WebEnvironment> environment)
{
    installed().install(std::move(environment));
}

}  // namespace Core
}  // namespace Orvane
