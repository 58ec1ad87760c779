#pragma once
// UserManager: the local command service, owner of the data managers.

#include "orvane/dispatch/OpProcessor.h"
#include "orvane/dispatch/Service.h"
#include "orvane/message/AuthKey.h"
#include "orvane/message/RawData.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ManagerOwner.h"

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Poco {
namespace Net {
class HTMLForm;
}  // namespace Net
}  // namespace Poco

namespace Orvane {
namespace Data {
class CommentRecordManager;
class EmailManager;
class FavoriteRecordManager;
class Group;
class GuestUserManager;
class PathFilterManager;
class Profile;
class RemoteAccessManager;
class TagRecordManager;
}  // namespace Data

namespace Patch {
class UpdateManager;
}  // namespace Patch

namespace Util {
class CompressFolderActivity;
class FolderCopyActivity;
class UniqueTokenManager;
class UpdatePluginActivity;
}  // namespace Util

namespace Test {
class UserManagerProbe;
}  // namespace Test

namespace System {

class ManagerFactory;

/// The service "UserManager": every command of the owner's browser (below "/core/"), every
/// peer-protocol message addressed to "UserManager", every event it subscribed to and every
/// tick of its timers arrives here as a message. `onMessage` only queues it; the service's
/// own thread "UserManager" takes the messages one at a time, applies one gate (source at
/// least 70, role at least 100, a logged-in profile) to operations outside the
/// no-authentication set, and calls the handler of the operation from the command table.
/// Answers go to the waiting web request through the sync proxy (`sendSyncResponse`).
///
/// It also owns the sixteen data managers, made by a `ManagerFactory` when it is
/// constructed, handed out (never null while it exists) and deleted with it. While it exists
/// the lower areas' `Util::ProfileAccess` and `Data::PeerRegistryAccess` answer from its
/// managers; both are restored when it goes. The process's one instance is reached through
/// `Orvane::UserManager()`.
///
/// Threads: the application runner calls `init`, `startup`, `onCoreStarted` and `shutdown`;
/// a dispatcher thread calls `onMessage`, and a waiting web request's thread `takeStraight`;
/// the service thread runs the gate, the handlers and their answers, except for the answers
/// that need only the session, the request and the folders (the authentication info, the
/// owner's file listing, a thumbnail the image cache holds), which `takeStraight` gives on
/// the requesting thread; any thread may call the getters and `sendSyncResponse`.
///
/// Sources: the life cycle, the service thread and the getters are in UserManager.cpp; every
/// other group below is headed by the file that defines it.
class UserManager : public Service, public Poco::Runnable, public Data::ManagerOwner {
public:
    /// Where a command reads its form: nowhere, the request body (the message's raw data),
    /// the query ("HTTPRequest" of row "HTTPRequest"), or both, one after the other.
    enum class FormSource { None, Body, Query, BodyAndQuery };

    /// One row of the command table, for inspection.
    struct CommandInfo {
        std::string operation;
        /// The handling member function's name (without the class).
        std::string handler;
        FormSource form;
        /// False while the command is answered by a stand-in.
        bool implemented;
        /// True when the command skips the gate (isNoAuthentication).
        bool noAuthentication;
    };

    /// Makes the data managers with the default factory and installs the lower areas' seams.
    UserManager();
    /// Makes the data managers with `factory` (tests substitute recording managers).
    explicit UserManager(ManagerFactory& factory);
    /// Stops the background activities, restores the seams and deletes the data managers
    /// (does not log the profile out). `shutdown` must have stopped the thread.
    ~UserManager() override;
    UserManager(const UserManager&) = delete;
    UserManager& operator=(const UserManager&) = delete;

    /// Takes the data root ("AppRoot"), the plug-in list address ("PluginListURL") and the
    /// peer domain ("Domain") from the settings, gives the domain to the profile manager and
    /// initialises the network manager (once). The folder is ignored. False when the
    /// settings lack one of them.
    bool init(const std::string& path) override;
    /// "UserManager".
    const std::string& name() const override;
    /// Registers with the dispatcher, subscribes to its fourteen events, starts its four
    /// repeating timers, starts the service thread and returns once that thread runs. True.
    bool startup(MessageDispatcher* dispatcher) override;
    /// Cancels the subscriptions, stops "RECUR30MIN", "PEERTIMER" and "MESSAGETIMER",
    /// unregisters (what `startup` did, if it did), then stops and joins the service thread.
    /// Queued messages are not handled. True.
    bool shutdown() override;
    /// Queues the message for the service thread; nothing else. Dispatcher thread.
    void onMessage(const void* sender, Data::MessagePtr& message) override;
    /// True: a web request's thread hands its command over with takeStraight.
    bool takesStraightPosts() const override;
    /// On the posting thread: answers "getauthenticationinfo" at once, "getfilelist" unless a
    /// guest asks (its own gate first, as on the service thread), and "getfsthumbimage"
    /// when the owner asks for a picture whose thumbnail of that size the image cache holds
    /// for the file's modification time (the look-up and the answer, nothing more); queues
    /// everything else for the service thread, as onMessage does. False once `shutdown` has
    /// stopped the service.
    bool takeStraight(Data::MessagePtr& message) override;
    /// The service thread: gate and command table, until `shutdown`.
    void run() override;
    /// Makes a new random session security token, sends it to the web server
    /// ("corehttpservice", "MO_SET_ENV", row "MS_ENV_SECURITY", field "S_TOKEN", internal key)
    /// and runs the plug-ins' manifest actions for "post" and "startup" under the profile
    /// manager's lock.
    void onCoreStarted() override;

    /// Answers the web request `request` waits with: `reply` as a "text/xml; charset=utf-8"
    /// body with status 200, to "SyncProxyService" with the request's sync-proxy token. A
    /// request without a token gets nothing (a trace line on "UserManager"). Any thread.
    void sendSyncResponse(const Data::MessagePtr& request, const std::string& reply);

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

    /// When the service was made.
    Poco::Timestamp getStartupTime() const;
    /// The time since the service was made.
    Poco::Timespan getUptime() const;

    /// After a login (UserManagerPluginLoading.cpp), under the profile manager's session lock,
    /// on the caller's thread: loads,
    /// initialises and starts the application plug-ins of the program's "plugins" folder,
    /// then of the profile's (when the profile's user data folder is mounted; otherwise the
    /// log line "HomeDir Not Mounted: Not Loading Plugins on Startup"), checks for a system
    /// update without applying it, refreshes the news feed when its last refresh is a day old
    /// (`checkRSSFeed`), then runs the group manager's and the network manager's
    /// parts of the login and rebuilds the path filters. A plug-in that fails to load,
    /// initialise or start is suspended; in safe mode every plug-in that would load is.
    void processLogin() override;
    /// Under the profile manager's session lock: posts "BOOT_PROFILE_LOGOUT_EVENT", pauses 1000 ms
    /// (`Util::Sleeper`) so that the event's subscribers act while the profile is still open,
    /// then stops every application plug-in of a plug-ins folder and, unless the application
    /// is exiting, unloads it (failures only traced on the root logger). The system plug-ins
    /// that start-up loaded from the program folder stay loaded and started, whatever their
    /// type: the shutdown stops them.
    void processLogout() override;

    // UserManagerAccounts.cpp: remote administration, saved passwords, the login time.

    /// The data root taken by `init`.
    const std::string& getAppRoot() const { return _appRoot; }

    /// The setting "RemoteAdmin": whether profiles may be administered (created, recovered,
    /// deleted, reset) from outside this computer.
    bool allowRemoteAdmin() const;
    /// The notification of a password kept for the user: does nothing (its arguments are
    /// never logged).
    void sendSavePasswordMessage(const std::string& profile, const std::string& password,
                                 const std::string& secretAnswer);
    /// When the owner last logged in through "loginprofile" (the service's construction
    /// before that). Any thread.
    Poco::Timestamp getLoginTime() const;
    /// Whether the last "loginprofile" asked for safe mode (application plug-ins are then
    /// suspended instead of started). Any thread.
    bool isSafeMode() const { return _safeMode; }

    // UserManagerCommands.cpp: the command table.

    /// The command table, in registration order.
    static std::vector<CommandInfo> commandTable();
    /// True when the operation skips the gate.
    bool isNoAuthentication(const std::string& operation) const;

private:
    friend class Test::UserManagerProbe;  // tests reach the handlers' shared functions

    // UserManagerCommands.cpp: the command table as data, and the gate's tables
    // (`fillTables`); UserManager.cpp: the service thread's gate and its refusals.

    typedef void (UserManager::*HandlerMethod)(const void*, Data::MessagePtr&);
    struct CommandEntry {
        const char* operation;
        const char* handler;
        FormSource form;
        HandlerMethod method;   // null: answered by the stand-in
        bool noAuthentication;  // skips the gate
    };
    /// The command table as data, in registration order.
    static const std::vector<CommandEntry>& commandEntries();
    /// The entry of an operation, or null.
    static const CommandEntry* findEntry(const std::string& operation);

    /// A refusal of the gate: result type and reason text (translated when sent).
    struct Refusal {
        const char* type;
        const char* reason;
    };
    static const Refusal BAD_SOURCE;
    static const Refusal BAD_ROLE;
    static const Refusal NO_PROFILE;

    void fillTables();
    /// The gate and the command table for one message, on the calling thread.
    void handle(Data::MessagePtr& message);
    /// handle(), with what it throws logged instead of passed on.
    void handleLogged(Data::MessagePtr& message);
    /// Runs the handler of a command that skips the gate on the calling thread, as handle()
    /// would: what it throws is logged, and answered as answerIfFailed does.
    void answerHere(Data::MessagePtr& message,
                    void (UserManager::*handler)(const void*, Data::MessagePtr&));
    /// Notes that `request`, if the calling thread is handling it in handle(), is answered.
    void markAnswered(const Data::MessagePtr& request) const;
    /// After the calling thread's handler of `message` ran: when it threw before it answered,
    /// answers the failure envelope of the operation (a request waiting on the sync proxy).
    void answerIfFailed(const Data::MessagePtr& message, bool threw);
    /// takeStraight's thumbnail cache hit: true when answered, false (nothing answered) when
    /// the service thread must take the request.
    bool answerCachedThumbnail(Data::MessagePtr& message);
    /// The refusal of the gate's first failing test, or null when all three pass.
    const Refusal* gateRefusal(const Data::MessagePtr& message, bool& sourceFailed) const;
    void refuse(const Data::MessagePtr& message, const Refusal& refusal);
    MessageDispatcher* dispatcher() const { return _dispatcher.load(); }
    void post(const Data::MessagePtr& message, const char* what);
    std::string sessionSecurityToken() const;

    // What every handler shares (UserManagerCommands.cpp, with the command table).

    /// The gate again, for a handler outside the no-authentication set: true when the
    /// message passes; otherwise the refusal is answered, a failed source test also logs
    /// "Authentication Error: " and the handler's qualified name on the root logger.
    bool passesGate(const Data::MessagePtr& message, const char* handler);
    /// The handler's form from `source` (`Body` or `Query`): the text after "/form?",
    /// URL-decoded by Poco's HTMLForm.
    static void readForm(const Data::MessagePtr& message, FormSource source,
                         Poco::Net::HTMLForm& form);
    /// The form from where the command table says the message's operation reads it (a body
    /// or a query command).
    static void readForm(const Data::MessagePtr& message, Poco::Net::HTMLForm& form);
    bool onAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthSource source);
    bool onAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthRole role);
    bool onAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthLocation location);

    // UserManagerAccounts.cpp: accounts, login and the browser session, profile settings and
    // passwords.
    void onGetProfileList(const void* sender, Data::MessagePtr& message);
    void onBeginProfileCreation(const void* sender, Data::MessagePtr& message);
    void onCheckID(const void* sender, Data::MessagePtr& message);
    void onCheckOrvaneURL(const void* sender, Data::MessagePtr& message);
    void onCreateProfile(const void* sender, Data::MessagePtr& message);
    void onGetAuthenticationInfo(const void* sender, Data::MessagePtr& message);
    void onLoginProfile(const void* sender, Data::MessagePtr& message);
    void onAuthenticateProfile(const void* sender, Data::MessagePtr& message);
    void onLogoutProfile(const void* sender, Data::MessagePtr& message);
    void onLockSession(const void* sender, Data::MessagePtr& message);
    void onDeleteProfile(const void* sender, Data::MessagePtr& message);
    void onResetProfile(const void* sender, Data::MessagePtr& message);
    void onRecoverProfile(const void* sender, Data::MessagePtr& message);
    void onGetInternalProfileInfo(const void* sender, Data::MessagePtr& message);
    void onRecoverNewAccount(const void* sender, Data::MessagePtr& message);
    void onGetProfileSettings(const void* sender, Data::MessagePtr& message);
    void onSetProfileSettings(const void* sender, Data::MessagePtr& message);
    void onUpdatePassword(const void* sender, Data::MessagePtr& message);
    void onResetPassword(const void* sender, Data::MessagePtr& message);

    // UserManagerGuestCommands.cpp: guest users.
    void onGetGuestUserList(const void* sender, Data::MessagePtr& message);
    void onAddGuestUser(const void* sender, Data::MessagePtr& message);
    void onUpdateGuestUser(const void* sender, Data::MessagePtr& message);
    void onRemoveGuestUser(const void* sender, Data::MessagePtr& message);
    void onLoginGuest(const void* sender, Data::MessagePtr& message);
    void onLogoutGuest(const void* sender, Data::MessagePtr& message);
    void onGuestStatus(const void* sender, Data::MessagePtr& message);
    void onGetGuestImage(const void* sender, Data::MessagePtr& message);

    // UserManagerPluginLoading.cpp: plug-ins of a login.

    /// One pass over the plug-ins folder `folder` (ending in a separator): every sub-folder is
    /// checked (partly installed: deleted; bad manifest or unmet requirements: skipped; an
    /// update check; suspended: skipped; safe mode: suspended), then loaded, initialised and
    /// started. Every entry ends with its closing line on the root logger; an exception ends
    /// the entry, not the pass. Nothing happens for a folder that does not exist.
    void loadPlugins(const std::string& folder, bool autoUpdate);
    /// "getpluginlaunchlist": source at least 70, role at least 30 (the other users of the web
    /// server too), a logged-in profile; answers the plug-in manager's launch list as it is.
    void OnGetPluginLaunchList(const void* sender, Data::MessagePtr& message);

    // UserManagerPluginCommands.cpp: one plug-in suspended, resumed or deleted, every
    // suspended one of the program's folder resumed, the list pass of "getpluginlist", and
    // the storage events that suspend them all.
    void onSuspendPlugin(const void* sender, Data::MessagePtr& message);
    void onResumePlugin(const void* sender, Data::MessagePtr& message);
    void onResumeAllPlugins(const void* sender, Data::MessagePtr& message);
    void onDeletePlugin(const void* sender, Data::MessagePtr& message);
    void onPlugDiskFull(const void* sender, Data::MessagePtr& message);
    void onUserDataDirUnavailable(const void* sender, Data::MessagePtr& message);
    /// The list pass over the plug-ins folder `folder` (ending in a separator): one
    /// "<plugin>" element per plug-in sub-folder appended to `out`; a plug-in neither
    /// suspended nor loaded gets the suspend mark (not while the plug-in update activity
    /// runs). Nothing for a folder that does not exist.
    void loadPlugins(const std::string& folder, std::ostream& out);
    /// True while the plug-in update activity runs. Service thread.
    bool pluginUpdateRunning() const;
    /// True (and `type` answered with result 0 after an information line) when the plug-in
    /// update activity runs and `key` is empty or names a plug-in of the program's "plugins"
    /// folder: a command that would race the activity's stop, patch and restart of those
    /// plug-ins.
    bool refusedWhileUpdating(const Data::MessagePtr& message, const std::string& type,
                              const std::string& key, const std::string& reply);
    /// The plug-in a suspend, resume or delete command names ("plugin" of its form) in `key`,
    /// after the line `action` + " plugin " + key; false, with `type` answered with result 0,
    /// when the form lacks it, the update activity refuses it, or it is no existing path of
    /// the plug-in folders.
    bool acceptedPluginKey(Data::MessagePtr& message, const std::string& type,
                           const std::string& action, std::string& key);
    /// Loads, initialises and starts the plug-in of `key` in `folder` (a script plug-in when
    /// `script`) under the profile manager's session lock, as resuming does: a failure is traced,
    /// recorded as an activity, the plug-in unloaded when it was loaded and suspended. `error`
    /// receives the loader's error text. False on failure or when no profile is logged in
    /// any more (then nothing is loaded).
    bool startResumedPlugin(const std::string& key, const std::string& folder, bool script,
                            std::string& error);

    // UserManagerPluginInstallCommands.cpp: the installed and the installable plug-ins, an
    // installation from the plug-in list or from an uploaded archive, a plug-in's icon.
    void onGetPluginList(const void* sender, Data::MessagePtr& message);
    void onGetNewPluginList(const void* sender, Data::MessagePtr& message);
    void onInstallNewPlugin(const void* sender, Data::MessagePtr& message);
    void onInstallZip(const void* sender, Data::MessagePtr& message);
    void onGetPluginIcon(const void* sender, Data::MessagePtr& message);

    // UserManagerUpdateCommands.cpp: update checks, the system update, one plug-in's update
    // and the update of all of them in the background.
    void onCheckUpdate(const void* sender, Data::MessagePtr& message);
    void onStartUpdate(const void* sender, Data::MessagePtr& message);
    void onStartPluginUpdate(const void* sender, Data::MessagePtr& message);
    void onStartAllPluginUpdate(const void* sender, Data::MessagePtr& message);
    void onStartAllPluginUpdateStatus(const void* sender, Data::MessagePtr& message);

    // UserManagerNewsCommands.cpp: the news feed kept in the profile.

    /// Fetches the news feed ("RSSURL") into the profile's "RSSNews" unless the last refresh
    /// ("LastRSSCheck") is less than 24 hours old; "RSSNewsUpdated" becomes "1" when the
    /// document changed. Only a status-200 body of at most 4 MiB is taken. True when it
    /// refreshed.
    bool checkRSSFeed();
    void onGetOrvaneNewsUpdate(const void* sender, Data::MessagePtr& message);
    void onGetRSSFeed(const void* sender, Data::MessagePtr& message);

    // UserManagerStatusCommands.cpp: the system status, which hands out the form token.
    void OnGetSystemStatus(const void* sender, Data::MessagePtr& message);

    // UserManagerAccounts.cpp: what the account commands share.

    /// A reply to `request` that carries cookie fields: "SYNC" to "SyncProxyService" with the
    /// request's token, status 200, "text/xml; charset=utf-8".
    Data::MessagePtr cookieAnswer(const Data::MessagePtr& request);
    /// Sets `reply` as the answer's body and posts it (nothing without a token).
    void postCookieAnswer(const Data::MessagePtr& request, Data::MessagePtr& answer,
                          const std::string& reply);
    /// After a creation or recovery: switches "RemoteAdmin" off when it is on.
    void endRemoteAdmin();
    /// Hands "savepassword" and "savesecretans" to `sendSavePasswordMessage` when both are
    /// in the form.
    void passOnSavedPassword(const Poco::Net::HTMLForm& form, const std::string& profile);
    /// Creates (or, with `recover`, recreates) the profile and answers `operation` with the
    /// result; after a success remote administration ends and a saved password is passed on.
    void createAndAnswer(Data::MessagePtr& message, const Poco::Net::HTMLForm& form,
                         Data::Profile& profile, const std::string& operation, bool recover);

    // UserManagerEvents.cpp: events, timers and peer-protocol forwarding.
    void onEventNotification(const void* sender, Data::MessagePtr& message);
    void onNetworkSendFailed(const void* sender, Data::MessagePtr& message);
    void onTimer(const void* sender, Data::MessagePtr& message);
    void onPeerHello(const void* sender, Data::MessagePtr& message);
    void onPeerHelloOk(const void* sender, Data::MessagePtr& message);
    void onPeerInfo(const void* sender, Data::MessagePtr& message);
    void onGroupInfo(const void* sender, Data::MessagePtr& message);
    void onGroupHello(const void* sender, Data::MessagePtr& message);
    /// True when a peer-protocol message may be forwarded: a profile is logged in and it came
    /// from the network or from inside the process.
    bool mayForward(const Data::MessagePtr& message, const char* handler);
    /// Starts the one-shot timer "OWEDMAILTIMER" for when the first mail the mail manager owes
    /// a connection or a greeting is due, unless nothing is owed or the timer is pending.
    void scheduleOwedMail();
    /// The commands whose handlers are still to come (UserManagerCommands.cpp): the gate, then
    /// "<unknownoperation></unknownoperation>".
    void onStandIn(const void* sender, Data::MessagePtr& message);

    // UserManagerPeerProtocol.cpp: the group, invitation, mail and hand-over messages of
    // peers, passed on to their managers.
    void onAcceptInvitationMessage(const void* sender, Data::MessagePtr& message);
    void onAcceptInvitationOKMessage(const void* sender, Data::MessagePtr& message);
    void onAcceptInvitationOKOKMessage(const void* sender, Data::MessagePtr& message);
    void onAcceptInvitationFailMessage(const void* sender, Data::MessagePtr& message);
    void onGroupInvitationMessage(const void* sender, Data::MessagePtr& message);
    void onGroupInvitationOKMessage(const void* sender, Data::MessagePtr& message);
    void onSyncGroupList(const void* sender, Data::MessagePtr& message);
    void onUnknownGroup(const void* sender, Data::MessagePtr& message);
    void onRemoveGroupMessage(const void* sender, Data::MessagePtr& message);
    void onApplyGroupList(const void* sender, Data::MessagePtr& message);
    void onMailMessage(const void* sender, Data::MessagePtr& message);
    void onMailMessageOKMessage(const void* sender, Data::MessagePtr& message);
    void onBeginAssignGroupOwnerMessage(const void* sender, Data::MessagePtr& message);
    void onBeginAssignGroupOwnerOKMessage(const void* sender, Data::MessagePtr& message);
    void onBeginAssignGroupOwnerOKOKMessage(const void* sender, Data::MessagePtr& message);

    // UserManagerFileCommands.cpp: what the file and media commands share.

    /// How the guest gate of a command that a guest may send ended.
    enum class GuestGate {
        Owner,  ///< not a guest: the owner checks come next
        Guest,  ///< a guest whom the file-sharing or sync plug-in allowed: serve as the owner
        Done    ///< handed off or refused: nothing more to do
    };
    /// The source test alone (at least 70): false after the refusal "Bad Source" was answered
    /// and "Authentication Error: " with the handler's qualified name logged on the root
    /// logger.
    bool passesSource(const Data::MessagePtr& message, const char* handler);
    /// A guest's request (role 30) goes to the file-sharing plug-in ("zuzevorizo" when that
    /// is loaded, else "portico"), or to "sync" when `toSync`, until it comes back with row
    /// "GUESTACCESS" field "ALLOW"; `alwaysHandOff` sends it even then. A request that came
    /// back refused ("ALLOW" 0), or whose target is not loaded, is answered "Bad Role" at
    /// once.
    GuestGate guestGate(Data::MessagePtr& message, bool alwaysHandOff, bool toSync);
    /// Re-addresses the request to `target` and posts it, with every row, through the
    /// service's dispatcher; "Bad Role" instead when no plug-in of that name is loaded.
    void handOff(Data::MessagePtr& message, const std::string& target);
    /// Posts a reply the handler built itself (to "SyncProxyService", with the request's
    /// token) and notes that the request was answered; nothing when the request has no token.
    void postReply(const Data::MessagePtr& request, Data::MessagePtr reply);

    // The log lines of a failed file or media command, on "UserManager" at error level.
    // `handler` is the handler's name without the class ("onGetFileList").

    /// "UserManager:" + qualified name + ": Caught [" + what + "]".
    void logBracket(const char* handler, const std::string& what) const;
    /// "UserManager:" + qualified name + " Exception [" + what + "] caught ".
    void logCaught(const char* handler, const std::string& what) const;
    /// "UserManager:" + qualified name + " unknown exception caught ".
    void logCaughtUnknown(const char* handler) const;
    /// Qualified name + " Caught UnHandled std::exception : " + what.
    static void logUnhandled(const char* handler, const std::string& what);
    /// Qualified name + " Caught UnHandled Unknown Exception ".
    static void logUnhandledUnknown(const char* handler);
    /// Qualified name + " - Caught unhandled Poco exception [" + message + "]".
    static void logPoco(const char* handler, const std::string& message);
    /// Qualified name + " - Caught unknown exception ".
    static void logPocoUnknown(const char* handler);

    // UserManagerFileCommands.cpp: files and folders.
    void onGetDirectoryList(const void* sender, Data::MessagePtr& message);
    void onGetFileList(const void* sender, Data::MessagePtr& message);
    void onGetFilePositionInList(const void* sender, Data::MessagePtr& message);
    void onSplitFilePaths(const void* sender, Data::MessagePtr& message);
    void onGetAuthURL(const void* sender, Data::MessagePtr& message);
    void onLaunchExplorer(const void* sender, Data::MessagePtr& message);
    void onGetCapabilities(const void* sender, Data::MessagePtr& message);
    void onDownloadFile(const void* sender, Data::MessagePtr& message);
    void onOpenIDLogin(const void* sender, Data::MessagePtr& message);
    void onCancelSync(const void* sender, Data::MessagePtr& message);
    void onAddRoot(const void* sender, Data::MessagePtr& message);
    void onRemoveRoot(const void* sender, Data::MessagePtr& message);
    void onListRoots(const void* sender, Data::MessagePtr& message);
    void onEnableRoots(const void* sender, Data::MessagePtr& message);

    // UserManagerImageCommands.cpp: pictures (thumbnails, slides, folder covers, rotation).
    void onGetFSThumbImage(const void* sender, Data::MessagePtr& message);
    void onGetFSSlideImage(const void* sender, Data::MessagePtr& message);
    void onGetFolderJpg(const void* sender, Data::MessagePtr& message);
    void onRotateFSImage(const void* sender, Data::MessagePtr& message);
    /// Answers `request` with the picture at `path` fitted into width x height as a JPEG
    /// thumbnail, from the folder's image cache when it holds one of the file's modification
    /// time, else scaled now and then stored; the picture "cannot find" when it cannot be read.
    void processThumbImageRequest(const std::string& path, int width, int height,
                                  const Data::MessagePtr& request);
    /// What thumbnails and slides share: the cache table, the default box and the headers.
    enum class PictureKind { Thumbnail, Slide };
    /// Where a scaled picture is kept: the folder's image cache (null when it cannot be
    /// opened), the row's key and the file's modification time.
    struct PictureSlot;
    /// The cached bytes of the picture at `path` in that size, null when the cache holds none
    /// for the file's modification `stamp` (Data::pictureFileStamp); fills `slot` for storing
    /// a fresh one.
    Data::RawDataPtr cachedPicture(PictureKind kind, const std::string& path,
                                   const std::string& stamp, int width, int height,
                                   PictureSlot& slot, const char* handler) const;
    /// Answers `request` with the JPEG `bytes` of a picture called `name`.
    void answerPicture(PictureKind kind, const std::string& name, const Data::RawDataPtr& bytes,
                       const Data::MessagePtr& request);
    /// The work of `processThumbImageRequest` for either kind; failures are logged under
    /// `handler`.
    void serveScaledPicture(PictureKind kind, const std::string& path, int width, int height,
                            const Data::MessagePtr& request, const char* handler);
    /// The work of onGetFSThumbImage and onGetFSSlideImage: the gates, then the query's
    /// "name", "width" and "height" (`defaultWidth` x `defaultHeight` when absent) served as
    /// `kind`, failures of the serving logged under `servingName`.
    void onGetFSScaledImage(Data::MessagePtr& message, const char* handler, PictureKind kind,
                            int defaultWidth, int defaultHeight, const char* servingName);
    /// Answers `request` with the member `member` of "resources.zip".
    void answerDefaultPicture(const Data::MessagePtr& request, const char* member);

    // UserManagerZipCommands.cpp: zipped folders.
    void onStartZip(const void* sender, Data::MessagePtr& message);
    void onZipStatus(const void* sender, Data::MessagePtr& message);
    void onDownloadAsZip(const void* sender, Data::MessagePtr& message);
    void onSendFileComplete(const void* sender, Data::MessagePtr& message);
    void onAbandonZip(const void* sender, Data::MessagePtr& message);
    /// The 404 answer of a zip that cannot be sent: the envelope "downloadaszip", 0.
    void answerNoZip(const Data::MessagePtr& request);

    // UserManagerLanguageCommands.cpp: translations, language, documents and branding.
    void onGetUITranslations(const void* sender, Data::MessagePtr& message);
    void onChangeLanguage(const void* sender, Data::MessagePtr& message);
    void onGetLanguageList(const void* sender, Data::MessagePtr& message);
    void onGetTOS(const void* sender, Data::MessagePtr& message);
    void onGetAck(const void* sender, Data::MessagePtr& message);
    void onGetContributions(const void* sender, Data::MessagePtr& message);
    void onGetCustomizationData(const void* sender, Data::MessagePtr& message);
    void onGetCustomImage(const void* sender, Data::MessagePtr& message);
    /// Answers `request` with the member `member` of "resources.zip" as the archive reader
    /// gives it; a damaged archive is logged under `handler` and answered 404.
    void answerDocument(const Data::MessagePtr& request, const char* member, const char* handler);

    // UserManagerSettingsCommands.cpp: general, system and per-profile settings, the log
    // level, remote administration and the HTTPS switch.
    void onGetGeneralSettings(const void* sender, Data::MessagePtr& message);
    void onGetSystemSettings(const void* sender, Data::MessagePtr& message);
    void onSetSystemSettings(const void* sender, Data::MessagePtr& message);
    void onSetConfigItem(const void* sender, Data::MessagePtr& message);
    void onGetConfigItem(const void* sender, Data::MessagePtr& message);
    void onSetLogLevel(const void* sender, Data::MessagePtr& message);
    void onGetLogLevel(const void* sender, Data::MessagePtr& message);
    void onSetRemoteAdmin(const void* sender, Data::MessagePtr& message);
    void onGetRemoteAdmin(const void* sender, Data::MessagePtr& message);
    void onSetSSLAccess(const void* sender, Data::MessagePtr& message);
    void onGetSSLAccess(const void* sender, Data::MessagePtr& message);

    // UserManagerNetworkCommands.cpp: IP authorisation records, networking, web access, UPnP
    // and the speed limit.
    void onGetIPAuthList(const void* sender, Data::MessagePtr& message);
    void onAddIpAuthRec(const void* sender, Data::MessagePtr& message);
    void onDeleteIpAuthRec(const void* sender, Data::MessagePtr& message);
    void onEnableNetwork(const void* sender, Data::MessagePtr& message);
    void onDisableNetwork(const void* sender, Data::MessagePtr& message);
    void onSetHTTPAccess(const void* sender, Data::MessagePtr& message);
    void onIPAccessAllowAll(const void* sender, Data::MessagePtr& message);
    void OnGetUpnpData(const void* sender, Data::MessagePtr& message);
    void OnSetUpnpData(const void* sender, Data::MessagePtr& message);
    void OnGetNetworkSpeedData(const void* sender, Data::MessagePtr& message);
    void OnSetNetworkSpeedData(const void* sender, Data::MessagePtr& message);
    /// The work of "addipauthrecord" and "deleteipauthrecord": the query's record, handed to
    /// the network manager's add (`add`) or remove; "<success>1</success>" when it took it.
    void changeIpAuthRecord(Data::MessagePtr& message, bool add);

    // UserManagerRemoteAccessCommands.cpp: the remote-access switches, allow list and history.
    void onAddNewRemoteAccessItem(const void* sender, Data::MessagePtr& message);
    void onRemoveRemoteAccessItem(const void* sender, Data::MessagePtr& message);
    void onEnableRemoteAccess(const void* sender, Data::MessagePtr& message);
    void onEnableRemoteAccessAllowAll(const void* sender, Data::MessagePtr& message);
    void onGetRemoteAccessList(const void* sender, Data::MessagePtr& message);
    void OnAddRemoteAccessHistoryItem(const void* sender, Data::MessagePtr& message);
    void OnGetRemoteAccessHistoryItems(const void* sender, Data::MessagePtr& message);
    void OnDeleteAllRemoteAccessHistoryItems(const void* sender, Data::MessagePtr& message);

    // UserManagerGroupCommands.cpp: the profile's groups and their members.
    void onGetGroupList(const void* sender, Data::MessagePtr& message);
    void onAddNewGroup(const void* sender, Data::MessagePtr& message);
    void onUpdateGroup(const void* sender, Data::MessagePtr& message);
    void onRemoveGroup(const void* sender, Data::MessagePtr& message);
    void onAssignGroupOwner(const void* sender, Data::MessagePtr& message);
    void onRemoveGroupMember(const void* sender, Data::MessagePtr& message);
    /// Adds the activity `text` of a completed group action (level 2, source 5).
    void addGroupActivity(const std::string& text);

    // UserManagerInvitationCommands.cpp: the invitations sent, received and accepted, their
    // cancellation and acceptance, and inviting peers directly or by e-mail.
    void onGetSentInvites(const void* sender, Data::MessagePtr& message);
    void onGetPendingInvites(const void* sender, Data::MessagePtr& message);
    void onGetAcceptedInvites(const void* sender, Data::MessagePtr& message);
    void onGetInvitesUpdate(const void* sender, Data::MessagePtr& message);
    void onDeleteInvitation(const void* sender, Data::MessagePtr& message);
    void onAcceptInvitation(const void* sender, Data::MessagePtr& message);
    void onAcceptDirectInvitation(const void* sender, Data::MessagePtr& message);
    void onInviteUserToGroupDirect(const void* sender, Data::MessagePtr& message);
    void onInviteUserToGroup(const void* sender, Data::MessagePtr& message);
    /// Adds the activity `text` of a completed invitation action (level 2, source 9).
    void addInvitationActivity(const std::string& text);
    /// The "<invites>" list of the invitations of `statuses`, each status's in the store's
    /// order; "fromid" names the invitee when `fromInvitee`, else the inviting peer, and
    /// "groupdesc" is written when `withDescription`.
    std::string invitationList(const std::vector<std::string>& statuses, bool fromInvitee,
                               bool withDescription);
    /// The private-group refusal, answered when `group` is private and the profile does not
    /// own it; true when answered.
    bool refusedPrivateInvite(const Data::MessagePtr& message, const Data::Group& group);
    /// True when `address` is an e-mail address; otherwise the refusal of "inviteusertogroup"
    /// is answered after the error line " : Bad Email Address".
    bool acceptedInviteAddress(const Data::MessagePtr& message, const std::string& address);

    // UserManagerRelayCommands.cpp: the relay switch and its state.
    void onEnableRelay(const void* sender, Data::MessagePtr& message);
    void onDisableRelay(const void* sender, Data::MessagePtr& message);
    void onClearRelayIP(const void* sender, Data::MessagePtr& message);
    void onGetRelayStatus(const void* sender, Data::MessagePtr& message);

    // UserManagerStoreCommands.cpp: the application store account and its list.
    void onSetOrvaneStoreCredentials(const void* sender, Data::MessagePtr& message);
    void onClearOrvaneStoreCredentials(const void* sender, Data::MessagePtr& message);
    void onIsOrvaneStoreCredentialsSet(const void* sender, Data::MessagePtr& message);
    void onGetStoreAppsList(const void* sender, Data::MessagePtr& message);

    // UserManagerBackupCommands.cpp: the data root's size and its copy into another folder.
    void onGetAppRootSize(const void* sender, Data::MessagePtr& message);
    void onStartAppRootBackup(const void* sender, Data::MessagePtr& message);
    void onAppRootBackupStatus(const void* sender, Data::MessagePtr& message);
    /// Adds the sizes of the plain files below `folder` to the size counter; hidden entries
    /// and what lies below hidden folders are left out, and symbolic links are not followed
    /// (neither counted nor entered). An entry that fails is skipped; a failure to list
    /// `folder` itself passes to the caller.
    void recursiveFolderSize(const std::string& folder);

    // UserManagerPeerCommands.cpp: the peers the profile knows, their groups and their blocks.
    void onGetUsers(const void* sender, Data::MessagePtr& message);
    void onGetUsersForGroup(const void* sender, Data::MessagePtr& message);
    void onGetPeerInfo(const void* sender, Data::MessagePtr& message);
    void onGetGroupsForUser(const void* sender, Data::MessagePtr& message);
    void onGetBlockedPeers(const void* sender, Data::MessagePtr& message);
    void onBlockPeer(const void* sender, Data::MessagePtr& message);
    void onUnblockPeer(const void* sender, Data::MessagePtr& message);
    void onIsPeerBlocked(const void* sender, Data::MessagePtr& message);

    // UserManagerMailCommands.cpp: the peer mail of the profile.
    void onSendNewMessage(const void* sender, Data::MessagePtr& message);
    void onDeleteMessages(const void* sender, Data::MessagePtr& message);
    void onSendFailedMessages(const void* sender, Data::MessagePtr& message);
    void onGetMessages(const void* sender, Data::MessagePtr& message);
    void onSearchMessages(const void* sender, Data::MessagePtr& message);
    void onSetMessageRead(const void* sender, Data::MessagePtr& message);
    void onGetMessagesUpdate(const void* sender, Data::MessagePtr& message);
    /// The outbox's pass after a mail is written, while the network is on line.
    void passOverOutbox();

    // UserManagerActivityCommands.cpp: the activity log.
    void onGetActivity(const void* sender, Data::MessagePtr& message);
    void onGetActivityByLevel(const void* sender, Data::MessagePtr& message);
    /// Answers an activity page: the query's "start", "num" and `filter` fields passed to
    /// `page` (filter, start, count), whose text is the reply; a query without them, or a page
    /// that cannot be read, answers no activities.
    void sendActivityPage(const Data::MessagePtr& message, const char* filter,
                          const std::function<std::string(int, int, int)>& page);
    void onDeleteAllActivity(const void* sender, Data::MessagePtr& message);
    void onDeleteActivity(const void* sender, Data::MessagePtr& message);
    /// Adds an entry dated now to the logged-in profile's log; nothing is stored while no
    /// profile is logged in, and an entry that cannot be stored is dropped. Never throws.
    void addActivity(Data::Activity::Level level, Data::Activity::Source source,
                     const std::string& text);

    // UserManagerPictureCommands.cpp: the pictures of profiles, peers, groups and invitations.
    void onGetProfileImage(const void* sender, Data::MessagePtr& message);
    void onGetPeerImage(const void* sender, Data::MessagePtr& message);
    void onGetGroupImage(const void* sender, Data::MessagePtr& message);
    void onGetInvitationImage(const void* sender, Data::MessagePtr& message);
    /// Answers `request` with the stored picture `bytes` as "image/png", or with the
    /// resource archive's `fallback` when there are none.
    void answerStoredPicture(const Data::MessagePtr& request, const Data::RawDataPtr& bytes,
                             const char* fallback);

    // UserManagerRecordCommands.cpp: comments, tags, favourites and path filters.
    void onAddComment(const void* sender, Data::MessagePtr& message);
    void onRemoveComment(const void* sender, Data::MessagePtr& message);
    void onGetComments(const void* sender, Data::MessagePtr& message);
    void onAddTag(const void* sender, Data::MessagePtr& message);
    void onRemoveTag(const void* sender, Data::MessagePtr& message);
    void onGetTags(const void* sender, Data::MessagePtr& message);
    void onSetFavorite(const void* sender, Data::MessagePtr& message);
    void onUnsetFavorite(const void* sender, Data::MessagePtr& message);
    void onUpdateFavoriteOrder(const void* sender, Data::MessagePtr& message);
    void OnAddFavoriteList(const void* sender, Data::MessagePtr& message);
    void OnRemoveFavoriteList(const void* sender, Data::MessagePtr& message);
    void OnUpdateFavoriteList(const void* sender, Data::MessagePtr& message);
    void OnGetAllFavoriteLists(const void* sender, Data::MessagePtr& message);
    void OnGetFavoritesInList(const void* sender, Data::MessagePtr& message);
    void onAddPathFilter(const void* sender, Data::MessagePtr& message);
    void onRemovePathFilter(const void* sender, Data::MessagePtr& message);
    void onGetPathFilter(const void* sender, Data::MessagePtr& message);
    /// The guarded part of a record command: `work` starts from `fallback` as the reply and
    /// may replace it; what it leaves is answered. An exception is logged in the caught form
    /// with the handler's qualified name and `fallback` is answered instead.
    void answerGuarded(const Data::MessagePtr& message, const char* handler,
                       const std::string& fallback, const std::function<void(std::string&)>& work);

    std::atomic<MessageDispatcher*> _dispatcher;
    const std::string _name;
    std::string _appRoot;
    std::string _pluginListURL;
    std::string _domain;
    mutable std::mutex _tokenMutex;
    std::string _sessionToken;  // guarded by _tokenMutex

    std::unique_ptr<Data::PeerManager> _peers;
    std::unique_ptr<Data::GroupManager> _groups;
    std::unique_ptr<Data::ActivityManager> _activities;
    std::unique_ptr<Data::ConfigManager> _config;
    std::unique_ptr<Data::ProfileManager> _profiles;
    std::unique_ptr<Data::NetworkManager> _network;
    std::unique_ptr<Data::InvitationManager> _invitations;
    std::unique_ptr<Data::MailManager> _mail;
    std::unique_ptr<Data::RemoteAccessManager> _remoteAccess;
    std::unique_ptr<Patch::UpdateManager> _updates;
    std::unique_ptr<Data::EmailManager> _email;
    std::unique_ptr<Data::GuestUserManager> _guests;
    std::unique_ptr<Data::CommentRecordManager> _comments;
    std::unique_ptr<Data::TagRecordManager> _tags;
    std::unique_ptr<Data::FavoriteRecordManager> _favorites;
    std::unique_ptr<Data::PathFilterManager> _pathFilters;
    bool _networkInitialised;

    Poco::Thread _thread;
    std::atomic<bool> _stop;
    bool _started;   // startup ran and shutdown has not yet undone it (runner's thread)
    bool _joinable;  // the thread was started and not yet joined (runner's thread)
    Poco::Event _threadStarted;
    Poco::NotificationQueue _queue;
    Poco::Timestamp _startupTime;
    std::set<std::string> _noAuthentication;
    std::unique_ptr<Util::UniqueTokenManager> _formTokens;
    std::atomic<bool> _safeMode;
    mutable std::mutex _loginTimeMutex;
    Poco::Timestamp _loginTime;  // guarded by _loginTimeMutex
    std::unique_ptr<Util::FolderCopyActivity> _folderCopy;
    Poco::Int64 _sizeCounter;  // the data root's size, as the last measure left it
    std::unique_ptr<Util::UpdatePluginActivity> _pluginUpdate;
    std::map<std::string, std::shared_ptr<Util::CompressFolderActivity>> _zipTasks;
    // "OWEDMAILTIMER" started and not yet ticked (service thread; shutdown's once it is joined)
    bool _owedMailTimerPending;
    OpProcessor<UserManager> _commands;
};

}  // namespace System
}  // namespace Orvane
