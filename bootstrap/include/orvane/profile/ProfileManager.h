#pragma once
// ProfileManager: the profiles on disk, the one logged-in profile and its database, login
// and logout, passwords, and the settings the rest of the system reads through it.

#include "orvane/activity/CheckURLActivity.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Profile.h"
#include "orvane/util/ClientAttemptsTracker.h"
#include "orvane/util/UniqueTokenManager.h"

#include <memory>
#include <mutex>
#include <string>

namespace Orvane {
namespace Misc {
class ConfigDb;
}  // namespace Misc

namespace Data {

/// Knows the profiles below the data root's "profiles" folder and keeps the logged-in
/// profile (at most one) with its open, encrypted "profile.db". Answers empty values while no
/// profile is logged in and never throws to its callers, except the settings getters, which
/// pass on the settings' SettingNotFound.
///
/// One recursive lock guards the profile; the operations documented as locked hold it for
/// their whole run. The other operations read or write one field under a small lock of their
/// own and may be called while the profile lock is held elsewhere.
///
/// A second recursive lock, the session lock, keeps log-ins, log-outs and the loading,
/// starting, stopping and unloading of application plug-ins one at a time: a log-in or a
/// log-out holds it for its whole run, and the profile lock only while the profile itself
/// changes, never while plug-ins start or stop. Plug-ins read the profile (under the profile
/// lock) as they start and stop, and a plug-in that stops waits for its own threads and for
/// its unregistration, which may wait for threads that read the profile too (a web request
/// asking who is logged in): none of them is held up by a log-out. Lock order: the session
/// lock, the plug-in manager's operations lock, the profile lock, the plug-in manager's
/// registry lock, the database's and the peer registry's; the profile lock is never held
/// while the session lock or the plug-in manager's operations lock is taken.
class ProfileManager {
public:
    /// A hold of the profile lock.
    typedef std::unique_lock<std::recursive_mutex> Lock;

    /// Logged out, database closed; reads the setting "HttpPort" once (0 when unknown).
    ProfileManager();
    /// Deletes the database object; does not log the profile out.
    virtual ~ProfileManager();
    ProfileManager(const ProfileManager&) = delete;
    ProfileManager& operator=(const ProfileManager&) = delete;

    /// Takes the profile lock, as the locked operations do: for a reader that needs several
    /// of them to agree. Never held while plug-ins load, start, stop or unload.
    Lock scopedLock();
    /// Takes the session lock; the owner's log-in and log-out processing and every thread
    /// that loads, starts, stops or unloads application plug-ins (or runs manifest actions)
    /// hold it around that work. Not to be taken while the profile lock is held.
    Lock sessionLock();

    // -- the logged-in profile ----------------------------------------------------------------

    /// True while a profile is logged in.
    virtual bool isProfileLoggedIn() const;
    /// The profile's database object: never null, open only while a profile is logged in.
    /// Callers must not delete it.
    Misc::ConfigDb* getConfigDB() const;
    /// The logged-in profile's name (lower case); empty when none. Read under the field lock
    /// alone: the browser's screens ask for it at every turn.
    std::string getProfile();
    /// A copy of the own PeerID; empty (not valid) when no profile is logged in.
    PeerID getPeerID() const;
    /// The domain of the profiles created here and of the identity service.
    std::string getDomain() const;
    /// Sets the domain (the local service passes the setting "Domain").
    void setDomain(const std::string& domain);
    /// The number of profiles the last profile list found.
    int getNumProfiles() const;
    /// "AppRoot", "/profiles/" and the profile's name; empty when none is logged in. Locked.
    std::string getProfileRootDir();
    /// "AppRoot" + "/logs/" (ending in the separator); empty when "AppRoot" is unknown.
    std::string getLogDir() const;
    /// "<profiles>" with one "<profile>" (name, hint, display name; all three escaped) per
    /// folder below root's "profiles" that holds "profile.db"; `remote` hides the hint ("Not
    /// Shown Remotely") and shows the name as display name. "<profiles></profiles>" while a
    /// profile is logged in or on failure. Creates the "profiles" folder when missing. Locked.
    std::string getProfileList(const std::string& root, bool remote);
    /// The Name of the own peer record; empty when none or not logged in. The name read is
    /// kept until the next log-in, log-out, password change or profile update; until then
    /// it is answered under the field lock alone. Otherwise locked while it reads the peer
    /// id; the record is read under the database's lock alone.
    std::string getDisplayName();
    /// root's "profiles", the name and "profile.png"; empty when not logged in. Locked.
    std::string getProfileImagePath(const std::string& root);
    /// Fills location, display name and e-mail (own peer record), secret question and answer,
    /// hint and date format; false, `profile` untouched, when no profile is logged in or the
    /// own peer record is missing. Locked.
    bool getProfileData(Profile& profile);
    /// The e-mail of the own peer record; empty when none. Locked.
    std::string getProfileEmail();

    // -- login, logout, passwords -------------------------------------------------------------

    /// Logs in the profile remembered in "ini.db" (section "PROFILE", "LKEY" and "LVAL");
    /// false when none is remembered or the login fails. As the log-in below.
    bool loginProfile(const std::string& root);
    /// True when "ini.db" remembers a login for loginProfile(root). Locked.
    bool hasRememberedLogin();
    /// Logs the profile in with its password (the database key, used as given); the name is
    /// taken in lower case and must stay inside "profiles". On success tells the owner
    /// (`processLogin`), posts "BOOT_PROFILE_LOGIN_EVENT", logs an activity and, with
    /// `remember`, remembers the login; a new login session begins (see
    /// getSessionSecurityToken). Logging in again to the logged-in profile changes nothing.
    /// On failure `message` holds the translated reason. Only failures count, for `client`
    /// alone (`Util::attemptsClientKey`; empty for the program's own calls): five of one
    /// client within 60 s lock that client's logins out (600 s, then longer). Holds the
    /// session lock throughout, and the profile lock until the profile is open: the owner's
    /// processing, the event and the activity follow without it.
    bool loginProfile(const std::string& name, const std::string& password, const std::string& root,
                      bool remember, std::string& message,
                      const std::string& client = std::string());
    /// With a profile logged in: `remember` stores the lower-case name and the key Base64 in
    /// "ini.db" ("LKEY", "LVAL"); false clears both. Locked.
    void saveProfile(bool remember);
    /// Tells the owner (`processLogout`: plug-ins stop while the profile is still open), then
    /// closes the database, forgets the remembered login and the profile and ends the login
    /// session. Always true. Holds the session lock throughout, and the profile lock only
    /// for the closing.
    bool logoutProfile();
    /// True when the password opens the named profile's database; changes nothing, counts
    /// no attempt. A wrong password leaves the database and its journal untouched. Locked.
    bool authenticateProfile(const std::string& name, const std::string& password,
                             const std::string& root);
    /// True when the name (any case) and password are the logged-in profile's. Locked.
    bool authenticateCurrentProfile(const std::string& name, const std::string& password);
    /// Re-keys the database with `newPassword` when `oldPassword` is the current one and the
    /// new one is not empty and equals neither the SHA-1 of the secret question or of the
    /// hint nor the secret answer; then posts "BOOT_PROFILE_PASSWORD_CHANGED", remembers the
    /// login and sends the profile to the sync plug-in. False, nothing changed, otherwise.
    /// Locked.
    bool updatePassword(const std::string& oldPassword, const std::string& newPassword);
    /// Re-keys the database with the SHA-1 hex of `newPlainPassword` (which the caller made
    /// and mailed), clears the secret question and answer and posts
    /// "BOOT_PROFILE_PASSWORD_CHANGED"; a remembered login is kept with the new key. False,
    /// nothing changed, when not logged in, the password is empty or the re-key fails.
    /// Locked.
    bool resetPassword(const std::string& newPlainPassword);
    /// Posts "profileinfo" (name and key of the logged-in profile, empty when none) to the
    /// service "sync". Takes no lock.
    void sendProfileInfo();

    // -- creation, update, deletion -----------------------------------------------------------

    /// Creates a profile while none is logged in: checks the name (4 to 20 ASCII letters and
    /// digits, lower-cased also in `profile`, not reserved by "docs/names.txt" of
    /// "resources.zip"), the password (at least 8 characters, unlike hint, secret question
    /// and answer), the recovery token when `recover`, and the offered picture (a file the
    /// owner may browse, or an upload); registers the id with the identity service (or
    /// recovers it with the token); then lays out the profile below root's "profiles":
    /// "plugindata", "userdata", "profile.db" keyed with the password (peer id, token,
    /// secrets, access defaults, the own peer record, a default group owned by the profile),
    /// "profile.vr" and "profile.png" (the picture fitted into 64 x 64, or a stock one).
    /// False with the reason in `message`; nothing done before a failure after the
    /// registration is undone. Leaves the profile logged out. Locked.
    bool createProfile(Profile& profile, const std::string& root, std::string& message,
                       bool recover);
    /// Updates the logged-in profile: secret question and answer (an empty answer keeps the
    /// stored one), date format, picture (a file the owner may browse, or an upload),
    /// "profile.vr", and the own peer record's name, location, e-mail (changed with the
    /// identity service first) and picture. False with the reason in `message` (untouched
    /// when no profile is logged in); steps done before a failure stay done. Locked.
    bool updateProfile(const Profile& profile, std::string& message);
    /// Deletes the named profile's folder (symbolic links in it are removed, not followed)
    /// when the password opens its database and no profile is logged in. A name leaving
    /// "profiles" is refused. A wrong password counts an attempt of `client` on the login
    /// lock-out, and a lock-out of `client` refuses. Locked.
    bool deleteProfile(const std::string& name, const std::string& password,
                       const std::string& root, const std::string& client = std::string());
    /// True when the password, secret question and secret answer are the logged-in
    /// profile's; otherwise counts an attempt of `client` on the login lock-out. Locked.
    bool verifySecretQnAns(const std::string& question, const std::string& answer,
                           const std::string& password, const std::string& client = std::string());
    /// True while `client` is locked out of logins (the check may begin or end a lock, see
    /// Util::ClientAttemptsTracker::isLocked); logs "Too many Login Attempts, Locked!" then.
    /// For password checks outside the profile log-in (the WebDAV owner's, the guests' log-ins).
    /// Takes no profile lock.
    bool isLoginLocked(const std::string& client);
    /// Counts a failed password check of `client` on the login lock-out. Takes no profile
    /// lock.
    void addFailedLogin(const std::string& client);
    /// True when the logged-in profile has a secret question and answer. Locked.
    bool secretQnAnsSet();

    // -- identity service ---------------------------------------------------------------------

    /// Asks the identity service of the domain whether the id is free; the reply text for
    /// the browser. Locked for the whole exchange.
    std::string checkID(const std::string& id);
    /// Starts the check of this computer's public address, answered to the web request
    /// waiting under `token` (Util::CheckURLActivity): true when it started; false, nothing
    /// started and nothing sent, while an earlier check still runs. Locked.
    bool checkURL(const std::string& token);
    /// Asks the identity service to reset the profile `id` (it mails a recovery token to the
    /// address on file): 1 done, 2 refused (`message` the service's), 0 no usable answer.
    /// Locked for the whole exchange.
    int resetProfile(const std::string& id, const std::string& email, std::string& message);

    // -- security digest, authenticated URLs, peer information ------------------------------

    /// True while a profile is logged in that has unread peer mail or a received invitation.
    /// Takes no lock of its own.
    bool needsUserAttention();
    /// The check value of `input` for the logged-in profile: the SHA-1 hex of the SHA-1 hex
    /// of `input` followed by the SHA-1 hex of the profile's password. False, `output`
    /// untouched, when no profile is logged in or `input` is empty. Locked while it reads
    /// the password.
    bool getSecurityToken(const std::string& input, std::string& output);
    /// getSecurityToken of `input` followed by the login session's own random text, which
    /// each login makes anew and a logout forgets: a value made in one login session never
    /// matches in another, even of the same profile. False, `output` untouched, when no
    /// profile is logged in or `input` is empty. Locked while it reads the session. The last
    /// value made is kept for its input while the session and the password stay the same.
    bool getSessionSecurityToken(const std::string& input, std::string& output);
    /// The query "ts=" token "&tu=" path "&th=" hash that lets a link to `path` work without
    /// a login cookie while the token stays valid (it turns over at most every 300 seconds;
    /// the one before stays valid). The path is percent-encoded where it holds "%", "&",
    /// "+", "#", "=", blanks or control or non-ASCII bytes; the hash covers the plain path.
    /// Empty when no profile is logged in or `path` is empty.
    std::string generateURLAuth(const std::string& path);
    /// True when `hash` is the hash `generateURLAuth` made for the decoded `path` with
    /// `token`, and the token is still valid (an invalid token is logged). False when no
    /// profile is logged in or any argument is empty.
    bool isURLAuthOK(const std::string& path, const std::string& token, const std::string& hash);
    /// The peer connected: sends it "PEERINFO" with the own record's location, name and the
    /// UTC offset; to a peer sharing a group also the e-mail and (with the first shared
    /// group's id) the picture, authorised for that group. Nothing when the own record is
    /// missing. Locked.
    virtual void processPeerConnect(const PeerID& peer);

    // -- settings and launcher flags ----------------------------------------------------------
    // The settings getters read the settings on every call and pass on SettingNotFound.

    /// "HttpPort" as read at construction (0 when it could not be read).
    int getHTTPPort() const;
    /// "UDPPort".
    int getUDPPort() const;
    /// True when "HTTPProxyHost" is not empty.
    bool getHTTPProxyEnabled() const;
    /// "HTTPProxyHost".
    std::string getHTTPProxyHost() const;
    /// "HTTPProxyPort".
    int getHTTPProxyPort() const;
    /// "AppRoot": the data root.
    std::string getAppRoot() const;
    /// "ErrorLogRoot".
    std::string getErrorLogRoot() const;
    /// "RemoteAdmin".
    bool allowRemoteAdmin() const;
    /// "WebAccess": "none", "local" or "all".
    std::string allowedWebServerAccess() const;
    /// "NetworkAccess".
    bool allowNetwork() const;
    /// True when HTTPS is switched on and set up (`SSLSettings::isHTTPS`); false when the
    /// TLS set-up cannot be made.
    bool isHTTPS() const;
    /// The profile value "PROFILE"/"IPAllowAll" is "1".
    bool allowConnectionsFromAllIPs() const;
    /// The INI flag "ORVANE"/"SHOW_UI_ON_LAUNCH" ("1" when absent, also without an open
    /// INI store).
    bool showUIOnLaunch() const;
    /// Stores "1" or "0" as "SHOW_UI_ON_LAUNCH".
    void showUIOnLaunch(bool show);
    /// The INI flag "ORVANE"/"SHOW_NOTIFICATIONS" ("1" when absent, also without an open
    /// INI store).
    bool showNotifications() const;
    /// Stores "1" or "0" as "SHOW_NOTIFICATIONS".
    void showNotifications(bool show);
    /// "PROFILE"/"USERDIR", else the profile root + "/userdata"; empty when no profile is
    /// logged in.
    std::string getProfileUserDataDir();
    /// Stores a new, non-empty folder as "USERDIR" and posts "USER_DATA_DIR_CHANGED"; the
    /// current folder, an empty one or no logged-in profile change nothing.
    void setProfileUserDataDir(const std::string& folder);
    /// True when the user data folder is the profile root's "userdata".
    bool isDefaultProfileUserDataDir();
    /// Keeps the sync folder in memory (not checked, not stored).
    void setOrvaneSyncDir(const std::string& folder);
    /// The sync folder last set; empty at first.
    std::string getOrvaneSyncDir() const;
    /// "PROFILE"/"DateFormat" of the logged-in profile ("%d-%m-%Y" when absent or when no
    /// profile is logged in). Locked.
    std::string getDateFormat();
    /// getDateFormat() + " %H:%M:%S".
    std::string getDateTimeFormat();

private:
    /// Registers the id with the identity service (domain server, then the plain domain):
    /// true with the authentication token in `message`, else false with the reason.
    bool createProfileOnline(const std::string& id, const std::string& email, std::string& message);
    /// Recovers the id with a recovery token: true with the new authentication token in
    /// `message`, else false with the reason.
    bool recoverProfileOnline(const std::string& id, const std::string& email,
                              const std::string& recoveryToken, std::string& message);
    /// Changes the logged-in profile's address on file: 1, 2 (`message` the service's) or 0.
    int updateEmail(const std::string& email, std::string& message);

    /// root + "/profiles".
    std::string getProfilesDir(const std::string& root);
    /// The hint of the logged-in profile's "profile.vr"; empty when none.
    std::string getProfilePasswordHint();
    /// What the first step of a log-in found.
    enum class LoginOpening {
        Refused,    ///< `message` says why
        AlreadyIn,  ///< the profile was logged in already, with that password
        Opened      ///< the profile is open and logged in; the owner's processing follows
    };
    /// The log-in's steps under the profile lock: the lock-out, the checks, the opening of
    /// the database and the defaults it must hold. Failures count for `client`.
    LoginOpening openForLogin(const std::string& login, const std::string& password,
                              const std::string& root, std::string& message,
                              const std::string& client);
    /// Opens the profile's database with the password and makes it the logged-in one.
    bool loginProfileHelper(const std::string& name, const std::string& password,
                            const std::string& root);
    /// Closes the database, forgets the remembered login and the profile.
    bool logoutProfileHelper();
    /// Makes `name`, `password` and `peerID` the logged-in profile (`loggedIn` true) or
    /// forgets it.
    void setCurrent(bool loggedIn, const std::string& name, const std::string& password,
                    const PeerID& peerID);
    /// The logged-in profile's name; empty when none.
    std::string currentName() const;
    /// The logged-in profile's password; empty when none.
    std::string currentPassword() const;
    /// Drops the remembered display name; the next getDisplayName reads the record again.
    void forgetDisplayName();
    /// Posts the event with row "PROFILE", field "PEERID" = the own PeerID.
    void postProfileEvent(const std::string& eventName);

    const std::string _profilesFolder;
    std::unique_ptr<Misc::ConfigDb> _configDb;
    Util::ClientAttemptsTracker _loginAttempts;  ///< per client; lives as long as the object
    int _httpPort;
    const std::string _securityToken;
    Util::UniqueTokenManager _urlTokens;  ///< the "ts=" tokens

    mutable std::recursive_mutex _mutex;         ///< the profile lock
    mutable std::recursive_mutex _sessionMutex;  ///< the session lock

    // The fields below are read without the profile lock: each under `_fieldMutex`.
    mutable std::mutex _fieldMutex;
    bool _loggedIn;
    std::string _profileName;
    std::string _password;
    std::string _loginSession;  ///< empty while logged out
    /// The last session token made (getSessionSecurityToken): its input and the session it
    /// was made in. setCurrent, which changes the password, forgets it.
    struct SessionToken {
        std::string input;
        std::string session;
        std::string token;
    };
    SessionToken _lastSessionToken;
    PeerID _peerID;
    std::string _domain;
    int _profileCount;
    std::string _syncDir;
    /// The own record's Name as last read, kept while `_displayNameKnown` (log-in, log-out,
    /// a password change and a profile update forget it); `_displayNameEpoch` counts the
    /// forgettings, so that a read that began before one is not kept.
    bool _displayNameKnown;
    std::string _displayName;
    unsigned long _displayNameEpoch;

    /// The last URL check, if any. Last, so that it is stopped and awaited before the
    /// fields it reads go.
    std::unique_ptr<Util::CheckURLActivity> _checkURL;
};

}  // namespace Data
}  // namespace Orvane
