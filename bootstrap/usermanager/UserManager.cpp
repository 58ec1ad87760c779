#include "orvane/usermanager/UserManager.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/message/Clock.h"
#include "orvane/platform/Mounts.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/CommentRecordManager.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/EmailManager.h"
#include "orvane/profile/FavoriteRecordManager.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/MailManager.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PathFilterManager.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/profile/RemoteAccessManager.h"
#include "orvane/profile/TagRecordManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/Sleeper.h"

#include <Poco/Logger.h>

#include <vector>

namespace Orvane {
namespace System {

UserManager::UserManager()
    : _name("UserManager"),
      _profiles(new Data::ProfileManager()),
      _peers(new Data::PeerManager()),
      _groups(new Data::GroupManager()),
      _invitations(new Data::InvitationManager()),
      _activities(new Data::ActivityManager()),
      _config(new Data::ConfigManager()),
      _remoteAccess(new Data::RemoteAccessManager()),
      _email(new Data::EmailManager()),
      _guests(new Data::GuestUserManager()),
      _comments(new Data::CommentRecordManager()),
      _tags(new Data::TagRecordManager()),
      _favorites(new Data::FavoriteRecordManager()),
      _pathFilters(new Data::PathFilterManager()),
      _mail(new Data::MailManager()),
      _network(new Data::NetworkManager()),
      _networkInitialised(false),
      _dispatcher(nullptr),
      _started(Util::Clock::now()) {
    installSeams();
}

UserManager::~UserManager() { removeSeams(); }

bool UserManager::init(const std::string&) {
    try {
        _appRoot = Orvane::Settings()->getSetting("AppRoot").getString();
        _pluginListURL = Orvane::Settings()->getSetting("PluginListURL").getString();
        _domain = Orvane::Settings()->getSetting("Domain").getString();
    } catch (const std::exception& e) {
        Poco::Logger::get("UserManager")
            .error(std::string("Orvane::System::UserManager::init ") + e.what());
        return false;
    }
    _profiles->setDomain(_domain);
    if (!_networkInitialised) {
        _network->init();
        _networkInitialised = true;
    }
    return true;
}

const std::string& UserManager::name() const { return _name; }

bool UserManager::startup(MessageDispatcher* dispatcher) {
    _dispatcher = dispatcher;
    registerWith(dispatcher);
    _started = Util::Clock::now();
    return true;
}

bool UserManager::shutdown() {
    if (_dispatcher) unregisterFrom(_dispatcher);
    _dispatcher = nullptr;
    return true;
}

void UserManager::onMessage(const void*, Data::MessagePtr&) {}

Data::ProfileManager* UserManager::getProfileManager() { return _profiles.get(); }

Data::PeerManager* UserManager::getPeerManager() { return _peers.get(); }

Data::GroupManager* UserManager::getGroupManager() { return _groups.get(); }

Data::InvitationManager* UserManager::getInvitationManager() { return _invitations.get(); }

Data::ActivityManager* UserManager::getActivityManager() { return _activities.get(); }

Data::ConfigManager* UserManager::getConfigManager() { return _config.get(); }

Data::PathFilterManager* UserManager::getPathFilterManager() { return _pathFilters.get(); }

Data::MailManager* UserManager::getMailManager() { return _mail.get(); }

Data::NetworkManager* UserManager::getNetworkManager() { return _network.get(); }

Misc::ConfigDb* UserManager::getConfigDB() { return _profiles->getConfigDB(); }

Data::RemoteAccessManager* UserManager::getRemoteAccessManager() { return _remoteAccess.get(); }

Data::EmailManager* UserManager::getEmailManager() { return _email.get(); }

Data::GuestUserManager* UserManager::getGuestUserManager() { return _guests.get(); }

Data::CommentRecordManager* UserManager::getCommentRecordManager() { return _comments.get(); }

Data::TagRecordManager* UserManager::getTagRecordManager() { return _tags.get(); }

Data::FavoriteRecordManager* UserManager::getFavoriteRecordManager() { return _favorites.get(); }

Poco::Timespan UserManager::getUptime() const {
    return Poco::Timespan(Util::Clock::now() - _started);
}

void UserManager::processLogin() {
    Data::ProfileManager::Lock lock = _profiles->scopedLock();
    if (Util::isDirMounted(_profiles->getProfileUserDataDir())) {
        // The pass over the program's and the profile's "plugins" folders joins here with
        // the system patcher, whose marks (partly installed, suspended) decide what loads.
    } else {
        Poco::Logger::get("UserManager")
            .error("HomeDir Not Mounted: Not Loading Plugins on Startup");
    }
    _groups->processLogin();
    _network->processLogin();
    _pathFilters->buildPathFilter();
}

void UserManager::processLogout() {
    Data::ProfileManager::Lock lock = _profiles->scopedLock();
    Orvane::Dispatcher()->postMessage(
        Util::MessageUtil::createNewEventMessage("BOOT_PROFILE_LOGOUT_EVENT"));
    Util::Sleeper::sleep(1000);
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    std::vector<std::string> keys;
    plugins->getPluginList(keys);
    Poco::Logger& root = Poco::Logger::root();
    for (const std::string& key : keys) {
        if (plugins->getPluginType(key) != "ApplicationPlugin") continue;
        if (!plugins->stopPlugin(key)) root.trace("Failed to stop plugin..");
        // While the application exits, the plug-ins stay registered until the library goes.
        if (!Orvane::ApplicationExiting() && !plugins->unloadPlugin(key)) {
            root.trace("Failed to unload plugin..");
        }
    }
}

}  // namespace System
}  // namespace Orvane
