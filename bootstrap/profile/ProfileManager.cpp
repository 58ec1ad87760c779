// ProfileManager: the logged-in profile's state, the profiles on disk and the read-only
// operations on the logged-in profile.

#include "orvane/profile/ProfileManager.h"

#include "ProfileManagerSupport.h"
#include "orvane/message/VariantRow.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/SecureRandom.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>

namespace Orvane {
namespace Data {

using namespace ProfileManagerSupport;

namespace {

const std::string& separator()
{
    static const std::string sep(1, Poco::Path::separator());
    return sep;
}

// The own peer record of the logged-in profile, or an empty pointer.
PeerPtr ownPeerRecord(const PeerID& self)
{
    ManagerOwner* owner = ManagerOwner::get();
    return owner ? owner->getPeerManager()->peerGet(self) : PeerPtr();
}

// "hint" and "displayname" of a "profile.vr"; both stay as they are when it cannot be read.
void readProfileRecord(const std::string& path, std::string& hint, std::string& displayName)
{
    VariantRow row;
    if (!row.read(path)) return;
    if (row.hasField("hint")) hint = row["hint"].getString();
    if (row.hasField("displayname")) displayName = row["displayname"].getString();
}

// A standard exception from looking up or converting the setting becomes 0, so a bad port setting
// cannot make the constructor throw.
int readHttpPort()
{
    try {
        return Orvane::Settings()->getSetting("HttpPort").getInt();
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

ProfileManager::ProfileManager()
    : _profilesFolder("profiles"),
      _configDb(new Misc::ConfigDb()),
      _loginAttempts(5, 60, 600),
      _httpPort(-1),
      _securityToken(Util::secureRandomToken()),
      _urlTokens(300),
      _loggedIn(false),
      _profileCount(0),
      _displayNameKnown(false),
      _displayNameEpoch(0)
{
    _httpPort = readHttpPort();
}

ProfileManager::~ProfileManager() = default;

ProfileManager::Lock ProfileManager::scopedLock() { return Lock(_mutex); }

// This is a different mutex from the one scopedLock() takes, so holding one does not keep out a
// holder of the other.
ProfileManager::Lock ProfileManager::sessionLock() { return Lock(_sessionMutex); }

// -- state read without the profile lock ------------------------------------------------------

bool ProfileManager::isProfileLoggedIn() const
{
    // _fieldMutex is a plain std::mutex, held only for the copy. Code that already holds it must
    // read _loggedIn directly, as getDisplayName() does, because calling this method would
    // deadlock.
    std::lock_guard<std::mutex> lock(_fieldMutex);
    return _loggedIn;
}

// The manager keeps ownership. The object is made in the constructor, before any login, so a
// non-null pointer does not mean an open database.
Misc::ConfigDb* ProfileManager::getConfigDB() const { return _configDb.get(); }

PeerID ProfileManager::getPeerID() const
{
    std::lock_guard<std::mutex> lock(_fieldMutex);
    return _peerID;
}

std::string ProfileManager::getDomain() const
{
    std::lock_guard<std::mutex> lock(_fieldMutex);
    return _domain;
}

void ProfileManager::setDomain(const std::string& domain)
{
    std::lock_guard<std::mutex> lock(_fieldMutex);
    _domain = domain;
}

int ProfileManager::getNumProfiles() const
{
    std::lock_guard<std::mutex> lock(_fieldMutex);
    return _profileCount;
}

// The session fields change under one lock, so no getter sees a half-switched profile. Two getter
// calls in a row are still two locks and may straddle a switch. The last session token is reset
// and the cached display name dropped, since both belong to the previous session.
void ProfileManager::setCurrent(bool loggedIn, const std::string& name, const std::string& password,
                                const PeerID& peerID)
{
    std::lock_guard<std::mutex> lock(_fieldMutex);
    _loggedIn = loggedIn;
    _profileName = name;
    _password = password;
    _lastSessionToken = SessionToken();
    _peerID = peerID;
    _displayNameKnown = false;
    _displayName.clear();
    // The new epoch tells a getDisplayName() call that is still reading the old peer record not to
    // cache what it finds.
    ++_displayNameEpoch;
}

void ProfileManager::forgetDisplayName()
{
    std::lock_guard<std::mutex> lock(_fieldMutex);
    _displayNameKnown = false;
    _displayName.clear();
    ++_displayNameEpoch;
}

std::string ProfileManager::currentName() const
{
    std::lock_guard<std::mutex> lock(_fieldMutex);
    return _profileName;
}

std::string ProfileManager::currentPassword() const
{
    std::lock_guard<std::mutex> lock(_fieldMutex);
    return _password;
}

// Takes none of the manager's locks. The result ends in a separator, or is empty when the setting
// cannot be read.
std::string ProfileManager::getLogDir() const
{
    try {
        return Orvane::Settings()->getSetting("AppRoot").getString() + separator() + "logs" +
               separator();
    } catch (const std::exception&) {
        return std::string();
    }
}

// -- locked operations -------------------------------------------------------------------------

std::string ProfileManager::getProfile() { return currentName(); }

std::string ProfileManager::getProfilesDir(const std::string& root)
{
    // Callers such as getProfileList() already hold _mutex when they get here, so it has to be a
    // recursive one.
    Lock lock(_mutex);
    return root + separator() + _profilesFolder;
}

std::string ProfileManager::getProfileRootDir()
{
    Lock lock(_mutex);
    const std::string name = currentName();
    // Without the test for an empty name, the path below would be the profiles folder itself
    // instead of one profile's folder.
    if (!isProfileLoggedIn() || name.empty()) return std::string();
    try {
        return Orvane::Settings()->getSetting("AppRoot").getString() + separator() +
               _profilesFolder + separator() + name;
    } catch (const std::exception&) {
        return std::string();
    }
}

std::string ProfileManager::getProfileList(const std::string& root, bool remote)
{
    static const std::string none("<profiles></profiles>");
    Lock lock(_mutex);
    // While a profile is logged in the list is empty, and _profileCount keeps the value of the
    // last scan.
    if (isProfileLoggedIn()) return none;
    try {
        const std::string folder = getProfilesDir(root);
        Poco::File profiles(folder);
        if (!profiles.exists()) profiles.createDirectories();
        if (!profiles.exists()) {
            logger().error("Failed creating profiles directory!");
            return none;
        }
        {
            std::lock_guard<std::mutex> fields(_fieldMutex);
            // The count is rebuilt by each scan. getNumProfiles() takes only _fieldMutex, so a
            // call during the scan can see a partial count.
            _profileCount = 0;
        }
        std::string xml("<profiles>");
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            if (!it->isDirectory()) continue;
            const std::string name = it.name();
            if (name.empty() || name[0] == '.') continue;
            const std::string profileRoot = folder + separator() + name;
            // Only a folder with a database counts as a profile. With ".old", "anna" holding
            // profile.db and an empty "bob", the list has anna alone and the count ends at 1.
            if (!Poco::File(profileRoot + separator() + "profile.db").exists()) continue;
            std::string hint;
            std::string displayName;
            readProfileRecord(profileRoot + separator() + "profile.vr", hint, displayName);
            // A remote caller gets neither the hint nor the chosen display name; the folder name
            // stands in for the latter.
            if (remote) {
                hint = "Not Shown Remotely";
                displayName = name;
            }
            // All three are escaped: a folder name or display name may hold markup too.
            xml += "<profile><name>";
            Util::EncodeString(name, xml);
            xml += "</name><hint>";
            Util::EncodeString(hint, xml);
            xml += "</hint><displayname>";
            Util::EncodeString(displayName, xml);
            xml += "</displayname></profile>";
            std::lock_guard<std::mutex> fields(_fieldMutex);
            ++_profileCount;
        }
        xml += "</profiles>";
        return xml;
    } catch (...) {
        logger().error("Unhandled Exception when getting profile list");
        return none;
    }
}

// Answers from the cache when it can. Otherwise it notes the peer and the epoch under both locks,
// reads the record with neither held, and caches the name only if the session and record have not
// changed meanwhile.
std::string ProfileManager::getDisplayName()
{
    {
        std::lock_guard<std::mutex> fields(_fieldMutex);
        if (!_loggedIn) return std::string();
        if (_displayNameKnown) return _displayName;
    }
    PeerID self;
    unsigned long epoch = 0;
    {
        // _mutex is taken before _fieldMutex, the same order as in getProfileList(); mixing the
        // two orders could deadlock.
        Lock lock(_mutex);
        std::lock_guard<std::mutex> fields(_fieldMutex);
        if (!_loggedIn) return std::string();
        self = _peerID;
        epoch = _displayNameEpoch;
    }
    // The record is read under the database's own lock, as every peer lookup is: holding the
    // profile's lock through the query would stall every request's cookie check meanwhile.
    PeerPtr record = ownPeerRecord(self);
    if (!record) return std::string();
    const std::string name = record->getName();
    // A missing record is not kept: the data managers may not have logged in yet.
    std::lock_guard<std::mutex> fields(_fieldMutex);
    // Suppose the read began at epoch 7 and forgetDisplayName() ran meanwhile, making it 8: the
    // name is returned to this caller but not cached, so the next call reads the record again.
    if (_loggedIn && epoch == _displayNameEpoch) {
        _displayName = name;
        _displayNameKnown = true;
    }
    return name;
}

std::string ProfileManager::getProfilePasswordHint()
{
    Lock lock(_mutex);
    if (!isProfileLoggedIn()) return std::string();
    std::string hint;
    std::string displayName;
    readProfileRecord(getProfileRootDir() + separator() + "profile.vr", hint, displayName);
    return hint;
}

std::string ProfileManager::getProfileImagePath(const std::string& root)
{
    Lock lock(_mutex);
    if (!isProfileLoggedIn()) return std::string();
    // Built from the caller's root, not from the AppRoot setting, and without checking that the
    // picture exists.
    return getProfilesDir(root) + separator() + currentName() + separator() + "profile.png";
}

bool ProfileManager::getProfileData(Profile& profile)
{
    Lock lock(_mutex);
    if (!isProfileLoggedIn()) return false;
    const std::string root = getProfileRootDir();
    PeerPtr self = ownPeerRecord(getPeerID());
    // The profile is filled only after this point, so on false the caller's object is unchanged.
    if (!self) return false;
    profile.setProfileRoot(root);
    profile.setLocation(self->getLocation());
    profile.setDisplayName(self->getName());
    profile.setEmail(self->getEmailId());
    profile.setSecretQn(_configDb->getConfigValue("PROFILE", "SECRETQN", ""));
    profile.setSecretAns(_configDb->getConfigValue("PROFILE", "SECRETANS", ""));
    profile.setHint(getProfilePasswordHint());
    // An unset format falls back to day, month and year, so 5 March 2024 would show as 05-03-2024.
    profile.setDateFormat(_configDb->getConfigValue("PROFILE", "DateFormat", "%d-%m-%Y"));
    return true;
}

std::string ProfileManager::getProfileEmail()
{
    Lock lock(_mutex);
    Profile profile;
    if (!getProfileData(profile)) return std::string();
    return profile.getEmail();
}

}  // namespace Data
}  // namespace Orvane
