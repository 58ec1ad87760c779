#pragma once
// UserManager: the local command service, owner of the data managers.

#include "orvane/dispatch/Service.h"
#include "orvane/profile/ManagerOwner.h"

#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <memory>
#include <string>

namespace Orvane {
namespace Data {
class CommentRecordManager;
class EmailManager;
class FavoriteRecordManager;
class GuestUserManager;
class PathFilterManager;
class RemoteAccessManager;
class TagRecordManager;
}  // namespace Data

namespace System {

/// The service "UserManager". It makes one of each data manager when it is constructed,
/// hands them out (never null while it exists) and deletes them with itself. While it exists
/// the lower areas' `Util::ProfileAccess` and `Data::PeerRegistryAccess` answer from its
/// managers; both are restored when it goes. Reached through `Orvane::UserManager()`.
class UserManager : public Service, public Data::ManagerOwner {
public:
    /// Makes the data managers and installs the lower areas' seams.
    UserManager();
    /// Restores the seams and deletes the data managers (does not log the profile out).
    ~UserManager() override;
    UserManager(const UserManager&) = delete;
    UserManager& operator=(const UserManager&) = delete;

    /// Takes the data root ("AppRoot"), the plug-in list address ("PluginListURL") and the
    /// peer domain ("Domain") from the settings, gives the domain to the profile manager and
    /// reads the network settings (once). False when the settings lack one of them.
    bool init(const std::string& path) override;
    /// "UserManager".
    const std::string& name() const override;
    /// Registers with the dispatcher and starts the uptime.
    bool startup(MessageDispatcher* dispatcher) override;
    /// Unregisters from the dispatcher it was started with.
    bool shutdown() override;
    /// Commands, peer messages, events and timer ticks; none is acted on yet.
    void onMessage(const void* sender, Data::MessagePtr& message) override;

    Data::ProfileManager* getProfileManager() override;
    Data::PeerManager* getPeerManager() override;
    Data::GroupManager* getGroupManager() override;
    Data::InvitationManager* getInvitationManager() override;
    Data::ActivityManager* getActivityManager() override;
    Data::ConfigManager* getConfigManager() override;
    Data::PathFilterManager* getPathFilterManager() override;
    Data::MailManager* getMailManager() override;
    Data::NetworkManager* getNetworkManager() override;
    Misc::ConfigDb* getConfigDB() override;
    /// The remote-access settings and history; never null.
    Data::RemoteAccessManager* getRemoteAccessManager();
    /// The e-mail relay with its daily limit; never null.
    Data::EmailManager* getEmailManager();
    /// The guest users; never null.
    Data::GuestUserManager* getGuestUserManager();
    /// The comments; never null.
    Data::CommentRecordManager* getCommentRecordManager();
    /// The tags; never null.
    Data::TagRecordManager* getTagRecordManager();
    /// The favourite lists; never null.
    Data::FavoriteRecordManager* getFavoriteRecordManager();

    /// The time since the service was started (since it was made, before `startup`).
    Poco::Timespan getUptime() const;

    /// After a login, under the profile manager's lock: the group manager's and the network
    /// manager's parts of the login, then the path filters are rebuilt; the log line "HomeDir
    /// Not Mounted: Not Loading Plugins on Startup" when the profile's user data folder is
    /// not mounted.
    void processLogin() override;
    /// Under the profile manager's lock: posts "BOOT_PROFILE_LOGOUT_EVENT", pauses 1000 ms
    /// (`Util::Sleeper`) so that the event's subscribers act while the profile is still open,
    /// then stops every application plug-in and, unless the application is exiting, unloads
    /// it (failures only traced on the root logger).
    void processLogout() override;

    /// The data root taken by `init`.
    const std::string& getAppRoot() const { return _appRoot; }

private:
    const std::string _name;
    std::unique_ptr<Data::ProfileManager> _profiles;
    std::unique_ptr<Data::PeerManager> _peers;
    std::unique_ptr<Data::GroupManager> _groups;
    std::unique_ptr<Data::InvitationManager> _invitations;
    std::unique_ptr<Data::ActivityManager> _activities;
    std::unique_ptr<Data::ConfigManager> _config;
    std::unique_ptr<Data::RemoteAccessManager> _remoteAccess;
    std::unique_ptr<Data::EmailManager> _email;
    std::unique_ptr<Data::GuestUserManager> _guests;
    std::unique_ptr<Data::CommentRecordManager> _comments;
    std::unique_ptr<Data::TagRecordManager> _tags;
    std::unique_ptr<Data::FavoriteRecordManager> _favorites;
    std::unique_ptr<Data::PathFilterManager> _pathFilters;
    std::unique_ptr<Data::MailManager> _mail;
    std::unique_ptr<Data::NetworkManager> _network;
    bool _networkInitialised;
    std::string _appRoot;
    std::string _pluginListURL;
    std::string _domain;
    MessageDispatcher* _dispatcher;
    Poco::Timestamp _started;
};

}  // namespace System
}  // namespace Orvane
