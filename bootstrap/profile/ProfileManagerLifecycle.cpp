// ProfileManager: creating, updating and deleting profiles, and the secret question.

#include "orvane/profile/ProfileManager.h"

#include "ProfileCreationCheck.h"
#include "ProfileManagerSupport.h"
#include "orvane/context/AccessTests.h"
#include "orvane/image/Image.h"
#include "orvane/message/Exceptions.h"
#include "orvane/message/FileReplace.h"
#include "orvane/message/VariantRow.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ConfigDbSavepoint.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/GroupDataRecord.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/Peer.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/VirtualFS.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/UUIDUtil.h"
#include "orvane/util/Validation.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Random.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timezone.h>

#include <filesystem>
#include <sstream>
#include <vector>

namespace Orvane {
namespace Data {

using namespace ProfileManagerSupport;

namespace {

/// The program's resource archive, opened by its name in the working folder (the program
/// folder).
const char* const kResources = "resources.zip";

const std::string& pathSeparator()
{
    static const std::string sep(1, Poco::Path::separator());
    return sep;
}

/// True when `name` is among the reserved names of "docs/names.txt" in the resource
/// archive, compared in lower case. No archive, no member or an empty member: none reserved.
bool isReservedName(const std::string& name)
{
    if (!Poco::File(kResources).exists()) return false;
    std::string names;
    try {
        Util::VirtualFS archive;
        archive.setArchive(kResources);
        std::stringstream content;
        Poco::UInt32 size = 0;
        archive.readFile("docs/names.txt", content, size);
        names = content.str();
    } catch (const std::exception&) {
        return false;  // no such member: nothing reserved
    }
    // Both sides are lowered, so the case used in the list does not matter.
    const std::string wanted = lowerCase(name);
    // Blank entries are dropped and spaces trimmed: " Admin, ,root" gives "Admin" and "root".
    Poco::StringTokenizer entries(
        names, ",", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& entry : entries)
        if (lowerCase(entry) == wanted) return true;
    return false;
}

/// Loads the picture, fits it into 64 by 64, saves it as `target` and gives its PNG bytes.
/// Raises Orvane::Exception (and POCO's) when it cannot.
RawDataPtr storePicture(const std::string& source, const std::string& target)
{
    Image image(source);
    // The picture is fitted before both saves, so the file on disk and the bytes for the peer
    // record come from the same resized image.
    image.resizeImage(64, 64);
    if (!image.saveToFile(target)) throw Orvane::Exception("cannot write " + target);
    RawDataPtr bytes;
    image.saveToRawData(Image::PNG, bytes);
    return bytes;
}

/// One of the stock pictures "usericons/*.png" of the resource archive, chosen at random,
/// written unchanged as `target`; null when there is none or anything fails.
RawDataPtr stockPicture(const std::string& target)
{
    try {
        Util::VirtualFS archive;
        archive.setArchive(kResources);
        std::vector<std::string> members;
        archive.getArchiveMembers(members, "usericons/*.png");
        // next(n) below yields 0 to n - 1, so it needs at least one member; with 3 pictures the
        // index is 0, 1 or 2.
        if (members.empty()) return RawDataPtr();
        Poco::Random random(256);
        random.seed();
        const std::string& chosen = members[random.next(static_cast<Poco::UInt32>(members.size()))];
        std::stringstream content;
        Poco::UInt32 size = 0;
        archive.readFile(chosen, content, size);
        const std::string bytes = content.str();
        // The file is written first. If that fails the result is null, so the peer record does not
        // get a picture that is not on disk.
        if (!Util::replaceFileWith(target, bytes)) return RawDataPtr();
        return RawDataPtr(
            new RawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true));
    } catch (...) {
        return RawDataPtr();
    }
}

/// Writes "profile.vr" with the hint and the display name, replacing it whole.
bool writeProfileRecord(const std::string& path, const Profile& profile)
{
    VariantRow row;
    // The field names must match those readProfileRecord() looks for, or the profile list loses
    // its hints and display names.
    row["hint"] = profile.getHint();
    row["displayname"] = profile.getDisplayName();
    try {
        return Util::replaceFile(
            path, [&row](const std::string& temporary) { return row.write(temporary); });
    } catch (const std::exception&) {
        return false;
    }
}

/// The message of an update whose values could not all be stored.
const char* const kSettingsNotSaved = "Unable to save the profile settings";

/// Logs the failure at error level and gives the caller its message: false.
bool fail(const std::string& logText, const std::string& messageText, std::string& message)
{
    if (!logText.empty()) logger().error(logText);
    message = messageText;
    return false;
}

}  // namespace

// Runs in stages that rely on the ones before: checks, registration, folders, database, picture
// and records, default group. A failure up to the opened database ends the call with false and a
// message, and so does a missing userdata folder. Failures of the picture, profile.vr, the peer
// record or the group are only logged or passed over, and the call still returns true. The new
// profile is not logged in by this.
bool ProfileManager::createProfile(Profile& profile, const std::string& root, std::string& message,
                                   bool recover)
{
    Lock lock(_mutex);
    CreationRequest request;
    request.name = profile.getProfileName();
    request.password = profile.getPassword();
    request.hint = profile.getHint();
    request.secretQn = profile.getSecretQn();
    request.secretAns = profile.getSecretAns();
    request.recoveryToken = profile.getRecoveryToken();
    request.picture = profile.getProfileImage();
    request.recover = recover;
    request.loggedIn = isProfileLoggedIn();
    // The facts are passed as functions, so the resource archive is opened for the reserved names
    // only once the earlier name tests have passed.
    const CreationVerdict verdict =
        checkCreation(request, CreationFacts{isReservedName, Util::isOfferablePicture});
    // The name is written back even on a refusal, so the caller's profile may hold the lower-case
    // form afterwards.
    profile.setProfileName(verdict.name);
    if (verdict.refused)
        return fail(verdict.logText,
                    verdict.translated ? translate(verdict.message) : verdict.message, message);
    const std::string& name = verdict.name;
    const std::string& password = profile.getPassword();

    const std::string profileRoot = getProfilesDir(root) + pathSeparator() + name;
    // Tested before registration, so a name that already has a folder here does not reach the
    // identity service. The name is lower case by now, so "Anna" and "anna" lead to the same
    // folder.
    if (Poco::File(profileRoot).exists())
        return fail("Profile already exists for createProfile!",
                    translate("Profile Already Exists"), message);

    // Registration with the identity service; its answer is the authentication token.
    std::string token;
    const bool registered =
        recover ? recoverProfileOnline(name, profile.getEmail(), profile.getRecoveryToken(), token)
                : createProfileOnline(name, profile.getEmail(), token);
    // `token` has two uses: the authentication token on success and the service's error text on
    // failure.
    if (!registered) {
        message = token;
        return false;
    }

    // Folders and the database.
    try {
        // Exceptions are dropped here because the existence test below decides the outcome,
        // whatever the cause. The other two folders are made the same way.
        Poco::File(profileRoot).createDirectories();
    } catch (const Poco::Exception&) {
    }
    if (!Poco::File(profileRoot).exists())
        return fail("Failed creating profile directory!", "Failed Creating Profile Data", message);
    try {
        Poco::File(profileRoot + pathSeparator() + "plugindata").createDirectories();
    } catch (const Poco::Exception&) {
    }
    if (!Poco::File(profileRoot + pathSeparator() + "plugindata").exists())
        return fail("Failed creating profile plugin data directory!",
                    "Failed Creating Profile Data", message);

    // A database object of its own, not _configDb, so creating a profile leaves the manager's
    // session state as it was.
    Misc::ConfigDb db;
    try {
        // openDB() can report failure by false or by exception, so both roads lead to the same
        // message.
        if (!db.openDB(profileRoot + pathSeparator() + "profile.db", password))
            return fail("", "Failed Creating Profile Data", message);
    } catch (const wxSQLite3Exception& e) {
        return fail(e.GetMessage(), "Failed Creating Profile Data", message);
    }

    // The same PeerID goes into the settings, the peer record and the group's owner record. The
    // own record is later looked up by this ID, so they have to agree.
    const PeerID peer(name, getDomain());
    db.setConfigValue("PROFILE", "PEERID", peer.toString());
    db.setConfigValue("LOOKUP", "AUTHTOKEN", token);
    db.setConfigValue("PROFILE", "SECRETQN", profile.getSecretQn());
    db.setConfigValue("PROFILE", "SECRETANS", profile.getSecretAns());
    db.setConfigValue("PROFILE", "IPAllowAll", "1");
    db.setConfigValue("PROFILE", "RemoteAccessAllowAll", "0");

    logger().information("Setting UserData Directory to be default");
    try {
        Poco::File(profileRoot + pathSeparator() + "userdata").createDirectories();
    } catch (const Poco::Exception&) {
    }
    if (!Poco::File(profileRoot + pathSeparator() + "userdata").exists())
        return fail("Failed creating profile user data directory!", "Failed Creating User Data",
                    message);

    // The picture: the one offered, else a stock one.
    const std::string picturePath = profileRoot + pathSeparator() + "profile.png";
    RawDataPtr picture;
    // A picture that cannot be stored is not fatal: `picture` stays null and a stock picture is
    // tried. If that fails too, the peer record is made without one.
    if (!profile.getProfileImage().empty()) {
        try {
            picture = storePicture(profile.getProfileImage(), picturePath);
        } catch (const Orvane::Exception& e) {
            logger().error(std::string("Orvane::Data::ProfileManager::createProfile") +
                           "Exception ignored " + e.what());
        } catch (const Poco::Exception& e) {
            logger().error(std::string("Orvane::Data::ProfileManager::createProfile") +
                           "Exception ignored " + e.displayText());
        }
    }
    if (!picture) picture = stockPicture(picturePath);

    writeProfileRecord(profileRoot + pathSeparator() + "profile.vr", profile);

    // tzd() is the local offset from UTC in seconds with daylight saving included, for example
    // 3600 for one hour ahead.
    PeerPtr own(new Peer(peer, profile.getEmail(), profile.getDisplayName(), profile.getLocation(),
                         picture, "", Poco::Timezone::tzd()));
    if (!db.peerAdd(own)) logger().error("Error Adding Peer to DB!");
    logger().information("Created PeerID: " + peer.toString());

    // The default group, with the new profile as its owner.
    RawDataPtr groupPicture(new RawData(0));
    Util::HTTP::loadVfsFile(groupPicture, kResources, "standard/group.png");
    // `fresh` supplies the group's ID, root password and seed. The owner's master password is
    // computed from an existing group, so a second Group is built from the same values plus that
    // password.
    const Group fresh(name + translate(" Group"), translate("My Default Orvane Group"),
                      groupPicture, Group::GROUP_PRIVATE);
    GroupPtr group(new Group(fresh.getGroupID(), fresh.getGroupName(), fresh.getDescription(),
                             fresh.getPassword(), fresh.getImage(), fresh.getStatusSet(),
                             fresh.getGroupType(), fresh.getRootPassword(), fresh.getRootSeed(),
                             fresh.generateMasterPassword(peer)));
    {
        // The group and its owner's record land together, or neither does.
        Misc::ConfigDb::ScopedSavepoint savepoint(db);
        // Only release() keeps the changes. Each failing branch leaves the block without it, and
        // the savepoint then undoes the group on destruction.
        if (db.groupAdd(group)) {
            DataSync::DataSyncStore store;
            if (db.groupDataStoreGet(group->getGroupID(),
                                     Util::createUUIDFromString(peer.toString()), store)) {
                store.addNewRecord(DataSync::DataSyncRecordPtr(new GroupDataRecord(peer, "O")));
                if (!db.groupDataStoreSave(store))
                    logger().error(
                        "GroupManager::addPeerToGroup, Failed saving Group Data Store..");
                else if (!savepoint.release())
                    logger().error("Error Creating New Group!");
            } else {
                logger().error("GroupManager::Unable to load Group Data Store");
            }
        }
    }

    // Closed only after the savepoint's block has ended, since an unreleased savepoint still needs
    // the open database to roll back.
    db.closeDB();
    return true;
}

// The value checks come first, then the settings, the picture, profile.vr and last the peer
// record. There is no common rollback: what an earlier step stored remains when a later one fails.
// `message` is left untouched when no profile is logged in.
bool ProfileManager::updateProfile(const Profile& profile, std::string& message)
{
    Lock lock(_mutex);
    // The own record may change on any road out, a failed one included: the display name
    // read before is forgotten once the update ends.
    struct ForgetDisplayName {
        // `forget` is declared after `lock`, so it is destroyed first and the name is dropped
        // while the profile lock is still held.
        ProfileManager& manager;
        ~ForgetDisplayName() { manager.forgetDisplayName(); }
    } forget{*this};
    if (!isProfileLoggedIn()) return false;
    const std::string password = currentPassword();
    // The question and the hint are compared as SHA-1 digests, so these tests find a match only if
    // the answer and the current password are digests in the same text form.
    const std::string questionDigest = Util::getSHA1Hash(profile.getSecretQn());
    const std::string hintDigest = Util::getSHA1Hash(profile.getHint());
    if (questionDigest == profile.getSecretAns()) return fail("", "Bad Secret Qn Ans", message);
    if (questionDigest == password) return fail("", "Bad Secret Qn", message);
    if (profile.getSecretAns() == password)
        return fail("", "Password and Secret Answer cannot be the same", message);
    if (hintDigest == profile.getSecretAns())
        return fail("", "Secret Ans and Hint cannot be the same", message);
    if (hintDigest == password) return fail("", "Bad Hint", message);
    if (profile.getEmail().empty()) return fail("", "Invalid Email", message);

    // A value, file or record that cannot be stored (a full disk) ends the update with
    // kSettingsNotSaved.
    ConfigManager config;
    bool stored = config.setConfigValue("PROFILE", "SECRETQN", profile.getSecretQn());
    // An empty answer leaves the stored one in place, so a caller can change the other values
    // without giving it again.
    if (!profile.getSecretAns().empty())
        stored = config.setConfigValue("PROFILE", "SECRETANS", profile.getSecretAns()) && stored;
    // The call stands left of `&& stored`, so it runs even after an earlier value failed; the
    // other way round it would be skipped.
    stored = config.setConfigValue("PROFILE", "DateFormat", profile.getDateFormat()) && stored;
    if (!stored)
        return fail("Orvane::Data::ProfileManager::updateProfile: profile values not stored",
                    kSettingsNotSaved, message);

    const std::string profileRoot = getProfileRootDir();
    RawDataPtr picture;
    if (!profile.getProfileImage().empty()) {
        const std::string& source = profile.getProfileImage();
        if (!Poco::File(source).exists() || !Util::isOfferablePicture(source))
            return fail("", "Profile Image is invalid", message);
        try {
            picture = storePicture(source, profileRoot + pathSeparator() + "profile.png");
        } catch (const Orvane::Exception& e) {
            logger().error(std::string("Orvane::Data::ProfileManager::updateProfile") +
                           "Exception " + e.what());
            return fail("", "Profile Image is invalid", message);
        } catch (...) {
            return fail("", "Profile Image is invalid", message);
        }
    }

    if (!writeProfileRecord(profileRoot + pathSeparator() + "profile.vr", profile))
        return fail("Orvane::Data::ProfileManager::updateProfile: profile.vr not written",
                    kSettingsNotSaved, message);

    ManagerOwner* owner = ManagerOwner::get();
    PeerManager* peers = owner ? owner->getPeerManager() : nullptr;
    PeerPtr own = peers ? peers->peerGet(getPeerID()) : PeerPtr();
    // A profile without its own peer record is broken.
    if (!own) return fail("", kSettingsNotSaved, message);
    own->setName(profile.getDisplayName());
    own->setLocation(profile.getLocation());
    // The service is asked only when the address changes, and must accept it before the record
    // takes it; otherwise the local record and the service would disagree.
    if (profile.getEmail() != own->getEmailId()) {
        if (updateEmail(profile.getEmail(), message) != 1) {
            // The service's own text wins; the fixed one fills in when it gave none.
            if (message.empty()) message = "Unable to update Email address with Orvane Server";
            return false;
        }
    }
    own->setEmailId(profile.getEmail());
    // Without a new picture the image already in the record stays.
    if (picture && picture->getTotalBytes() > 0) own->setImage(picture);
    if (!peers->peerUpdate(own))
        return fail("Orvane::Data::ProfileManager::updateProfile: own peer record not stored",
                    kSettingsNotSaved, message);
    return true;
}

// Works only while no profile is logged in, and tests the password by opening the profile's
// database with it. Each refusal is a plain false, so the caller cannot tell a wrong password from
// an unknown name.
bool ProfileManager::deleteProfile(const std::string& name, const std::string& password,
                                   const std::string& root, const std::string& client)
{
    Lock lock(_mutex);
    if (isProfileLoggedIn()) return false;
    if (isLoginLocked(client)) return false;
    if (name.empty() || password.empty()) {
        logger().error("Bad Profile Name or Password");
        return false;
    }
    // Profile folders are made in lower case, and a name never leaves "profiles".
    const std::string folder = lowerCase(name);
    if (!staysInProfiles(folder)) return false;
    try {
        const std::string profileRoot = getProfilesDir(root) + pathSeparator() + folder;
        const std::string database = profileRoot + pathSeparator() + "profile.db";
        // openDB() also creates databases, as createProfile() uses it, so the file must exist
        // before it is opened; otherwise an unknown name could make a new one.
        if (!Poco::File(database).exists()) return false;
        {
            // The block closes and destroys the test connection before the folder is removed,
            // because Windows can refuse to delete files that are still open.
            Misc::ConfigDb check;
            if (!check.openDB(database, password)) return false;
            check.closeDB();
        }
        if (!Poco::File(profileRoot).exists()) return false;
        // Symbolic links inside the profile are removed, never followed.
        std::filesystem::remove_all(profileRoot);
        return true;
    } catch (...) {
        logger().error("Exception when processing DeleteProfile");
        // An exception on the way, whether from opening the database or from the removal, is
        // counted as a login attempt by this client.
        _loginAttempts.addAttempt(client);
        return false;
    }
}

bool ProfileManager::verifySecretQnAns(const std::string& question, const std::string& answer,
                                       const std::string& password, const std::string& client)
{
    Lock lock(_mutex);
    if (!isProfileLoggedIn()) return false;
    ConfigManager config;
    // The tests stop at the first mismatch, but one false covers all three, so the caller does not
    // learn which value was wrong. Each mismatch adds one attempt for the client, however many
    // values differ.
    if (password != currentPassword() ||
        config.getConfigValue("PROFILE", "SECRETQN", "") != question ||
        config.getConfigValue("PROFILE", "SECRETANS", "") != answer) {
        _loginAttempts.addAttempt(client);
        return false;
    }
    return true;
}

bool ProfileManager::secretQnAnsSet()
{
    Lock lock(_mutex);
    if (!isProfileLoggedIn()) return false;
    ConfigManager config;
    // Both have to be non-empty: a question without an answer counts as not set.
    return !config.getConfigValue("PROFILE", "SECRETQN", "").empty() &&
           !config.getConfigValue("PROFILE", "SECRETANS", "").empty();
}

}  // namespace Data
}  // namespace Orvane
