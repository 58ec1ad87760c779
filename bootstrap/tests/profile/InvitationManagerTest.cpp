// The invitation store of the logged-in profile.

#include "PeerProtocolSupport.h"
#include "orvane/profile/Invitation.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;
using Data::InvitationPtr;

namespace {

class InvitationManagerTest : public LoggedInAlice {
protected:
    Data::InvitationManager& invitations() { return owner->invitations; }

    Data::GroupPtr group(const std::string& name)
    {
        Data::GroupPtr g(new Data::Group(Util::generateUUID(), name, "", "pw", Data::RawDataPtr(),
                                         "", Data::Group::GROUP_PUBLIC, "", "", "pw"));
        EXPECT_TRUE(db().groupAdd(g));
        return g;
    }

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
    EXPECT_TRUE(invitations().invitationCollectionGet(left, ""));
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(dave->getID(), left[0]->getID());
    EXPECT_TRUE(owner->groups.groupGet(club->getGroupID()));  // the group itself stays

    EXPECT_TRUE(invitations().invitationRemove(dave->getID().toString()));
    EXPECT_TRUE(invitations().invitationRemove(dave->getID().toString()));  // none matched
    EXPECT_FALSE(invitations().invitationGet(dave->getID().toString()));
    EXPECT_FALSE(invitations().invitationDirectAccept(bob->getID().toString()));
}

TEST_F(InvitationManagerTest, NothingWithoutAProfile)
{
    Data::GroupPtr club = group("club");
    InvitationPtr bob = invite(club, "bob");
    owner->profiles.logoutProfile();
    EXPECT_FALSE(invitations().invitationAdd(InvitationPtr(new Data::Invitation(*bob))));
    EXPECT_FALSE(invitations().invitationRemove(bob->getID().toString()));
    EXPECT_FALSE(invitations().invitationsForGroupRemove(club->getGroupID()));
    EXPECT_FALSE(invitations().invitationGet(bob->getID().toString()));
    std::string message;
    ASSERT_TRUE(owner->profiles.loginProfile("alice", kAliceKey, root.path(), false, message));
    EXPECT_TRUE(invitations().invitationGet(bob->getID().toString()));
}

}  // namespace
