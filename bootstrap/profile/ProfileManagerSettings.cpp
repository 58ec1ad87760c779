// ProfileManager: the settings read through it, the launcher flags, the user data and sync
// folders and the date formats.

#include "orvane/profile/ProfileManager.h"

#include "ProfileManagerSupport.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/Path.h>

namespace Orvane {
namespace Data {

using namespace ProfileManagerSupport;

namespace {

// Day before month, as a strftime-style pattern; getDateTimeFormat appends the time, which makes
// "%d-%m-%Y %H:%M:%S".
const char* const kDefaultDateFormat = "%d-%m-%Y";

// A copy that keeps the setting's default for a value of the wrong type.
Misc::SettingValue setting(const std::string& name) { return Orvane::Settings()->getSetting(name); }

// The INI flag of section "ORVANE": "1" when absent, also while no INI store is open.
bool iniFlag(const std::string& name)
{
    const auto& ini = Orvane::Settings()->getIniConfigManager();
    // The null and isOpen() tests must come before the read. A stored text other than exactly "1",
    // such as "true" or "yes", counts as off.
    return !ini || !ini->isOpen() || ini->getConfigValue("ORVANE", name, "1") == "1";
}

// Writes the same "1" and "0" that iniFlag compares against. With no INI store the change is
// dropped without an error.
void setIniFlag(const std::string& name, bool on)
{
    const auto& ini = Orvane::Settings()->getIniConfigManager();
    if (ini) ini->setConfigValue("ORVANE", name, on ? "1" : "0");
}

}  // namespace

// Returns the port held in this object, while getUDPPort asks the settings again at each call.
int ProfileManager::getHTTPPort() const { return _httpPort; }

int ProfileManager::getUDPPort() const { return setting("UDPPort").getInt(); }

// There is no separate switch: a non-empty host is what turns the proxy on, and the port plays no
// part.
bool ProfileManager::getHTTPProxyEnabled() const { return !getHTTPProxyHost().empty(); }

std::string ProfileManager::getHTTPProxyHost() const
{
    return setting("HTTPProxyHost").getString();
}

int ProfileManager::getHTTPProxyPort() const { return setting("HTTPProxyPort").getInt(); }

std::string ProfileManager::getAppRoot() const { return setting("AppRoot").getString(); }

std::string ProfileManager::getErrorLogRoot() const { return setting("ErrorLogRoot").getString(); }

bool ProfileManager::allowRemoteAdmin() const { return setting("RemoteAdmin").getBool(); }

std::string ProfileManager::allowedWebServerAccess() const
{
    return setting("WebAccess").getString();
}

bool ProfileManager::allowNetwork() const { return setting("NetworkAccess").getBool(); }

bool ProfileManager::isHTTPS() const
{
    // A failure to read the SSL settings is logged and answered as "not HTTPS", so callers need no
    // handler for it.
    try {
        return Orvane::SSLSettings()->isHTTPS();
    } catch (const std::exception& e) {
        logger().error(std::string("Orvane::Data::ProfileManager::isHTTPS ") + e.what());
        return false;
    }
}

bool ProfileManager::allowConnectionsFromAllIPs() const
{
    // Guards _configDb, which is used only after the login test. With nobody logged in, or with
    // the value absent, the answer is the strict one, false.
    if (!isProfileLoggedIn()) return false;
    return _configDb->getConfigValue("PROFILE", "IPAllowAll", "0") == "1";
}

bool ProfileManager::showUIOnLaunch() const { return iniFlag("SHOW_UI_ON_LAUNCH"); }

void ProfileManager::showUIOnLaunch(bool show) { setIniFlag("SHOW_UI_ON_LAUNCH", show); }

bool ProfileManager::showNotifications() const { return iniFlag("SHOW_NOTIFICATIONS"); }

void ProfileManager::showNotifications(bool show) { setIniFlag("SHOW_NOTIFICATIONS", show); }

// A folder stored under USERDIR wins; otherwise the path is derived from the profile root and not
// stored, so it follows the root. The result is empty when nobody is logged in.
std::string ProfileManager::getProfileUserDataDir()
{
    if (!isProfileLoggedIn()) return std::string();
    const std::string folder = _configDb->getConfigValue("PROFILE", "USERDIR", "");
    if (!folder.empty()) return folder;
    return getProfileRootDir() + Poco::Path::separator() + "userdata";
}

void ProfileManager::setProfileUserDataDir(const std::string& folder)
{
    // The comparison is with the folder in effect. Choosing the default path while USERDIR is
    // empty therefore stores nothing and posts no event.
    if (!isProfileLoggedIn() || folder.empty() || folder == getProfileUserDataDir()) return;
    _configDb->setConfigValue("PROFILE", "USERDIR", folder);
    // Stored before the event is queued, so a handler that reads the folder back finds the new
    // one.
    MessagePtr event = Util::MessageUtil::createNewEventMessage("USER_DATA_DIR_CHANGED");
    (*event)["PROFILE"]["USER_DATA_DIR"] = folder;
    post(event);
}

bool ProfileManager::isDefaultProfileUserDataDir()
{
    // Compares text, so a USERDIR that spells out the default path also counts as the default.
    if (!isProfileLoggedIn()) return false;
    return getProfileUserDataDir() == getProfileRootDir() + Poco::Path::separator() + "userdata";
}

void ProfileManager::setOrvaneSyncDir(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(_fieldMutex);
    _syncDir = folder;
}

std::string ProfileManager::getOrvaneSyncDir() const
{
    std::lock_guard<std::mutex> lock(_fieldMutex);
    // The copy for the caller is made while the lock is still held.
    return _syncDir;
}

std::string ProfileManager::getDateFormat()
{
    // One lock spans the login test, the name and the database read.
    Lock lock(_mutex);
    if (!isProfileLoggedIn() || currentName().empty()) return kDefaultDateFormat;
    return _configDb->getConfigValue("PROFILE", "DateFormat", kDefaultDateFormat);
}

std::string ProfileManager::getDateTimeFormat() { return getDateFormat() + " %H:%M:%S"; }

}  // namespace Data
}  // namespace Orvane
