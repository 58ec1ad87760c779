// The GROUPTABLE table: stored forms, pictures, listings by membership.

#include "ConfigDbFixture.h"

#include <gtest/gtest.h>

using Orvane::Data::Group;
using Orvane::Data::GroupPtr;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Orvane::Test::ConfigDbFixture;
using Orvane::Test::bytes;
using Orvane::Test::kGroupA;
using Orvane::Test::kGroupB;

namespace {

// A third group beside the shared two: one test updates it without storing it, another stores it
// with no member row for p@h.
const char* const kGroupC = "00112233-4455-6677-8899-aabbccddeeff";

GroupPtr makeGroup(const std::string& id, const std::string& name, const RawDataPtr& image)
{
    // The description follows from the name, "Family" giving "about Family", so rows of different
    // groups can be told apart by either. A null image is passed on as it is.
    return GroupPtr(new Group(Poco::UUID(id), name, "about " + name, "pw", image, "A,15;B,3;",
                              Group::GROUP_PUBLIC, "root", "seed", "master"));
}

std::vector<std::string> names(const std::vector<GroupPtr>& groups)
{
    std::vector<std::string> out;
    for (const GroupPtr& group : groups) out.push_back(group->getGroupName());
    // Sorted so that the listing tests compare which groups came back without depending on the
    // order of the rows.
    std::sort(out.begin(), out.end());
    return out;
}

// Groups are stored with groupAdd and groupUpdate, and the raw columns are then read by the
// sqlite3 tool, so an error made alike in writing and reading cannot cancel itself out. Member
// rows live in PEERGROUP and are inserted there with plain SQL, since these tests need them only
// as input for the listings.
class ConfigDbGroupsTest : public ConfigDbFixture {};

TEST_F(ConfigDbGroupsTest, StoredFormsAndRoundTrip)
{
    ASSERT_TRUE(db.groupAdd(makeGroup(kGroupA, "Family", bytes("img"))));
    // 696D67 is "img" in hex, and GROUP_PUBLIC is stored as the integer 1, not as text.
    EXPECT_EQ(
        std::string(kGroupA) +
            "|Family|about Family|pw|696D67|A,15;B,3;|1|integer|root|seed|master\n",
        query("SELECT GROUPID, GROUPNAME, DESCRIPTION, PASSWORD, hex(IMAGE), STATUSSET, GROUPTYPE, "
              "typeof(GROUPTYPE), ROOTPASSWORD, ROOTSEED, MASTERPASSWORD FROM GROUPTABLE;"));
    GroupPtr group = db.groupGet(kGroupA);
    ASSERT_TRUE(group);
    EXPECT_EQ(Poco::UUID(kGroupA), group->getGroupID());
    EXPECT_EQ("Family", group->getGroupName());
    EXPECT_EQ("about Family", group->getDescription());
    EXPECT_EQ("pw", group->getPassword());
    EXPECT_EQ("A,15;B,3;", group->getStatusSet());
    EXPECT_EQ(Group::GROUP_PUBLIC, group->getGroupType());
    EXPECT_EQ("root", group->getRootPassword());
    EXPECT_EQ("seed", group->getRootSeed());
    EXPECT_EQ("master", group->getMasterPassword());
    ASSERT_TRUE(group->getImage());
    EXPECT_EQ(3u, group->getImage()->getTotalBytes());
    // A group that is not stored comes back as a null pointer.
    EXPECT_FALSE(db.groupGet(kGroupB));
    // A second add with the same id is refused and does not act as an update.
    EXPECT_FALSE(db.groupAdd(makeGroup(kGroupA, "Again", bytes("x"))));
}

TEST_F(ConfigDbGroupsTest, EmptyOrMissingImageIsAZeroByteBlob)
{
    // Two ways to have no picture, a buffer of zero bytes and a null pointer, must end up as the
    // same stored form. Were NULL written instead, typeof would print "null" and the length would
    // be empty.
    ASSERT_TRUE(db.groupAdd(makeGroup(kGroupA, "Empty", RawDataPtr(new RawData(Poco::UInt64(0))))));
    ASSERT_TRUE(db.groupAdd(makeGroup(kGroupB, "Missing", RawDataPtr())));
    EXPECT_EQ(
        "Empty|blob|0\nMissing|blob|0\n",
        query(
            "SELECT GROUPNAME, typeof(IMAGE), length(IMAGE) FROM GROUPTABLE ORDER BY GROUPNAME;"));
    GroupPtr group = db.groupGet(kGroupB);
    // Reading back gives a buffer of zero bytes and not a null pointer, even for the group that
    // was added without one.
    ASSERT_TRUE(group && group->getImage());
    EXPECT_EQ(0u, group->getImage()->getTotalBytes());
    // The update has to turn a null picture into an empty blob just as the add does.
    group->setImage(RawDataPtr());
    group->setGroupName("Renamed");
    EXPECT_TRUE(db.groupUpdate(group));
    EXPECT_EQ("Renamed|blob|0\n",
              query(std::string("SELECT GROUPNAME, typeof(IMAGE), length(IMAGE) FROM "
                                "GROUPTABLE WHERE GROUPID='") +
                    kGroupB + "';"));
}

TEST_F(ConfigDbGroupsTest, UpdateRewritesEveryFieldOfThatGroupOnly)
{
    ASSERT_TRUE(db.groupAdd(makeGroup(kGroupA, "A", bytes("a"))));
    ASSERT_TRUE(db.groupAdd(makeGroup(kGroupB, "B", bytes("b"))));
    // Differs from the stored group in every field, so a column left out of the update would show
    // its old value.
    GroupPtr changed(new Group(Poco::UUID(kGroupA), "A2", "d2", "p2", bytes("zz"), "X,1;",
                               Group::GROUP_PRIVATE, "r2", "s2", "m2"));
    EXPECT_TRUE(db.groupUpdate(changed));
    // 7A7A is "zz" and 0 is GROUP_PRIVATE; the second row shows that B was not touched.
    EXPECT_EQ("A2|d2|p2|7A7A|X,1;|0|r2|s2|m2\nB|about B|pw|62|A,15;B,3;|1|root|seed|master\n",
              query("SELECT GROUPNAME, DESCRIPTION, PASSWORD, hex(IMAGE), STATUSSET, GROUPTYPE, "
                    "ROOTPASSWORD, "
                    "ROOTSEED, MASTERPASSWORD FROM GROUPTABLE ORDER BY GROUPNAME;"));
    // An update that finds no row is a failure, unlike a delete.
    EXPECT_FALSE(db.groupUpdate(makeGroup(kGroupC, "C", bytes("c"))));
}

TEST_F(ConfigDbGroupsTest, DeleteLeavesTheMemberRows)
{
    GroupPtr group = makeGroup(kGroupA, "A", bytes("a"));
    ASSERT_TRUE(db.groupAdd(group));
    // Written straight to the file: sql closes the database for this and opens it again, so the
    // calls below use a new connection.
    sql(std::string(
            "INSERT INTO PEERGROUP (PEERID, GROUPID, MEMBERSTATUS, ISDELETED) VALUES ('a@h', '") +
        kGroupA + "', 'M', 0);");
    EXPECT_TRUE(db.groupDelete(group));
    // The group is already gone, and deleting it again still succeeds.
    EXPECT_TRUE(db.groupDelete(group));
    EXPECT_EQ("0|1\n",
              query("SELECT (SELECT count(*) FROM GROUPTABLE), (SELECT count(*) FROM PEERGROUP);"));
}

TEST_F(ConfigDbGroupsTest, ListingsByMembership)
{
    ASSERT_TRUE(db.groupAdd(makeGroup(kGroupA, "A", bytes("a"))));
    ASSERT_TRUE(db.groupAdd(makeGroup(kGroupB, "B", bytes("b"))));
    ASSERT_TRUE(db.groupAdd(makeGroup(kGroupC, "C", bytes("c"))));
    // p: live in A, tombstone in B, nothing in C.
    sql(std::string(
            "INSERT INTO PEERGROUP (PEERID, GROUPID, MEMBERSTATUS, ISDELETED) VALUES ('p@h', '") +
        kGroupA + "', 'M', 0), ('p@h', '" + kGroupB + "', 'M', 1), ('q@h', '" + kGroupC +
        "', 'O', 0);");
    struct Case {
        bool partOf;
        std::vector<std::string> expected;
    };
    // A tombstone counts as not being a member, so B is listed with C, where p@h has no row at
    // all. The row of q@h in C must not make p@h a member.
    for (const Case& c : {Case{true, {"A"}}, Case{false, {"B", "C"}}}) {
        std::vector<GroupPtr> groups;
        db.groupCollectionGet("p@h", groups, c.partOf);
        EXPECT_EQ(c.expected, names(groups)) << c.partOf;
    }
    std::vector<GroupPtr> all;
    db.groupCollectionGet(all);
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), names(all));
    db.groupCollectionGet(all);  // appended
    // The three groups from the first call stay and three more are added, so a caller that reuses
    // a vector has to clear it first.
    EXPECT_EQ(6u, all.size());
}

TEST(ConfigDbGroupsUnopened, AnswersEmpty)
{
    Orvane::Misc::ConfigDb db;
    GroupPtr group = makeGroup(kGroupA, "A", bytes("a"));
    std::vector<GroupPtr> groups;
    EXPECT_FALSE(db.groupAdd(group));
    EXPECT_FALSE(db.groupUpdate(group));
    // Without a connection a delete does fail, while a missing row would not make it fail.
    EXPECT_FALSE(db.groupDelete(group));
    EXPECT_FALSE(db.groupGet(kGroupA));
    db.groupCollectionGet(groups);
    db.groupCollectionGet("p@h", groups, true);
    // These listings return nothing to signal an error; the vector simply stays as it was.
    EXPECT_TRUE(groups.empty());
}

}  // namespace
