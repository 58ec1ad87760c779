// ProfileManager: login, logout, authentication, passwords and the remembered login.

#include "orvane/profile/ProfileManager.h"

#include "ProfileManagerSupport.h"
#include "orvane/message/FileReplace.h"
#include "orvane/message/RawData.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/SecureRandom.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>

namespace Orvane {
namespace Data {

using namespace ProfileManagerSupport;

namespace {

// Opens, checks, re-keys and closes the encrypted profile database, and keeps the in-memory login
// state in step with it. A login runs from loginProfile through openForLogin and
// loginProfileHelper, which probes the password on a separate database object before opening the
// shared one, and then starts the plug-ins. Logout goes the other way: plug-ins stop first, then
// the state is cleared and the database closed. _sessionMutex spans a whole login or logout,
// _mutex guards the profile and its database, and _fieldMutex covers short updates of the session
// token. They are taken in that order. An optional remembered login lives in the INI store.
const char* const kInvalidPassword = "Invalid Password. Password is Case Sensitive.";

std::string base64(const std::string& text)
{
    std::string out;
    RawData::encode64(out, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<Poco::UInt32>(text.size()));
    return out;
}

std::string unbase64(const std::string& text)
{
    std::string out;
    RawData::decode64(text, out);
    return out;
}

// The INI store when it is there and open; null otherwise.
Misc::IniConfigManager* iniStore()
{
    // The pointer handed out does not own the store. Callers fetch it afresh for each operation
    // and test it for null instead of keeping it.
    const auto& ini = Orvane::Settings()->getIniConfigManager();
    return ini && ini->isOpen() ? ini.get() : nullptr;
}

}  // namespace

// The peer ID is read at the moment of posting, so call this while the profile is current: after
// setCurrent on login, since logout resets the ID to a default PeerID.
void ProfileManager::postProfileEvent(const std::string& eventName)
{
    MessagePtr event = Util::MessageUtil::createNewEventMessage(eventName);
    (*event)["PROFILE"]["PEERID"] = getPeerID().toString();
    post(event);
}

bool ProfileManager::hasRememberedLogin()
{
    Lock lock(_mutex);
    Misc::IniConfigManager* ini = iniStore();
    // Only the stored name decides the answer. The stored password is not examined, so a true
    // result does not promise that the automatic login will succeed.
    return ini && !unbase64(ini->getConfigValue("PROFILE", "LKEY", "")).empty();
}

bool ProfileManager::loginProfile(const std::string& root)
{
    // The overload called below takes this lock again on the same thread, so the mutex has to
    // allow recursive locking.
    Lock session(_sessionMutex);
    std::string name, password;
    {
        // The profile lock is dropped at the end of this block, before the login starts. Held any
        // longer, it would still be held while the plug-ins load.
        Lock lock(_mutex);
        Misc::IniConfigManager* ini = iniStore();
        if (!ini) return false;
        name = lowerCase(unbase64(ini->getConfigValue("PROFILE", "LKEY", "")));
        password = unbase64(ini->getConfigValue("PROFILE", "LVAL", ""));
    }
    if (name.empty()) return false;
    logger().trace("Auto Login Profile: " + name);
    std::string message;
    if (!loginProfile(name, password, root, true, message)) return false;
    logger().trace("Auto Login Profile Success ");
    return true;
}

bool ProfileManager::loginProfile(const std::string& name, const std::string& password,
                                  const std::string& root, bool remember, std::string& message,
                                  const std::string& client)
{
    Lock session(_sessionMutex);
    // The lower-case form is used from here on, because it also names the profile's directory:
    // "Ann" and "ANN" both open "ann".
    const std::string login = lowerCase(name);
    switch (openForLogin(login, password, root, message, client)) {
    case LoginOpening::Refused:
        return false;
    // A repeated login succeeds without starting the plug-ins again, posting the login event or
    // changing the remembered login.
    case LoginOpening::AlreadyIn:
        return true;
    case LoginOpening::Opened:
        break;
    }
    // The plug-ins load without the profile lock: what they wait for as they start may read
    // the profile.
    ManagerOwner* owner = ManagerOwner::get();
    if (owner) owner->processLogin();
    postProfileEvent("BOOT_PROFILE_LOGIN_EVENT");
    if (owner) {
        ActivityPtr activity(new Activity(Activity::LEVEL_INFO, Activity::SOURCE_LOGIN,
                                          login + translate(" logged in")));
        owner->getActivityManager()->activityAdd(activity);
    }
    // This stores the name and password now current, so it has to follow a successful opening.
    // Passing false leaves an earlier remembered login as it is; logout is what clears it.
    if (remember) saveProfile(true);
    return true;
}

ProfileManager::LoginOpening ProfileManager::openForLogin(const std::string& login,
                                                          const std::string& password,
                                                          const std::string& root,
                                                          std::string& message,
                                                          const std::string& client)
{
    Lock lock(_mutex);
    // The lock is checked before the password is looked at, so a locked client is refused even
    // with the right one, and that refusal adds no further attempt.
    if (isLoginLocked(client)) {
        message = translate("Too many attempts");
        return LoginOpening::Refused;
    }
    if (login.empty() || password.empty()) {
        logger().error("Bad Profile Name or Password");
        message = translate("Bad Profile Name or Password");
        _loginAttempts.addAttempt(client);
        return LoginOpening::Refused;
    }
    if (isProfileLoggedIn() && Poco::icompare(login, currentName()) == 0) {
        // The browser that logs in again keeps the session; only a wrong password counts.
        if (authenticateCurrentProfile(login, password)) return LoginOpening::AlreadyIn;
        message = translate(kInvalidPassword);
        _loginAttempts.addAttempt(client);
        return LoginOpening::Refused;
    }
    // The password has not been checked at this point, so this refusal is not counted as a failed
    // attempt.
    if (isProfileLoggedIn()) {
        logger().error("Cannot log into different profile when another profile is logged in");
        message = translate("Profile already logged in. Failed to Login");
        return LoginOpening::Refused;
    }
    // A missing profile, a wrong password and a database that fails to open all come back as
    // false, so they share one message and each counts as an attempt.
    if (!loginProfileHelper(login, password, root)) {
        message = translate(kInvalidPassword);
        _loginAttempts.addAttempt(client);
        return LoginOpening::Refused;
    }
    // Defaults are written only where the entry is missing, so values the profile already holds
    // survive each login.
    if (!_configDb->doesConfigExist("PROFILE", "ExplorerBitRate"))
        _configDb->setConfigValue("PROFILE", "ExplorerBitRate", "64");
    if (!_configDb->doesConfigExist("PROFILE", "ExplorerAudioVolumeLevel"))
        _configDb->setConfigValue("PROFILE", "ExplorerAudioVolumeLevel", "100");
    return LoginOpening::Opened;
}

// Expects a name already in lower case: authenticateProfile lowers its own copy, but the path
// below is built from the name as given. On a case-sensitive file system "Ann" could pass the
// check and then miss the directory "ann".
bool ProfileManager::loginProfileHelper(const std::string& name, const std::string& password,
                                        const std::string& root)
{
    Lock lock(_mutex);
    if (name.empty() || password.empty()) {
        logger().error("Bad Profile Name or Password");
        return false;
    }
    // This runs before the shared database is touched, so a wrong password leaves _configDb alone.
    // It also applies the staysInProfiles check to the name before a path is built from it here.
    if (!authenticateProfile(name, password, root)) return false;
    const std::string path = getProfilesDir(root) + Poco::Path::separator() + name +
                             Poco::Path::separator() + "profile.db";
    if (!Poco::File(path).exists()) return false;
    try {
        if (!_configDb->openDB(path, password)) {
            // A database that is not at the expected version is not the profile's: it does
            // not stay open while nobody is logged in.
            _configDb->closeDB();
            return false;
        }
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        _configDb->closeDB();
        return false;
    }
    // The peer ID is stored inside the database, so it can be read only after the open has
    // succeeded.
    const PeerID self(_configDb->getConfigValue("PROFILE", "PEERID", ""));
    logger().trace("Login PeerID: " + self.toString());
    setCurrent(true, name, password, self);
    // Leftovers of a writer killed while replacing a file of the data root or of the profile.
    Util::removeStaleTemporaries(root, 0);
    Util::removeStaleTemporaries(getProfilesDir(root) + Poco::Path::separator() + name, 2);
    // Each login gets a new random token, which getSessionSecurityToken mixes into its digest, so
    // session tokens from an earlier login no longer match. Until it is assigned below, that
    // method returns false even though setCurrent has run. The token is made outside the field
    // lock to keep the locked part short.
    const std::string session = Util::secureRandomToken();
    {
        std::lock_guard<std::mutex> fields(_fieldMutex);
        _loginSession = session;
    }
    return true;
}

void ProfileManager::saveProfile(bool remember)
{
    Lock lock(_mutex);
    // Without a current profile nothing is written, not even the clearing below, so a logout when
    // nobody is logged in keeps the remembered login.
    if (!isProfileLoggedIn()) return;
    Misc::IniConfigManager* ini = iniStore();
    if (!ini) return;
    if (!remember) {
        ini->setConfigValue("PROFILE", "LVAL", "");
        ini->setConfigValue("PROFILE", "LKEY", "");
        return;
    }
    const std::string name = currentName();
    const std::string password = currentPassword();
    if (name.empty() || password.empty()) return;
    ini->setConfigValue("PROFILE", "LKEY", base64(lowerCase(name)));
    ini->setConfigValue("PROFILE", "LVAL", base64(password));
}

bool ProfileManager::logoutProfile()
{
    Lock session(_sessionMutex);
    // The owner stops the plug-ins first, so that they save while the profile is open; the
    // session lock keeps it open, and the profile lock is not held meanwhile: what a stopping
    // plug-in waits for may read the profile.
    ManagerOwner* owner = ManagerOwner::get();
    if (owner) owner->processLogout();
    logoutProfileHelper();
    return true;
}

bool ProfileManager::logoutProfileHelper()
{
    Lock lock(_mutex);
    // This must come before setCurrent(false, ...): saveProfile returns early once nobody is
    // logged in, and the remembered login would then outlive the logout.
    saveProfile(false);
    setCurrent(false, std::string(), std::string(), PeerID());
    {
        std::lock_guard<std::mutex> fields(_fieldMutex);
        _loginSession.clear();
    }
    // The database closes while _mutex is still held and after the state says logged out, so code
    // that takes the lock and checks the login first does not find a current profile with a closed
    // database.
    _configDb->closeDB();
    return true;
}

bool ProfileManager::isLoginLocked(const std::string& client)
{
    if (!_loginAttempts.isLocked(client)) return false;
    logger().error("Too many Login Attempts, Locked!");
    return true;
}

void ProfileManager::addFailedLogin(const std::string& client)
{
    _loginAttempts.addAttempt(client);
}

// Tests a password against the profile's file without changing the current login. The probe is a
// ConfigDb of its own, so this also works while another profile is open.
bool ProfileManager::authenticateProfile(const std::string& name, const std::string& password,
                                         const std::string& root)
{
    Lock lock(_mutex);
    if (name.empty() || password.empty()) {
        logger().error("Bad Profile Name or Password");
        return false;
    }
    const std::string login = lowerCase(name);
    if (!staysInProfiles(login)) return false;
    const std::string path = getProfilesDir(root) + Poco::Path::separator() + login +
                             Poco::Path::separator() + "profile.db";
    if (!Poco::File(path).exists()) return false;
    try {
        // The storage layer checks the key against the first page before it plays back a
        // journal, so a wrong password changes neither the file nor its journal.
        Misc::ConfigDb probe;
        const bool opened = probe.openDB(path, password);
        probe.closeDB();
        if (!opened) return false;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
    return true;
}

bool ProfileManager::authenticateCurrentProfile(const std::string& name,
                                                const std::string& password)
{
    Lock lock(_mutex);
    if (!isProfileLoggedIn()) return false;
    // Compares with the name and password held in memory and opens no file. The name ignores case,
    // the password does not: "ANN" matches "ann", but "Key" does not match "key".
    return Poco::icompare(name, currentName()) == 0 && password == currentPassword();
}

bool ProfileManager::updatePassword(const std::string& oldPassword, const std::string& newPassword)
{
    Lock lock(_mutex);
    if (!isProfileLoggedIn() || oldPassword != currentPassword()) return false;
    // An empty key would store the database unencrypted, and no login accepts it.
    if (newPassword.empty()) return false;
    Profile profile;
    getProfileData(profile);
    // The new password is used as the key exactly as passed in. The secret question and the hint
    // are hashed before the comparison, while the secret answer is compared as stored.
    if (Util::getSHA1Hash(profile.getSecretQn()) == newPassword ||
        profile.getSecretAns() == newPassword ||
        Util::getSHA1Hash(profile.getHint()) == newPassword) {
        return false;
    }
    // If the re-key fails, nothing else has changed yet, so the password in memory still matches
    // the database.
    if (!_configDb->reKey(newPassword)) return false;
    // The new password must be current before the calls below, because saveProfile and
    // sendProfileInfo both read it from currentPassword.
    setCurrent(true, currentName(), newPassword, getPeerID());
    postProfileEvent("BOOT_PROFILE_PASSWORD_CHANGED");
    saveProfile(true);
    sendProfileInfo();
    return true;
}

bool ProfileManager::resetPassword(const std::string& newPlainPassword)
{
    Lock lock(_mutex);
    if (!isProfileLoggedIn() || newPlainPassword.empty()) return false;
    // Unlike updatePassword, this takes the plain text and uses its SHA-1 hash as the key, so
    // later logins have to pass that hash. The old password is not asked for; being logged in is
    // enough.
    const std::string key = Util::getSHA1Hash(newPlainPassword);
    if (!_configDb->reKey(key)) return false;
    // The secret question and answer are cleared only after the re-key has succeeded; a failed
    // reset keeps them.
    _configDb->setConfigValue("PROFILE", "SECRETQN", "");
    _configDb->setConfigValue("PROFILE", "SECRETANS", "");
    setCurrent(true, currentName(), key, getPeerID());
    postProfileEvent("BOOT_PROFILE_PASSWORD_CHANGED");
    Misc::IniConfigManager* ini = iniStore();
    // A reset refreshes a remembered login but does not create one. Without the refresh, the next
    // automatic login would try the old key.
    if (ini && !ini->getConfigValue("PROFILE", "LKEY", "").empty()) saveProfile(true);
    return true;
}

void ProfileManager::sendProfileInfo()
{
    MessagePtr message = Util::MessageUtil::createNewMessage("sync", "profileinfo");
    VariantRow& row = (*message)["profile"];
    row["name"] = currentName();
    row["password"] = currentPassword();
    message->setAuthKey(Util::MessageUtil::internalKey());
    post(message);
}

}  // namespace Data
}  // namespace Orvane
