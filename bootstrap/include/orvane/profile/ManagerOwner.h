#pragma once
// ManagerOwner: the owner of the data managers, as the profile and runner areas reach it.

#include <functional>
#include <string>

namespace Orvane {
namespace Misc {
class ConfigDb;
}  // namespace Misc

namespace System {
class MessageDispatcher;
}  // namespace System

namespace Data {

class ActivityManager;
class ConfigManager;
class GroupManager;
class InvitationManager;
class MailManager;
class NetworkManager;
class PathFilterManager;
class PeerManager;
class ProfileManager;

/// What the data managers and the application runner ask of the object that owns the data
/// managers (the local command service). The owner lives in a higher area and registers
/// itself when the library is loaded (tests of lower areas register one of their own).
///
/// Lock order, for every thread: the profile manager's session lock, the plug-in manager's
/// operations lock, the profile lock, the plug-in manager's registry lock, the profile
/// database's, the peer registry's.
class ManagerOwner {
public:
    virtual ~ManagerOwner();

    /// The profile manager; never null while the owner exists.
    virtual ProfileManager* getProfileManager() = 0;
    /// The peer registry; never null while the owner exists.
    virtual PeerManager* getPeerManager() = 0;
    /// The group manager; never null while the owner exists.
    virtual GroupManager* getGroupManager() = 0;
    /// The invitation manager; never null while the owner exists.
    virtual InvitationManager* getInvitationManager() = 0;
    /// The activity log; never null while the owner exists.
    virtual ActivityManager* getActivityManager() = 0;
    /// The configuration values of the logged-in profile; never null while the owner exists.
    virtual ConfigManager* getConfigManager() = 0;
    /// The path filters of the logged-in profile; never null while the owner exists.
    virtual PathFilterManager* getPathFilterManager() = 0;
    /// The peer mail of the logged-in profile; never null while the owner exists.
    virtual MailManager* getMailManager() = 0;
    /// The network settings and state; never null while the owner exists.
    virtual NetworkManager* getNetworkManager() = 0;
    /// The profile manager's database: never null, open only while a profile is logged in.
    virtual Misc::ConfigDb* getConfigDB() = 0;

    /// Called by the profile manager after a profile has logged in, on the caller's thread:
    /// loads the profile's plug-ins and logs the data managers in. Takes the profile
    /// manager's session lock itself, and must be called without the profile lock.
    virtual void processLogin() = 0;
    /// Called by the profile manager when a profile logs out and by the runner at shutdown:
    /// announces the logout, then stops (and, unless the application is exiting, unloads)
    /// the application plug-ins. Takes the profile manager's session lock itself, and must
    /// be called without the profile lock.
    virtual void processLogout() = 0;

    /// The owner's life as a service, driven by the application runner on its own thread.
    /// The defaults do nothing and answer true (owners made by tests of lower areas).
    ///
    /// Once, before the services start: reads the data root, the plug-in list address and the
    /// peer domain from the settings and initialises the network manager. The folder is
    /// ignored. False when the settings lack one of them.
    virtual bool init(const std::string& path);
    /// Among the services' start-ups, after the system services: registers the service
    /// "UserManager" with the dispatcher, subscribes to its events, starts its timers and its
    /// own thread; returns once that thread runs.
    virtual bool startup(System::MessageDispatcher* dispatcher);
    /// Once, after the core plug-in is loaded and "BOOT_APP_STARTUP_EVENT" posted: makes a
    /// new session security token, sends it to the web server ("corehttpservice",
    /// "MO_SET_ENV") and runs the installed plug-ins' manifest actions for "post" and
    /// "startup" (taking the profile manager's session lock first).
    virtual void onCoreStarted();
    /// Among the services' shutdowns: cancels the subscriptions, stops the timers,
    /// unregisters and joins the service thread (queued messages are dropped). Safe without
    /// `startup` and more than once.
    virtual bool shutdown();

    /// The registered owner, made on its first use; null when none is registered (or after
    /// it has gone). Any thread.
    static ManagerOwner* get();
    /// Registers how to reach the owner, for every thread; an empty function unregisters.
    static void registerAccessor(std::function<ManagerOwner*()> accessor);

protected:
    /// Makes the lower areas' seams answer from this owner's managers: the logged-in
    /// profile of `Util::ProfileAccess`, and the peer registry's add of
    /// `Data::PeerRegistryAccess` (which stores and announces the peer).
    void installSeams();
    /// Hands both seams back to the owner that installed them before this one and still
    /// exists (owners made by tests beside the process's own), else to their stand-ins.
    void removeSeams();
};

}  // namespace Data
}  // namespace Orvane
