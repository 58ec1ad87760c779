#include "DynEnvironment.h"
#include "RequestBody.h"
#include "WebSettings.h"

#include "orvane/context/FolderUtil.h"
#include "orvane/context/HostUtil.h"
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/InstalledValue.h"
#include "orvane/usermanager/APINetworkManager.h"
#include "orvane/usermanager/APIProfileManager.h"

namespace Orvane {
namespace Core {

namespace {

Util::InstalledValue<DynEnvironment>& installedEnvironment()
{
    static Util::InstalledValue<DynEnvironment> environment;
    return environment;
}

}  // namespace

DynEnvironment::~DynEnvironment() = default;

std::string DynEnvironment::programFolder() const { return Util::getExeDirectory(); }

std::string DynEnvironment::phpProgram() const
{
    return Orvane::Settings()->getString("PhpCgiProgram", "/usr/bin/php-cgi");
}

std::chrono::milliseconds DynEnvironment::scriptDeadline() const
{
    return std::chrono::milliseconds(1000LL * positiveSetting("PhpScriptTimeout", 100));
}

std::size_t DynEnvironment::maxRequestBody() const
{
    return static_cast<std::size_t>(RequestBody::limit());
}

bool DynEnvironment::isPluginLoaded(const std::string& key) const
{
    return Orvane::PluginManager()->isPluginLoaded(key);
}

std::string DynEnvironment::pluginAuthentication(const std::string& key) const
{
    return Orvane::PluginManager()->getPluginAuthentication(key);
}

bool DynEnvironment::appExRecord(const std::string& name, std::string& host, int& port) const
{
    return API::NetworkManager::getAppExRecord(name, host, port);
}

std::string DynEnvironment::relayServerName() const
{
    const Data::PeerID peer = API::ProfileManager::getPeerID();
    return peer.isValid() ? peer.getUser() + "." + peer.getHost() : std::string();
}

std::vector<std::string> DynEnvironment::profileVariables() const
{
    std::string url, name, userDir, rootDir;
    if (API::ProfileManager::isProfileLoggedIn()) {
        url = Util::getPublicBaseURL();
        name = API::ProfileManager::getPeerID().getUser();
        userDir = API::ProfileManager::getProfileUserDataDir();
        rootDir = API::ProfileManager::getProfileRootDir();
    }
    return {"ORVANE_PROFILE_URL=" + url, "ORVANE_PROFILE_NAME=" + name,
            "ORVANE_PROFILE_USERDIR=" + userDir, "ORVANE_PROFILE_ROOTDIR=" + rootDir,
            "ORVANE_APP_ROOTDIR=" + API::ProfileManager::getAppRoot()};
}

std::shared_ptr<const DynEnvironment> DynEnvironment::current()
{
    return installedEnvironment().getOrInstall([] { return std::make_shared<DynEnvironment>(); });
}

void DynEnvironment::install(std::shared_ptr<const DynEnvironment> environment)
{
    installedEnvironment().install(std::move(environment));
}

}  // namespace Core
}  // namespace Orvane
