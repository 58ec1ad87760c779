// The PEER table: stored forms, pictures, listings and the peers no group names.

#include "ConfigDbFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using Orvane::Data::Peer;
using Orvane::Data::PeerID;
using Orvane::Data::PeerPtr;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Orvane::Test::ConfigDbFixture;
using Orvane::Test::bytes;
using Orvane::Test::kGroupA;
using Orvane::Test::kGroupB;

namespace {

// Exercises peer storage in the profile database: peers built here go in through the `db` methods,
// then come back either as objects or as raw column text from `query`. makePeer derives the
// address and name from the id, so an expected row can be worked out from the id alone. The plain
// fixture starts without peers of its own, while the grouped one adds five peers and their
// membership rows for the listing tests. The closing test calls the same methods on a database
// that was not opened.
PeerPtr makePeer(const std::string& id, const RawDataPtr& image = RawDataPtr())
{
    return PeerPtr(new Peer(PeerID(id), id + ".mail", "Name " + id, "Loc", image,
                            "2010-03-07 14:05:09", 3600));
}

// Keeps the order of the input, so the paging test can compare order exactly; the group tests sort
// the result because they expect no particular order.
std::vector<std::string> ids(const std::vector<PeerPtr>& peers)
{
    std::vector<std::string> out;
    for (const PeerPtr& peer : peers) out.push_back(peer->getPeerID().toString());
    return out;
}

class ConfigDbPeersTest : public ConfigDbFixture {};

TEST_F(ConfigDbPeersTest, StoredFormsAndRoundTrip)
{
    // The length 6 is passed explicitly because a zero byte inside the literal would otherwise end
    // the string after "PNG".
    ASSERT_TRUE(
        db.peerAdd(makePeer("alice@home.example:8080", bytes(std::string("\x89PNG\0\x01", 6)))));
    // typeof shows that the offset is stored as a number, since the text "3600" would print the
    // same. The hex column proves that the bytes after the zero survive.
    EXPECT_EQ(
        "alice@home.example:8080|alice@home.example:8080.mail|2010-03-07 14:05:09|"
        "Name alice@home.example:8080|Loc|3600|integer|89504E470001\n",
        query("SELECT PEERID, EMAILID, LASTONLINE, NAME, LOCATION, GMTOFFSET, typeof(GMTOFFSET), "
              "hex(IMAGE) FROM PEER;"));
    PeerPtr peer = db.peerGet(PeerID("alice@home.example:8080"));
    ASSERT_TRUE(peer);
    EXPECT_EQ("alice@home.example:8080.mail", peer->getEmailId());
    EXPECT_EQ("Name alice@home.example:8080", peer->getName());
    EXPECT_EQ("Loc", peer->getLocation());
    EXPECT_EQ("2010-03-07 14:05:09", peer->getLastOnline());
    EXPECT_EQ(3600, peer->getGMTOffset());
    ASSERT_TRUE(peer->getImage());
    EXPECT_EQ(6u, peer->getImage()->getTotalBytes());
    // An id without a row yields a null pointer.
    EXPECT_FALSE(db.peerGet(PeerID("bob@nowhere")));
}

TEST_F(ConfigDbPeersTest, PeerWithoutPictureStoresNull)
{
    ASSERT_TRUE(db.peerAdd(makePeer("a@h")));
    // An empty picture object is stored like a missing one. typeof tells NULL from a zero-length
    // blob, which would print as "blob".
    ASSERT_TRUE(db.peerAdd(makePeer("b@h", RawDataPtr(new RawData(Poco::UInt64(0))))));
    EXPECT_EQ("a@h|null\nb@h|null\n",
              query("SELECT PEERID, typeof(IMAGE) FROM PEER ORDER BY PEERID;"));
    EXPECT_FALSE(db.peerGet(PeerID("a@h"))->getImage());
    EXPECT_FALSE(db.peerGet(PeerID("b@h"))->getImage());
}

TEST_F(ConfigDbPeersTest, UpdateKeepsThePictureUnlessGivenOne)
{
    ASSERT_TRUE(db.peerAdd(makePeer("a@h", bytes("old"))));
    // An empty picture in an update means "leave the stored one": NAME changes while IMAGE stays
    // 6F6C64, the hex of "old". Only a picture with content replaces it, here with 6E6577 for
    // "new".
    PeerPtr peer = makePeer("a@h", RawDataPtr(new RawData(Poco::UInt64(0))));
    peer->setName("Renamed");
    EXPECT_TRUE(db.peerUpdate(peer));
    EXPECT_EQ("Renamed|6F6C64\n", query("SELECT NAME, hex(IMAGE) FROM PEER;"));
    peer->setImage(bytes("new"));
    EXPECT_TRUE(db.peerUpdate(peer));
    EXPECT_EQ("Renamed|6E6577\n", query("SELECT NAME, hex(IMAGE) FROM PEER;"));
    EXPECT_FALSE(db.peerUpdate(makePeer("unknown@h")));
}

TEST_F(ConfigDbPeersTest, SecondAddIsRefusedAndLogged)
{
    ASSERT_TRUE(db.peerAdd(makePeer("a@h")));
    EXPECT_EQ(0, errorCount());
    // PEERID is the primary key, so the second insert breaks uniqueness. peerAdd turns that into
    // false and one logged error instead of letting an exception out.
    EXPECT_FALSE(db.peerAdd(makePeer("a@h")));
    ASSERT_EQ(1, errorCount());
    EXPECT_NE(std::string::npos, log.lines().back().text.find("UNIQUE constraint failed"));
}

TEST_F(ConfigDbPeersTest, AddUnlessStoredKeepsTheStoredPeerQuietly)
{
    ASSERT_TRUE(db.peerAddUnlessStored(makePeer("a@h", bytes("old"))));
    PeerPtr again = makePeer("a@h");
    again->setName("Another name");
    // Unlike peerAdd, a duplicate here is an expected outcome: the answer is false, nothing is
    // logged, and the stored name and 3-byte picture stay.
    EXPECT_FALSE(db.peerAddUnlessStored(again));
    EXPECT_EQ(0, errorCount());
    PeerPtr stored = db.peerGet(PeerID(std::string("a@h")));
    ASSERT_TRUE(stored);
    EXPECT_EQ("Name a@h", stored->getName());
    EXPECT_EQ(3u, stored->getImage()->getTotalBytes());
}

TEST_F(ConfigDbPeersTest, DeleteAndPaging)
{
    for (const char* id : {"a@h", "b@h", "c@h", "d@h"}) ASSERT_TRUE(db.peerAdd(makePeer(id)));
    EXPECT_TRUE(db.peerDelete(PeerID("b@h")));
    // Deleting an unknown id also succeeds, so true does not tell whether a row was removed.
    EXPECT_TRUE(db.peerDelete(PeerID("never@h")));
    std::vector<PeerPtr> peers;
    // The limit comes before the offset: with a, c and d left, (2, 1) skips a and returns c and d.
    // A limit of -1 means no limit.
    ASSERT_TRUE(db.peerCollectionGet(peers, 2, 1));
    EXPECT_EQ((std::vector<std::string>{"c@h", "d@h"}), ids(peers));
    ASSERT_TRUE(db.peerCollectionGet(peers, -1, 0));  // appended
    EXPECT_EQ((std::vector<std::string>{"c@h", "d@h", "a@h", "c@h", "d@h"}), ids(peers));
}

class ConfigDbGroupedPeersTest : public ConfigDbPeersTest {
protected:
    void SetUp() override
    {
        // The base SetUp must run first, since it prepares the open database that the peers are
        // added to.
        ConfigDbPeersTest::SetUp();
        for (const char* id : {"me@h", "a@h", "b@h", "c@h", "lone@h"})
            ASSERT_TRUE(db.peerAdd(makePeer(id)));
        // a in both groups, b a tombstone in A, c only named by a tombstone; "ghost" is no peer.
        sql(std::string(
                "INSERT INTO PEERGROUP (PEERID, GROUPID, MEMBERSTATUS, ISDELETED) VALUES ") +
            "('a@h', '" + kGroupA + "', 'M', 0), ('a@h', '" + kGroupB + "', 'M', 0), ('b@h', '" +
            kGroupA + "', 'M', 1), ('me@h', '" + kGroupA + "', 'O', 0), ('c@h', '" + kGroupB +
            "', 'M', 1), " + "('ghost@h', '" + kGroupB + "', 'M', 0);");
    }
};

TEST_F(ConfigDbGroupedPeersTest, MembersOfAGroupOrOfAny)
{
    std::vector<PeerPtr> peers;
    // b@h has only a deleted membership in group A, so it is left out.
    ASSERT_TRUE(db.peerCollectionGet(peers, Poco::UUID(kGroupA), -1, 0));
    std::vector<std::string> got = ids(peers);
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"a@h", "me@h"}), got);

    peers.clear();
    // The null UUID stands for any group and gives one result per live membership, not per peer:
    // a@h appears twice. c@h has only a tombstone, and ghost@h has no PEER row to return.
    ASSERT_TRUE(db.peerCollectionGet(peers, Poco::UUID::null(), -1, 0));
    got = ids(peers);
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"a@h", "a@h", "me@h"}), got);

    peers.clear();
    ASSERT_TRUE(db.peerCollectionGet(peers, Poco::UUID::null(), 1, 0));
    EXPECT_EQ(1u, peers.size());
}

TEST_F(ConfigDbGroupedPeersTest, MemberIdentitiesLeaveOutTombstonesAndUnknownPeers)
{
    const struct {
        const char* group;
        std::vector<std::string> members;
    } cases[] = {{kGroupA, {"a@h", "me@h"}},
                 {kGroupB, {"a@h"}},
                 {"00000000-0000-0000-0000-0000000000aa", {}}};
    for (const auto& c : cases) {
        std::vector<PeerID> identities{PeerID("kept@h")};  // appended to
        ASSERT_TRUE(db.peerIDCollectionGet(identities, Poco::UUID(c.group)));
        std::vector<std::string> got;
        for (const PeerID& id : identities) got.push_back(id.toString());
        // Sorting starts after the first element so that "kept@h" must still lead, which shows
        // that results are added behind what the vector already held.
        std::sort(got.begin() + 1, got.end());
        std::vector<std::string> expected{"kept@h"};
        expected.insert(expected.end(), c.members.begin(), c.members.end());
        EXPECT_EQ(expected, got) << c.group;
    }
}

TEST_F(ConfigDbGroupedPeersTest, UngroupedPeersLeaveOutSelfAndTombstoneNames)
{
    std::vector<PeerID> peers;
    // A tombstone still counts as naming a peer, so b@h and c@h are not ungrouped. That leaves
    // lone@h.
    db.getUnGroupedPeers(PeerID("me@h"), peers);
    ASSERT_EQ(1u, peers.size());
    EXPECT_EQ("lone@h", peers[0].toString());

    peers.clear();
    // With lone@h as the caller's own id nothing is left, because PEERGROUP names the other four.
    db.getUnGroupedPeers(PeerID("lone@h"), peers);
    EXPECT_TRUE(peers.empty());

    // Removal follows the same selection as the listing: lone@h goes, while the caller and the
    // tombstoned peers keep their rows.
    db.removeUnGroupedPeers(PeerID("me@h"));
    EXPECT_EQ("a@h\nb@h\nc@h\nme@h\n", query("SELECT PEERID FROM PEER ORDER BY PEERID;"));
}

TEST(ConfigDbPeersUnopened, AnswersEmpty)
{
    // Without a connection the calls must answer false or null and leave the output vectors empty;
    // an exception would fail the test.
    Orvane::Misc::ConfigDb db;
    std::vector<PeerPtr> peers;
    std::vector<PeerID> ungrouped;
    EXPECT_FALSE(db.peerAdd(makePeer("a@h")));
    EXPECT_FALSE(db.peerDelete(PeerID("a@h")));
    EXPECT_FALSE(db.peerGet(PeerID("a@h")));
    EXPECT_FALSE(db.peerUpdate(makePeer("a@h")));
    EXPECT_FALSE(db.peerCollectionGet(peers, -1, 0));
    EXPECT_FALSE(db.peerCollectionGet(peers, Poco::UUID::null(), -1, 0));
    EXPECT_FALSE(db.peerIDCollectionGet(ungrouped, Poco::UUID::null()));
    db.getUnGroupedPeers(PeerID("a@h"), ungrouped);
    db.removeUnGroupedPeers(PeerID("a@h"));
    EXPECT_TRUE(peers.empty());
    EXPECT_TRUE(ungrouped.empty());
}

}  // namespace
