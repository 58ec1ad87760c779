// Group invitations in the profile database.

#include "ConfigDbFixture.h"

#include "orvane/profile/ConfigDbSavepoint.h"

#include <cstring>
#include <functional>
#include <utility>

using namespace Orvane;
using Orvane::Data::Group;
using Orvane::Data::GroupPtr;
using Orvane::Data::Invitation;
using Orvane::Data::InvitationPtr;
using Orvane::Data::PeerID;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;

namespace {

// These hide nothing by accident: the file imports the names of Orvane but not those of
// Orvane::Test, so the unqualified ids mean this pair and not the fixture header's.
const char* const kGroupA = "11111111-2222-3333-4444-555555555555";
const char* const kGroupB = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// An invitation row carries its own copy of the group's visible data, so no row in GROUPTABLE is
// needed and none of these tests adds one. The helpers build a group and an invitation around it,
// store it, and let the tests recognise rows by their message. On top of storing, finding and
// deleting, the last test fixes the contract of invitationsVersion, which lets a caller keep what
// it read for as long as the number stays the same.
class ConfigDbInvitationsTest : public Test::ConfigDbFixture {
protected:
    static GroupPtr group(const char* id, const std::string& imageBytes)
    {
        // Pointer and size come from the string, so a picture with a zero byte inside is kept
        // whole.
        RawDataPtr image(new RawData(reinterpret_cast<const unsigned char*>(imageBytes.data()),
                                     imageBytes.size(), true));
        // Passwords, seed and status set are filled in on purpose, so the round trip can show that
        // they are not stored with the invitation.
        return GroupPtr(new Group(Poco::UUID(id), "Family", "Our photos", "group-secret", image,
                                  "a@b,3;", Group::GROUP_PUBLIC, "root", "seed", "master"));
    }

    InvitationPtr add(const char* groupID, const std::string& password, const std::string& status,
                      const std::string& inviting, const std::string& invitee,
                      const std::string& message = "join us")
    {
        // The six bytes are 0x89, P, N, G, a zero and x. The length is passed because a string
        // made from the literal alone would end before the zero.
        InvitationPtr inv(new Invitation("2010-03-04 05:06:07", group(groupID, "\x89PNG\0x", 6),
                                         PeerID(inviting), PeerID(invitee), "to@mail.example",
                                         password, "", message, status, "SINGLEUSE"));
        // A failure here does not stop the test; the caller still receives the object.
        EXPECT_TRUE(db.invitationAdd(inv));
        return inv;
    }

    static std::vector<std::string> messages(const std::vector<InvitationPtr>& list)
    {
        std::vector<std::string> out;
        // Not sorted, so the tests that use this also pin the order of the rows.
        for (const InvitationPtr& i : list) out.push_back(i->getMessage());
        return out;
    }

    static GroupPtr group(const char* id, const char* bytes, std::size_t length)
    {
        // An explicit length keeps zero bytes that the overload taking a string could not see in a
        // plain literal.
        return group(id, std::string(bytes, length));
    }
};

TEST_F(ConfigDbInvitationsTest, StoresTheGroupCopyAndReadsItBack)
{
    InvitationPtr inv = add(kGroupA, "pw-1", "PENDING", "ann@example.com", "Bob@Example.com");
    EXPECT_EQ(inv->getID().toString() + "|2010-03-04 05:06:07|" + kGroupA +
                  "|Family|Our photos|89504E470078|1|ann@example.com|bob@example.com|"
                  "to@mail.example|pw-1||join us|PENDING|SINGLEUSE\n",
              query("select ID, DATE, GROUPID, GROUPNAME, GROUPDESCRIPTION, hex(GROUPIMAGE), "
                    "GROUPTYPE, INVITINGPEERID, INVITEEPEERID, TOEMAILADDRESS, INVITEPASSWORD, "
                    "FROMEMAILADDRESS, MESSAGE, INVITESTATUS, INVITETYPE from INVITATION;"));

    InvitationPtr back = db.invitationGet(inv->getID().toString());
    ASSERT_TRUE(back);
    EXPECT_EQ(inv->getID(), back->getID());
    EXPECT_EQ("2010-03-04 05:06:07", back->getDate());
    EXPECT_EQ(PeerID("ann@example.com"), back->getInvitingPeer());
    EXPECT_EQ(PeerID("bob@example.com"), back->getInvitee());
    EXPECT_EQ("to@mail.example", back->getToEmailAddress());
    EXPECT_EQ("pw-1", back->getInvitePassword());
    EXPECT_EQ("", back->getFromEmailAddress());
    EXPECT_EQ("join us", back->getMessage());
    EXPECT_EQ("PENDING", back->getInviteStatus());
    EXPECT_EQ("SINGLEUSE", back->getInviteType());

    const GroupPtr& g = back->getGroup();
    EXPECT_EQ(Poco::UUID(kGroupA), g->getGroupID());
    EXPECT_EQ("Family", g->getGroupName());
    EXPECT_EQ("Our photos", g->getDescription());
    EXPECT_EQ(Group::GROUP_PUBLIC, g->getGroupType());
    ASSERT_EQ(6u, g->getImage()->getTotalBytes());
    // Compared with memcmp, as a string comparison would stop at the zero byte.
    EXPECT_EQ(0, std::memcmp("\x89PNG\0x", g->getImage()->getRawData(), 6));
    // The secrets and the status set are not part of an invitation row.
    EXPECT_EQ("", g->getPassword());
    // The table has no columns for these, so a group taken from an invitation cannot stand in for
    // the full one.
    EXPECT_EQ("", g->getStatusSet());
    EXPECT_EQ("", g->getRootPassword());
    EXPECT_EQ("", g->getMasterPassword());

    // The same id again violates the primary key.
    EXPECT_FALSE(db.invitationAdd(inv));
    EXPECT_FALSE(db.invitationGet("no-such-id"));
}

TEST_F(ConfigDbInvitationsTest, AnEmptyGroupPictureReadsBackAsZeroBytes)
{
    // A default group has the null id, which has to survive the trip as well.
    InvitationPtr inv(new Invitation("2010-03-04 05:06:07", GroupPtr(new Group), PeerID("a@b"),
                                     PeerID("c@d"), "", "pw", "", "", "SENT", "SINGLEUSE"));
    ASSERT_TRUE(db.invitationAdd(inv));
    InvitationPtr back = db.invitationGet(inv->getID().toString());
    ASSERT_TRUE(back);
    // The picture is an empty buffer and not a null pointer, so readers may ask for its size
    // directly.
    ASSERT_TRUE(back->getGroup()->getImage());
    EXPECT_EQ(0u, back->getGroup()->getImage()->getTotalBytes());
    EXPECT_EQ(Poco::UUID::null(), back->getGroup()->getGroupID());
}

TEST_F(ConfigDbInvitationsTest, Listings)
{
    // The messages number the rows in the order of insertion; the expected lists below use these
    // numbers.
    add(kGroupA, "p1", "PENDING", "me@home", "bob@x", "1");
    add(kGroupA, "p2", "SENT", "me@home", "eve@x", "2");
    add(kGroupB, "p3", "INCOMING", "bob@x", "me@home", "3");
    add(kGroupB, "p4", "PENDING", "me@home", "bob@x", "4");

    // An empty status means no filter. Otherwise the text is compared exactly, with case, and
    // quotes in it are data.
    const struct {
        const char* status;
        std::vector<std::string> expected;
    } byStatus[] = {
        {"", {"1", "2", "3", "4"}},
        {"PENDING", {"1", "4"}},
        {"pending", {}},
        {"' OR ''='", {}},
    };
    for (const auto& c : byStatus) {
        SCOPED_TRACE(c.status);
        std::vector<InvitationPtr> list;
        EXPECT_TRUE(db.invitationCollectionGet(list, c.status));
        EXPECT_EQ(c.expected, messages(list));
    }

    std::vector<InvitationPtr> list;
    // The flag picks the side the peer is on: true for the one inviting, false for the one
    // invited. For me@home that gives 1 and 4 as pending invitations sent, then 3 as the incoming
    // one.
    EXPECT_TRUE(db.invitationCollectionGet(list, PeerID("me@home"), "PENDING", true));
    EXPECT_EQ((std::vector<std::string>{"1", "4"}), messages(list));
    // Appended, not replaced.
    EXPECT_TRUE(db.invitationCollectionGet(list, PeerID("me@home"), "INCOMING", false));
    EXPECT_EQ((std::vector<std::string>{"1", "4", "3"}), messages(list));
    list.clear();
    EXPECT_TRUE(db.invitationCollectionGet(list, PeerID("bob@x"), "PENDING", false));
    // Row 3 also names bob@x, but as the inviting peer and with another status, so it stays out.
    EXPECT_EQ((std::vector<std::string>{"1", "4"}), messages(list));

    list.clear();
    EXPECT_TRUE(db.invitationCollectionGetForGroup(list, Poco::UUID(kGroupB)));
    // Both rows of the group come back although their statuses differ.
    EXPECT_EQ((std::vector<std::string>{"3", "4"}), messages(list));
}

TEST_F(ConfigDbInvitationsTest, LookupByGroupAndPasswordAnswersTheLastRow)
{
    add(kGroupA, "shared", "SENT", "me@home", "bob@x", "first");
    add(kGroupA, "shared", "SENT", "me@home", "eve@x", "second");
    // Added last of all with the same password, so the look-up must narrow to the group before it
    // takes the last row.
    add(kGroupB, "shared", "SENT", "me@home", "eve@x", "other group");

    InvitationPtr found = db.invitationGet(Poco::UUID(kGroupA), "shared");
    ASSERT_TRUE(found);
    // Two rows match, and the later one wins.
    EXPECT_EQ("second", found->getMessage());
    EXPECT_FALSE(db.invitationGet(Poco::UUID(kGroupA), "wrong"));
    EXPECT_FALSE(db.invitationGet(Poco::UUID(kGroupA), "' OR '1'='1"));
}

TEST_F(ConfigDbInvitationsTest, DeleteReportsDatabaseErrors)
{
    InvitationPtr inv = add(kGroupA, "p", "SENT", "me@home", "bob@x");
    // An id that is not stored is no error.
    EXPECT_TRUE(db.invitationDelete("not-stored"));
    EXPECT_TRUE(db.invitationDelete(inv->getID().toString()));
    EXPECT_FALSE(db.invitationGet(inv->getID().toString()));

    // A delete that fails in the database is a failure, not a success.
    Orvane::Test::runTool("sqlite3", {path, "DROP TABLE INVITATION;"});
    EXPECT_FALSE(db.invitationDelete(inv->getID().toString()));
    EXPECT_FALSE(db.invitationAdd(inv));
    std::vector<InvitationPtr> list;
    EXPECT_FALSE(db.invitationCollectionGet(list, ""));

    db.closeDB();
    // A closed database fails the delete just as a broken table does, so true means that the row
    // is certainly not there.
    EXPECT_FALSE(db.invitationDelete(inv->getID().toString()));
    EXPECT_FALSE(db.invitationCollectionGet(list, ""));
    EXPECT_FALSE(db.invitationGet(Poco::UUID(kGroupA), "p"));
}

// What the invitation resend pass relies on to post what it kept: equal versions read the
// same invitations.
TEST_F(ConfigDbInvitationsTest, TheInvitationsVersionChangesWithEveryChange)
{
    InvitationPtr inv = add(kGroupA, "p", "PENDING", "me@home", "bob@x");
    Poco::UInt64 version = db.invitationsVersion();
    // 0 is kept for "no version", so a caller must not treat two zeros as equal content.
    ASSERT_NE(0u, version);
    std::vector<InvitationPtr> list;
    EXPECT_TRUE(db.invitationCollectionGet(list, "PENDING"));
    EXPECT_TRUE(db.invitationGet(inv->getID().toString()));
    EXPECT_EQ(version, db.invitationsVersion()) << "reading changes nothing";

    // The steps run in this order and build on each other: the re-insert needs the delete before
    // it, and the update's check needs the invitation to be back. Each version is compared with
    // the one just before it.
    const std::vector<std::pair<std::string, std::function<void()>>> changes =
        {
            {"insert", [&] { add(kGroupB, "q", "PENDING", "me@home", "carol@x"); }},
            {"delete", [&] { EXPECT_TRUE(db.invitationDelete(inv->getID().toString())); }},
            {"re-insert", [&] { EXPECT_TRUE(db.invitationAdd(inv)); }},
            {"another connection's update",
             [&] {
        // This change does not pass through ConfigDb at all, so a counter raised only by its own
        // writes would miss it.
        EXPECT_EQ(
            0, Orvane::Test::runTool("sqlite3", {path, "UPDATE INVITATION SET GROUPIMAGE=x'00';"})
                   .exitCode);
        // The picture shrinks from six bytes to one, which proves that the open connection already
        // reads the other's change.
        EXPECT_EQ(
            1u, db.invitationGet(inv->getID().toString())->getGroup()->getImage()->getTotalBytes());
             }},
            {"close and open", [&] { ASSERT_TRUE(reopen()); }},
    };
    for (const auto& change : changes) {
        // An ASSERT inside a step leaves only that step's function, so the checks below run even
        // after a failed reopen.
        change.second();
        const Poco::UInt64 next = db.invitationsVersion();
        EXPECT_NE(0u, next) << change.first;
        EXPECT_NE(version, next) << change.first;
        // Asking twice without a change in between gives the same number.
        EXPECT_EQ(next, db.invitationsVersion()) << change.first;
        version = next;
    }

    // What a transaction reads may still be rolled back: no version to keep it under.
    {
        // The savepoint lasts until the end of this block; the version is available again once it
        // is gone.
        Misc::ConfigDb::ScopedSavepoint savepoint(db);
        EXPECT_EQ(0u, db.invitationsVersion());
    }
    EXPECT_NE(0u, db.invitationsVersion());

    // Another database never answers a version this one had.
    Misc::ConfigDb other;
    ASSERT_TRUE(other.openDB(dir.file("other.db"), ""));
    // Versions must differ between databases open at the same time, or content kept from one could
    // be taken for the other's.
    EXPECT_NE(db.invitationsVersion(), other.invitationsVersion());
    other.closeDB();
    // A closed database has no version, the same answer as within a transaction.
    EXPECT_EQ(0u, other.invitationsVersion());
}

}  // namespace
