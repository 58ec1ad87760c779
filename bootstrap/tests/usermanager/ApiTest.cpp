// The plug-in API: a library loaded as a plug-in is, built from the public headers only, calls
// every function of the API; each answer must equal what the manager's own operation answers
// for the same arguments on the same state, with no profile logged in and with one.

#include "orvane/platform/NetworkInterfaces.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/EmailManager.h"
#include "orvane/profile/GroupDataRecord.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/MailManager.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PathFilterManager.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/profile/RemoteAccessManager.h"
#include "orvane/usermanager/API.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/UUIDUtil.h"
#include "support/ManualClock.h"
#include "support/ProfileSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// The managers whose operations the API functions call.
Data::RemoteAccessManager* directRemoteAccessManager()
{
    return Orvane::UserManager()->getRemoteAccessManager();
}
Data::MailManager* directMailManager() { return Orvane::UserManager()->getMailManager(); }
Data::InvitationManager* directInvitationManager()
{
    return Orvane::UserManager()->getInvitationManager();
}
Data::NetworkManager* directNetworkManager() { return Orvane::UserManager()->getNetworkManager(); }
Data::ProfileManager* directProfileManager() { return Orvane::UserManager()->getProfileManager(); }
Data::ConfigManager* directConfigManager() { return Orvane::UserManager()->getConfigManager(); }
Data::ActivityManager* directActivityManager()
{
    return Orvane::UserManager()->getActivityManager();
}
Data::GroupManager* directGroupManager() { return Orvane::UserManager()->getGroupManager(); }
Data::PeerManager* directPeerManager() { return Orvane::UserManager()->getPeerManager(); }
Data::EmailManager* directEmailManager() { return Orvane::UserManager()->getEmailManager(); }
// This family has no manager of its own: its functions are held against operations of the user
// manager itself, so the accessor returns that object and still fits the naming pattern that CALL
// relies on.
System::UserManager* directMisc() { return Orvane::UserManager(); }
Data::GuestUserManager* directGuestUserManager()
{
    return Orvane::UserManager()->getGuestUserManager();
}
Data::PathFilterManager* directPathFilterManager()
{
    return Orvane::UserManager()->getPathFilterManager();
}

}  // namespace

// Pastes the family name onto "direct" and drops the function name: CALL(MailManager, f, op())
// becomes directMailManager()->op(). A family used in the table therefore needs an accessor above
// with exactly that name. Both macros have to be defined before the table is included, since it is
// expanded with them.
#define CALL(family, function, operation) direct##family()->operation
// Picks the second of two alternatives, the one written for direct manager calls, where the two
// sides can't share one expression.
#define EITHER(api, direct) direct
#include "ApiCallTable.h"

namespace {

// Used both to lay out the profile and to log in to it, so the two have to stay the same value.
const std::string kKey = keyOf("alice password");

// The program exports what the loaded library calls; one function of each family pulls that
// family's object file into the program.
const void* const linkedFamilies[] = {
    reinterpret_cast<const void*>(&API::RemoteAccessManager::remoteAccessHistoryClear),
    reinterpret_cast<const void*>(&API::MailManager::messagesUnreadCount),
    reinterpret_cast<const void*>(&API::InvitationManager::invitationDirectAccept),
    reinterpret_cast<const void*>(&API::NetworkManager::isOnline),
    reinterpret_cast<const void*>(&API::ProfileManager::getProfile),
    reinterpret_cast<const void*>(&API::ConfigManager::doesConfigExist),
    reinterpret_cast<const void*>(&API::ActivityManager::activityDeleteAll),
    reinterpret_cast<const void*>(&API::GroupManager::groupMgrGroupRemove),
    reinterpret_cast<const void*>(&API::PeerManager::numPeersOnline),
    reinterpret_cast<const void*>(&API::EmailManager::sendEmail),
    reinterpret_cast<const void*>(&API::Misc::getUptime),
    reinterpret_cast<const void*>(&API::GuestUserManager::getUsersXML),
    reinterpret_cast<const void*>(&API::PathFilterManager::pathFilterRemove),
};

// Seconds since the epoch, 2020-01-01 00:00:00 UTC, the same day as the dates written into the
// stored records below.
const Poco::Timestamp kStart = Poco::Timestamp::fromEpochTime(1577836800);
// Fixed ids, so that an answer which prints one reads the same in both calls being compared. The
// stored group is the exception: its id is generated in fillProfile and has to be read from the
// group.
const Poco::UUID kUnreadMail("6f1f5a0e-0000-1000-8000-000000000001");
const Poco::UUID kOutboxMail("6f1f5a0e-0000-1000-8000-000000000002");
const Poco::UUID kNewMail("6f1f5a0e-0000-1000-8000-000000000003");
const Poco::UUID kInvitation("6f1f5a0e-0000-1000-8000-000000000004");
const Poco::UUID kNewInvitation("6f1f5a0e-0000-1000-8000-000000000005");
const Poco::UUID kNewGroup("6f1f5a0e-0000-1000-8000-000000000006");
const Poco::UUID kOtherGroup("6f1f5a0e-0000-1000-8000-000000000007");

// Both ends are given as text and the type is fixed to IPV4, so only IPv4 addresses belong here.
// For allowDeny, 0 denies and 1 allows.
Data::IPData ipRange(const char* start, const char* end, unsigned int allowDeny)
{
    return Data::IPData("IPV4", Poco::Net::IPAddress(start), Poco::Net::IPAddress(end), allowDeny);
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Going through the array keeps it in use; an unreferenced constant could be dropped, and
        // the references to the API functions with it.
        for (const void* function : linkedFamilies) ASSERT_NE(nullptr, function);
        // One fixed interface replaces those of the host, so answers that depend on local
        // addresses are the same on every machine. It is set before fillProfile tells the managers
        // that the network is online.
        Platform::NetworkInterfaces::setSource([] {
            return std::vector<Platform::InterfaceAddress>{
                {"eth0", Poco::Net::IPAddress("192.168.1.5")}};
        });
        ASSERT_TRUE(owner()->init(""));
        layOutProfile(root, {"alice", kKey, "Alice", "hint", "alice@x.org"});
        ASSERT_TRUE(login());
        fillProfile();
        // Logging out comes before the copy, so the snapshot is taken of a database no login is
        // using. It also leaves the logged-out state in which the first half of the test runs.
        profiles()->logoutProfile();
        Poco::File(root.database("alice")).copyTo(snapshot());

        // RTLD_NOW resolves every function the library needs at load time, so an API function the
        // program does not export fails here, with its name in dlerror, and not in the middle of a
        // call. RTLD_LOCAL keeps the library's own symbols from serving other libraries loaded
        // later.
        _library = ::dlopen(buildPath("ORVANE_API_PROBE").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, _library) << ::dlerror();
        typedef void (*Fill)(void*);
        Fill fill = reinterpret_cast<Fill>(::dlsym(_library, "probeApiCalls"));
        ASSERT_NE(nullptr, fill);
        // The map crosses the boundary as a void pointer, so no type is checked: library and
        // program must be built with the same definition of ApiCalls and ApiFixture.
        fill(&viaApi);
        fillApiCallTable(viaManagers);
    }
    void TearDown() override
    {
        profiles()->logoutProfile();
        // The process's one service outlives the test: leave its managers as a logout does
        // plus what a login and the network's going off line reset.
        owner()->getPathFilterManager()->buildPathFilter();
        owner()->getNetworkManager()->processLogin();
        owner()->getNetworkManager()->processNetworkOffline();
        owner()->getPeerManager()->processNetworkOffline();
        viaApi.clear();  // its functions live in the library
        // Null when SetUp stopped before loading. The map has to be empty by now, because
        // destroying a std::function runs code of the library that made it, and that code is gone
        // after dlclose.
        if (_library) ::dlclose(_library);
        // An empty source takes the place of the fixed interface, so that it does not carry over
        // into later tests in the same process.
        Platform::NetworkInterfaces::setSource(Platform::NetworkInterfaces::Source());
        Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
    }

    System::UserManager* owner() { return Orvane::UserManager(); }
    Data::ProfileManager* profiles() { return owner()->getProfileManager(); }
    std::string snapshot() { return root.path() + "/profile.db.snapshot"; }
    // The message of a failed login is discarded; callers check only the result.
    bool login()
    {
        std::string message;
        return profiles()->loginProfile("alice", kKey, root.path(), false, message);
    }

    /// What the API functions find in the profile: peers, a group, mail, an invitation, a
    /// guest, a path filter, an activity, IP records, a blocked peer, remote access, a value.
    void fillProfile()
    {
        Misc::ConfigDb& db = *owner()->getConfigDB();
        // Only these two become known peers. Dave stays unknown so that he can be added as a new
        // peer, and mallory appears only in the blocked list.
        for (const char* peer : {"bob", "carol"}) {
            ASSERT_TRUE(db.peerAdd(Data::PeerPtr(
                new Data::Peer(identityOf(peer), std::string(peer) + "@x.org", peer, "there",
                               Data::RawDataPtr(), "2020-01-01 00:00:00", 0))));
        }
        // Kept in a member because its random id is needed later, by fixture() and by the expected
        // answers of the test.
        group.reset(new Data::Group(Util::generateUUID(), "friends", "", "pw", Data::RawDataPtr(),
                                    "", Data::Group::GROUP_PUBLIC, "", "", "pw"));
        ASSERT_TRUE(db.groupAdd(group));
        DataSync::DataSyncStore members;
        // Fills the local store for this group. The group is added first, the two records then go
        // into the local object, and groupDataStoreSave hands the result to the database.
        ASSERT_TRUE(db.groupDataStoreGet(group->getGroupID(),
                                         Util::createUUIDFromString(identityOf("alice").toString()),
                                         members));
        members.addNewRecord(
            DataSync::DataSyncRecordPtr(new Data::GroupDataRecord(identityOf("alice"), "O")));
        members.addNewRecord(
            DataSync::DataSyncRecordPtr(new Data::GroupDataRecord(identityOf("bob"), "M")));
        ASSERT_TRUE(db.groupDataStoreSave(members));
        // The only mail stored as "UNREAD", which is why the unread count is expected to be "1u";
        // the second mail is outgoing and "UNDELIVERED".
        ASSERT_TRUE(db.messageAdd(
            Data::MailPtr(new Data::Mail(kUnreadMail, identityOf("bob"), identityOf("alice"),
                                         "hello alice", "2020-01-01 00:00:00", "UNREAD"))));
        ASSERT_TRUE(db.messageAdd(
            Data::MailPtr(new Data::Mail(kOutboxMail, identityOf("alice"), identityOf("bob"),
                                         "hello bob", "2020-01-01 01:00:00", "UNDELIVERED"))));
        // The password "secret" has to match invitePassword in fixture(), and the group is the one
        // stored above.
        ASSERT_TRUE(db.invitationAdd(Data::InvitationPtr(new Data::Invitation(
            kInvitation, "2020-01-01 00:00:00", group, identityOf("bob"), identityOf("alice"), "",
            "secret", "", "join us", "INCOMING", "SINGLEUSE"))));
        Data::GuestUserPtr guest(new Data::GuestUser("visitor", Util::getSHA1Hash("pw")));
        ASSERT_TRUE(db.guestUserAdd(guest));
        // The id is read back from the object after the add, as the constructor was given none;
        // the activity below is handled the same way.
        ids.guestID = guest->getUserID();
        ids.pathFilterID = db.addPathFilter("/srv/cache/");
        Data::ActivityPtr activity(new Data::Activity(Data::Activity::LEVEL_INFO,
                                                      Data::Activity::SOURCE_PLUGIN, "stored"));
        ASSERT_TRUE(db.activityAdd(activity));
        ids.activityID = activity->getID();
        // The same range and flag as ip[0] in fixture(), which stands for a record that is already
        // stored.
        ASSERT_TRUE(db.ipAuthRecordAdd(ipRange("203.0.113.0", "203.0.113.255", 0)));
        ASSERT_TRUE(db.blockedPeerAdd(identityOf("mallory")));
        ASSERT_TRUE(db.remotePeerAdd(identityOf("bob")));
        db.setConfigValue("API", "stored", "value");
        owner()->getNetworkManager()->addAppExRecord("stored", "10.0.0.1", 81);
        // The managers are told of the network and of bob's connection directly, without real
        // traffic. They belong to the process-wide service, so TearDown takes the network and peer
        // managers offline again.
        owner()->getNetworkManager()->processNetworkOnline();
        owner()->getPeerManager()->processNetworkOnline();
        owner()->getPeerManager()->processPeerConnect(identityOf("bob"));
        owner()->getRemoteAccessManager()->processNetworkOnline();
    }

    /// The arguments, made afresh.
    ApiFixture fixture()
    {
        // Only the guest, path filter and activity ids are set in the copy; everything else is
        // filled in below. The records are created anew each time, since copied smart pointers
        // would let two calls share and change one object.
        ApiFixture f = ids;
        f.self = identityOf("alice");
        f.bob = identityOf("bob");
        f.carol = identityOf("carol");
        f.mallory = identityOf("mallory");
        f.dave = identityOf("dave");
        f.groupID = group->getGroupID();
        f.otherGroupID = kOtherGroup;
        f.unreadMailID = kUnreadMail;
        f.outboxMailID = kOutboxMail;
        f.invitationID = kInvitation.toString();
        f.invitePassword = "secret";
        f.newMail.reset(
            new Data::Mail(kNewMail, f.self, f.carol, "new", "2020-01-01 02:00:00", "UNDELIVERED"));
        f.newGroup.reset(new Data::Group(kNewGroup, "club", "", "pw", Data::RawDataPtr(), "",
                                         Data::Group::GROUP_PUBLIC, "", "", "pw"));
        // Holds the new group, so it has to be built after f.newGroup is set; otherwise the
        // invitation would carry a null group.
        f.newInvitation.reset(new Data::Invitation(kNewInvitation, "2020-01-02 00:00:00",
                                                   f.newGroup, f.self, f.carol, "", "other", "",
                                                   "come", "PENDING", "SINGLEUSE"));
        f.newPeer.reset(new Data::Peer(f.dave, "dave@x.org", "Dave", "here", Data::RawDataPtr(),
                                       "2020-01-01 00:00:00", 0));
        // Has bob's identity but another name and e-mail address, so a call that stores it changes
        // an existing peer.
        f.bobRecord.reset(new Data::Peer(f.bob, "robert@x.org", "Robert", "there",
                                         Data::RawDataPtr(), "2020-01-01 00:00:00", 0));
        f.newActivity.reset(
            new Data::Activity(Data::Activity::LEVEL_WARNING, Data::Activity::SOURCE_GROUP, "new"));
        f.newGuest.reset(new Data::GuestUser("newcomer", Util::getSHA1Hash("x")));
        // Carries the id of the stored guest, which is what ties the new name to "visitor".
        f.renamedGuest.reset(new Data::GuestUser(ids.guestID, "renamed", ""));
        f.ip = {ipRange("203.0.113.0", "203.0.113.255", 0),
                ipRange("192.168.1.0", "192.168.1.255", 1)};
        return f;
    }

    /// One call on the state of the moment (logged out), or on the profile as `fillProfile`
    /// left it (logged in afresh).
    std::string run(const ApiCalls::mapped_type& call, bool loggedIn)
    {
        if (loggedIn) {
            // Undoes whatever the previous call stored. The file is replaced while logged out,
            // before the login opens it. Logged-out calls get no such reset and run on whatever
            // state the calls before them left.
            Poco::File(snapshot()).copyTo(root.database("alice"));
            EXPECT_TRUE(login());
            owner()->getNetworkManager()->processNetworkOnline();  // the stored IP records
        }
        // Set after the login and right before the call, so both calls of a pair start at kStart
        // and any time they write down agrees.
        clock.set(kStart);  // each logout's pause moved it on
        ApiFixture f = fixture();
        std::string seen;
        try {
            seen = call(f);
        } catch (const std::exception& e) {
            // An exception becomes an answer too, so both sides must throw with the same text to
            // agree. Catching it also makes sure that the logout below is reached.
            seen = std::string("threw ") + e.what();
        }
        if (loggedIn) profiles()->logoutProfile();
        return seen;
    }

    Util::ManualClock clock{kStart};  // the same time for both calls of a function
    DataRoot root;
    Data::GroupPtr group;
    ApiFixture ids;
    ApiCalls viaApi;
    ApiCalls viaManagers;

private:
    void* _library = nullptr;
};

TEST_F(ApiTest, EveryFunctionAnswersAsItsManagerWithAndWithoutAProfile)
{
    // Update this number when the table gains or loses a function. Both maps could shrink together
    // and still match each other, which the next check alone would not notice.
    ASSERT_EQ(154u, viaManagers.size());
    // Equal sizes, together with the lookup of each manager name in the loop, show that both maps
    // hold exactly the same names, with no extra one on the API side.
    ASSERT_EQ(viaManagers.size(), viaApi.size());
    // A few answers written out, so that agreement is not agreement on nothing.
    const std::string guest = std::to_string(ids.guestID);
    // Keyed by name and login state. Answers are joined without separators: "truefalse" is true
    // then false, and "false0 new" is a false followed by an activity with id 0 and the message
    // "new". "true[]" plus the group is true, an empty list, then the group as show() writes it.
    const std::map<std::pair<std::string, bool>, std::string> known = {
        {{"GuestUserManager::getGuestUserID/password", false}, "-1-1-1"},
        {{"GuestUserManager::getGuestUserID/password", true}, guest + "-1-1"},
        {{"GuestUserManager::getGuestUserID/name", true}, guest},
        {{"ActivityManager::activityAdd", false}, "false0 new"},
        {{"InvitationManager::groupRemove", true},
         "true[]" + group->getGroupID().toString() + " friends"},
        {{"GroupManager::groupMgrGroupRemove", true},
         "false" + group->getGroupID().toString() + " friends"},
        {{"PathFilterManager::pathFilterRegex", true}, "/srv/cache/"},
        {{"ProfileManager::isURLAuthOK", true}, "truefalse"},
        {{"ProfileManager::isURLAuthOK", false}, "falsefalse"},
        {{"NetworkManager::isIPBlocked", true}, "truefalsefalse"},
        {{"ConfigManager::getConfigValue", true}, "valuedefault"},
        {{"MailManager::messagesUnreadCount", true}, "1u"},
    };
    // Logged out goes first, while the managers are still as the logout in SetUp left them.
    for (bool loggedIn : {false, true}) {
        for (const auto& row : viaManagers) {
            const std::string& name = row.first;
            SCOPED_TRACE(name + (loggedIn ? ", logged in" : ", logged out"));
            auto api = viaApi.find(name);
            ASSERT_NE(viaApi.end(), api);
            // Each side gets its own run with fresh arguments and, when logged in, a restored
            // database, so the second call does not see what the first one changed.
            const std::string throughApi = run(api->second, loggedIn);
            const std::string direct = run(row.second, loggedIn);
            EXPECT_EQ(direct, throughApi);
            auto expected = known.find({name, loggedIn});
            // Most functions have no written-out answer and are only compared with their manager.
            if (expected != known.end()) {
                EXPECT_EQ(expected->second, throughApi);
            }
        }
    }
}

}  // namespace
