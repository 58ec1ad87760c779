// The invitation store of the logged-in profile.

#include "PeerProtocolSupport.h"
#include "orvane/profile/Invitation.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace Orvane;
using namespace Orvane::Test;
using Data::InvitationPtr;

namespace {

// Tests storing, reading and removing invitations in the database of a profile, with alice logged
// in. The helpers store a group first and then an invitation that points to it; the tests read the
// rows back through the manager and compare ids or invite passwords. The last test logs alice out
// to see the calls refused, then logs her in again to see that the stored row survived.
class InvitationManagerTest : public LoggedInAlice {
protected:
    Data::InvitationManager& invitations() { return owner->invitations; }

    // Uses EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns one. The new UUID per call keeps two groups apart even if they share a
    // name.
    Data::GroupPtr group(const std::string& name)
    {
        Data::GroupPtr g(new Data::Group(Util::generateUUID(), name, "", "pw", Data::RawDataPtr(),
                                         "", Data::Group::GROUP_PUBLIC, "", "", "pw"));
        EXPECT_TRUE(db().groupAdd(g));
        return g;
    }

    // The password follows from the invitee, "bob" giving "secret-bob", so a test can look the row
    // up by group and password. Inviting one name twice into the same group would make that
    // look-up ambiguous.
    InvitationPtr invite(const Data::GroupPtr& g, const std::string& invitee)
    {
        InvitationPtr i(new Data::Invitation("2020-01-01 00:00:00", g, identityOf("alice"),
                                             identityOf(invitee), "", "secret-" + invitee, "",
                                             "join", "SENT", "SINGLEUSE"));
        EXPECT_TRUE(invitations().invitationAdd(i));
        return i;
    }
};

TEST_F(InvitationManagerTest, StoresRemovesAndRemovesAGroupsInvitations)
{
    Data::GroupPtr club = group("club");
    Data::GroupPtr choir = group("choir");
    InvitationPtr bob = invite(club, "bob");
    // No pointer is kept: this second club row makes the removal by group take more than one row.
    invite(club, "carol");
    InvitationPtr dave = invite(choir, "dave");
    EXPECT_FALSE(invitations().invitationAdd(bob));  // the id is stored
    EXPECT_FALSE(invitations().invitationAdd(InvitationPtr()));

    InvitationPtr read = invitations().invitationGet(club->getGroupID(), "secret-bob");
    ASSERT_TRUE(read);
    EXPECT_EQ(bob->getID(), read->getID());
    EXPECT_EQ("club", read->getGroup()->getGroupName());

    EXPECT_TRUE(invitations().invitationsForGroupRemove(club->getGroupID()));
    std::vector<InvitationPtr> left;
    // An empty status sets no filter, so a leftover club row would show up here whatever its
    // status.
    EXPECT_TRUE(invitations().invitationCollectionGet(left, ""));
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(dave->getID(), left[0]->getID());
    EXPECT_TRUE(owner->groups.groupGet(club->getGroupID()));  // the group itself stays

    // Both removals of the same id return true, so the result does not tell whether a row was
    // there. The read that follows proves the row gone.
    EXPECT_TRUE(invitations().invitationRemove(dave->getID().toString()));
    EXPECT_TRUE(invitations().invitationRemove(dave->getID().toString()));  // none matched
    EXPECT_FALSE(invitations().invitationGet(dave->getID().toString()));
    // This invitation went with the club's, so there is nothing left to accept.
    EXPECT_FALSE(invitations().invitationDirectAccept(bob->getID().toString()));
}

// The reads by status, by peer and by group and password, each against the same four
// invitations.
TEST_F(InvitationManagerTest, ReadsByStatusPeerGroupAndPassword)
{
    Data::GroupPtr club = group("club");
    Data::GroupPtr choir = group("choir");
    const Data::PeerID alice = identityOf("alice");
    // Every call gets its own password, which lets the expected sets below name rows by password
    // alone.
    auto store = [&](const Data::GroupPtr& g, const Data::PeerID& inviting,
                     const Data::PeerID& invitee, const std::string& password,
                     const std::string& status, const std::string& type) {
        InvitationPtr i(new Data::Invitation("2020-01-01 00:00:00", g, inviting, invitee, "",
                                             password, "", "note", status, type));
        EXPECT_TRUE(invitations().invitationAdd(i));
        return i;
    };
    // Alice is the inviting side in p1 and p3 and the invitee in p2 and p4, and no two rows share
    // a status.
    store(club, alice, identityOf("bob"), "p1", "PENDING", "SINGLEUSE");
    store(club, identityOf("carol"), alice, "p2", "INCOMING", "");
    InvitationPtr multiple = store(choir, alice, identityOf("dave"), "p3", "SENT", "MULTIPLEUSE");
    store(choir, identityOf("erin"), alice, "p4", "ACCEPTED", "");

    typedef std::set<std::string> Passwords;
    struct Case {
        const char* what;
        std::function<bool(std::vector<InvitationPtr>&)> read;
        Passwords expected;
    };
    auto& store_ = invitations();
    // The flag after the status picks the side on which alice must stand: true for inviting, false
    // for invited. p2 is INCOMING with carol inviting, so it is found with false and gives an
    // empty set with true.
    const Case cases[] = {
        {"every status",
         [&](auto& v) { return store_.invitationCollectionGet(v, ""); },
         {"p1", "p2", "p3", "p4"}},
        {"pending", [&](auto& v) { return store_.invitationCollectionGet(v, "PENDING"); }, {"p1"}},
        {"accepted",
         [&](auto& v) { return store_.invitationCollectionGet(v, "ACCEPTED"); },
         {"p4"}},
        {"sent by alice",
         [&](auto& v) { return store_.invitationCollectionGet(v, alice, "SENT", true); },
         {"p3"}},
        {"incoming to alice",
         [&](auto& v) { return store_.invitationCollectionGet(v, alice, "INCOMING", false); },
         {"p2"}},
        {"incoming sent by alice",
         [&](auto& v) { return store_.invitationCollectionGet(v, alice, "INCOMING", true); },
         {}},
        {"the club's",
         [&](auto& v) { return store_.invitationCollectionGetForGroup(v, club->getGroupID()); },
         {"p1", "p2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The one null element must survive the read. For the club's two rows the final size is 3;
        // a read that cleared the vector first would leave 2.
        std::vector<InvitationPtr> read(1);  // appended to, not cleared
        EXPECT_TRUE(c.read(read));
        Passwords passwords;
        for (std::size_t i = 1; i < read.size(); ++i)
            passwords.insert(read[i]->getInvitePassword());
        EXPECT_EQ(c.expected, passwords);
        // The set folds duplicates, so the size is what reveals a row returned twice.
        EXPECT_EQ(c.expected.size() + 1, read.size());
    }

    EXPECT_TRUE(invitations().invitationGet(club->getGroupID(), "p1"));
    EXPECT_FALSE(invitations().invitationGet(choir->getGroupID(), "p1"));  // another group
    // A second invitation under a stored id changes nothing.
    InvitationPtr again(new Data::Invitation(multiple->getID(), "2021-01-01 00:00:00", club, alice,
                                             identityOf("zed"), "", "p9", "", "other", "PENDING",
                                             "SINGLEUSE"));
    EXPECT_FALSE(invitations().invitationAdd(again));
    // Reads the row back by id, since a false result alone would not show that the old password
    // and type were kept.
    InvitationPtr kept = invitations().invitationGet(multiple->getID().toString());
    ASSERT_TRUE(kept);
    EXPECT_EQ("p3", kept->getInvitePassword());
    EXPECT_EQ("MULTIPLEUSE", kept->getInviteType());
    // A group id with no invitations is not an error.
    EXPECT_TRUE(invitations().invitationsForGroupRemove(Util::generateUUID()));
}

TEST_F(InvitationManagerTest, NothingWithoutAProfile)
{
    // The rows have to be stored before the logout, because the helpers expect their adds to
    // succeed.
    Data::GroupPtr club = group("club");
    InvitationPtr bob = invite(club, "bob");
    owner->profiles.logoutProfile();
    EXPECT_FALSE(invitations().invitationAdd(InvitationPtr(new Data::Invitation(*bob))));
    EXPECT_FALSE(invitations().invitationRemove(bob->getID().toString()));
    EXPECT_FALSE(invitations().invitationsForGroupRemove(club->getGroupID()));
    EXPECT_FALSE(invitations().invitationGet(bob->getID().toString()));
    std::string message;
    // The same key opens the same database again; finding the row shows that the refused removals
    // did not touch it.
    ASSERT_TRUE(owner->profiles.loginProfile("alice", kAliceKey, root.path(), false, message));
    EXPECT_TRUE(invitations().invitationGet(bob->getID().toString()));
}

}  // namespace
