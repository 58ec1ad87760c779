// The peer registry: peer records, blocked peers, the full peer set and its lock order with
// the profile database.

#include "ProfileTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Orvane;
using namespace Orvane::Test;
using Data::PeerID;
using Data::PeerPtr;

namespace {

// One key serves both laying the profile out and logging in, in SetUp and again after the logout
// test. If the two uses differed, every login here would fail.
const std::string kOwnerKey = keyOf("alice password");

// Builds a record in memory only; nothing is stored until a test hands it to the registry. The
// picture is null, the last-online text empty and the offset 0, so tests compare just identity,
// mail address and name.
PeerPtr peerRecord(const std::string& user)
{
    return PeerPtr(new Data::Peer(identityOf(user), user + "@mail.org", user, "there",
                                  Data::RawDataPtr(), "", 0));
}

// Each test starts with "alice" logged in and an emptied event recorder. Members are initialised
// in declaration order, so owner must stay above peers and db, which refer into it. The database
// reference is taken before SetUp logs in and is used afterwards, so the login has to keep the
// same ConfigDb object.
class PeerManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layOutProfile(root, {"alice", kOwnerKey, "Alice", "hint", "alice@x.org"});
        std::string message;
        ASSERT_TRUE(owner.profiles.loginProfile("alice", kOwnerKey, root.path(), false, message))
            << message;
        events.messages();  // the login's own events are not the tests' concern
    }

    /// The "UserID" of each event of that name since the last call.
    std::vector<std::string> userEvents(const std::string& name)
    {
        std::vector<std::string> users;
        for (const Data::MessagePtr& m : eventsNamed(events, name)) {
            users.push_back((*m)["UserManager"]["UserID"].getString());
        }
        return users;
    }

    DataRoot root;
    TestOwner owner;
    Data::PeerManager& peers = owner.peers;
    Misc::ConfigDb& db = *owner.profiles.getConfigDB();
    Recorder events{"EventNotifierService"};
};

TEST_F(PeerManagerTest, AddsAPeerOnceAndAnnouncesIt)
{
    // Of three adds only the first succeeds: the second repeats a stored identity, the third
    // passes a null record. The single entry expected from userEvents shows that neither refusal
    // is announced.
    ASSERT_TRUE(peers.peerAdd(peerRecord("bob")));
    EXPECT_FALSE(peers.peerAdd(peerRecord("bob")));
    EXPECT_FALSE(peers.peerAdd(PeerPtr()));
    EXPECT_EQ(std::vector<std::string>{"bob@127.0.0.1"}, userEvents("USER ADDED"));

    PeerPtr bob = peers.peerGet(PeerID(std::string("BOB@127.0.0.1")));
    ASSERT_TRUE(bob);
    EXPECT_EQ("bob@mail.org", bob->getEmailId());
    EXPECT_FALSE(peers.peerGet(PeerID()));

    // The name is changed on the record in hand, and peerUpdate then stores it. The check fetches
    // by a newly made identity instead of looking at the same pointer.
    bob->setName("Robert");
    EXPECT_TRUE(peers.peerUpdate(bob));
    EXPECT_EQ("Robert", peers.peerGet(identityOf("bob"))->getName());
    std::vector<PeerPtr> all;
    EXPECT_TRUE(peers.peerCollectionGet(all, -1, 0));
    EXPECT_EQ(2u, all.size());  // alice's own record and bob

    EXPECT_TRUE(peers.peerDelete(identityOf("bob")));
    EXPECT_FALSE(peers.peerGet(identityOf("bob")));
    EXPECT_EQ(std::vector<std::string>{"bob@127.0.0.1"}, userEvents("USER REMOVED"));
}

TEST_F(PeerManagerTest, AMemberListSaveAnnouncesTheMembersItAdds)
{
    // No peerAdd is called here: saving the group's member list is what creates the two peers and
    // raises their events.
    addGroup(db, "friends", {{identityOf("bob"), "M"}, {identityOf("carol"), "M"}},
             identityOf("alice"));
    const std::vector<std::string> added = userEvents("USER ADDED");
    // Comparing as sets leaves the order of the events open. A set would also hide a repeated
    // event, which is why the plain count of 2 is checked as well.
    EXPECT_EQ((std::set<std::string>{"bob@127.0.0.1", "carol@127.0.0.1"}),
              std::set<std::string>(added.begin(), added.end()));
    EXPECT_EQ(2u, added.size());
    EXPECT_TRUE(peers.peerGet(identityOf("carol")));
}

TEST_F(PeerManagerTest, BlockedPeers)
{
    Recorder network("CoreNetworkService");
    EXPECT_TRUE(peers.blockedPeerAdd(identityOf("mallory")));
    // Blocking a peer again succeeds, yet the list fetched below holds the identity once.
    EXPECT_TRUE(peers.blockedPeerAdd(identityOf("mallory")));
    EXPECT_TRUE(peers.isPeerBlocked(identityOf("mallory")));
    // The vector starts with an unrelated identity to show that a successful fetch replaces the
    // contents and does not append to them.
    std::vector<PeerID> blocked{identityOf("stale")};
    EXPECT_TRUE(peers.blockedPeersCollectionGet(blocked));
    EXPECT_EQ(std::vector<PeerID>{identityOf("mallory")}, blocked);

    // Unblocking greets the peer, blocked before or not.
    EXPECT_TRUE(peers.blockedPeerDelete(identityOf("mallory")));
    EXPECT_TRUE(peers.blockedPeerDelete(identityOf("neverblocked")));
    EXPECT_FALSE(peers.isPeerBlocked(identityOf("mallory")));
    EXPECT_TRUE(peers.blockedPeersCollectionGet(blocked));
    EXPECT_TRUE(blocked.empty());
    // The recorder has been listening since before the two blocking calls, so a total of two
    // messages also shows that blocking sends nothing.
    const auto sent = network.messages();
    ASSERT_EQ(2u, sent.size());
    const char* const greeted[] = {"mallory@127.0.0.1", "neverblocked@127.0.0.1"};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(greeted[i]);
        EXPECT_EQ("SEND", sent[i]->getOperation());
        Data::VariantRow& wrapper = (*sent[i])["BootAuthentication"];
        EXPECT_EQ("PEERHELLO", wrapper["OPERATION"].getString());
        EXPECT_EQ("UserManager", wrapper["TOSERVICE"].getString());
        EXPECT_EQ("AUTH_ROLE_ANONYMOUS", wrapper["AuthRole"].getString());
        EXPECT_EQ(greeted[i], sent[i]->getToPeerID().toString());
        // The greeting travels as raw bytes inside the "SEND", so it is parsed back into a message
        // of its own. The outer fields steer the sending; the inner ones name alice as sender and
        // the unblocked peer as receiver.
        const Data::Message hello(sent[i]->getRawData(), sent[i]->getRawDataLen());
        EXPECT_EQ("PEERHELLO", hello.getOperation());
        EXPECT_EQ("UserManager", hello.getFromService());
        EXPECT_EQ(greeted[i], hello.getToPeerID().toString());
        EXPECT_EQ("alice@127.0.0.1", hello.getFromPeerID().toString());
    }
}

TEST_F(PeerManagerTest, FullPeerSetHoldsGroupMembersOnceWithoutSelfOrBlocked)
{
    const PeerID self = identityOf("alice");
    // Together the groups name self, bob twice, carol, dave and eve. Leaving out self and the
    // blocked eve and counting bob once gives the three identities expected below; dave's "O"
    // status makes no difference.
    addGroup(db, "one", {{self, "O"}, {identityOf("bob"), "M"}, {identityOf("carol"), "M"}}, self);
    addGroup(db, "two",
             {{identityOf("bob"), "M"}, {identityOf("dave"), "O"}, {identityOf("eve"), "M"}}, self);
    ASSERT_TRUE(peers.blockedPeerAdd(identityOf("eve")));
    peers.processGroupUserAdded();
    EXPECT_EQ((std::set<PeerID>{identityOf("bob"), identityOf("carol"), identityOf("dave")}),
              peers.getFullPeerSet());

    // Deleting a record leaves the set as it is until the next reload.
    EXPECT_TRUE(peers.peerDelete(identityOf("dave")));
    EXPECT_EQ(3u, peers.getFullPeerSet().size());
    // No group was removed; the call serves to make the set reload. Dave then drops out because
    // his record is gone, taking the set from 3 to 2.
    peers.processGroupRemoved();
    EXPECT_EQ((std::set<PeerID>{identityOf("bob"), identityOf("carol")}), peers.getFullPeerSet());
}

TEST_F(PeerManagerTest, NothingWithoutALoggedInProfile)
{
    ASSERT_TRUE(peers.peerAdd(peerRecord("bob")));
    ASSERT_TRUE(peers.blockedPeerAdd(identityOf("mallory")));
    owner.profiles.logoutProfile();
    // Throws away whatever the logout raised, so that the empty check further down speaks only for
    // the refused calls.
    events.messages();
    EXPECT_FALSE(peers.peerGet(identityOf("bob")));
    EXPECT_FALSE(peers.peerAdd(peerRecord("carol")));
    EXPECT_FALSE(peers.peerUpdate(peerRecord("bob")));
    EXPECT_FALSE(peers.peerDelete(identityOf("bob")));
    std::vector<PeerPtr> all;
    EXPECT_FALSE(peers.peerCollectionGet(all, -1, 0));
    // A refused fetch must leave the caller's vector alone, unlike a successful one, which
    // replaces it.
    std::vector<PeerID> blocked{identityOf("kept")};
    EXPECT_FALSE(peers.blockedPeersCollectionGet(blocked));
    EXPECT_EQ(1u, blocked.size());
    EXPECT_FALSE(peers.blockedPeerAdd(identityOf("x")));
    EXPECT_FALSE(peers.blockedPeerDelete(identityOf("mallory")));
    EXPECT_FALSE(peers.isPeerBlocked(identityOf("mallory")));
    EXPECT_FALSE(peers.isPeerConnected(identityOf("bob")));
    EXPECT_EQ(0u, peers.numPeersOnline());
    EXPECT_TRUE(events.messages().empty());

    std::string message;
    // Logging in again shows what was really stored: bob from before the logout is back, while
    // carol, whose add was refused, is not.
    ASSERT_TRUE(owner.profiles.loginProfile("alice", kOwnerKey, root.path(), false, message));
    EXPECT_TRUE(peers.peerGet(identityOf("bob")));
    EXPECT_FALSE(peers.peerGet(identityOf("carol")));
}

// A member-list save holds the database's lock and calls the registry's add, which takes the
// registry's lock; the registry's own operations take the database's lock first. Racing the
// two must neither deadlock nor show an inversion to ThreadSanitizer.
TEST_F(PeerManagerTest, MemberListSaveRacingTheRegistryKeepsOneLockOrder)
{
    const PeerID self = identityOf("alice");
    Data::GroupPtr group = addGroup(db, "crowd", {{self, "O"}}, self);
    std::atomic<bool> saving{true};
    std::thread saver([&] {
        // Each round fetches the store afresh, adds one member and saves. The checks are EXPECT
        // because a failing ASSERT would return from the lambda before saving is cleared, and the
        // reading loop would then never end.
        for (int i = 0; i < 60; ++i) {
            DataSync::DataSyncStore store;
            EXPECT_TRUE(db.groupDataStoreGet(group->getGroupID(),
                                             Util::createUUIDFromString(self.toString()), store));
            store.addNewRecord(DataSync::DataSyncRecordPtr(
                new Data::GroupDataRecord(identityOf("member" + std::to_string(i)), "M")));
            EXPECT_TRUE(db.groupDataStoreSave(store));
        }
        saving = false;
    });
    int reads = 0;
    while (saving) {
        // The remainder keeps the names within member0 to member59, so lookups meet both members
        // already saved and ones still to come.
        peers.peerGet(identityOf("member" + std::to_string(reads % 60)));
        peers.isPeerBlocked(self);
        ++reads;
    }
    saver.join();
    EXPECT_GT(reads, 0);
    std::vector<PeerPtr> members;
    EXPECT_TRUE(peers.peerCollectionGet(members, group->getGroupID(), -1, -1));
    // The 60 saved members and alice make 61. Only 60 are announced, since alice had her record
    // before the group was made.
    EXPECT_EQ(61u, members.size());
    EXPECT_EQ(60u, userEvents("USER ADDED").size());
}

}  // namespace
