// Changing a group's password: private groups only, the owner's secrets stay.

#include "orvane/profile/Group.h"

#include <gtest/gtest.h>

using Orvane::Data::Group;

namespace {

// Builds a group with known secrets, on which the tests call changePassword. A private group must
// get a new password while its root password, seed and master password stay; a public group must
// keep everything it had.
Group storedGroup(Group::GroupType type)
{
    return Group(Poco::UUID("00112233-4455-6677-8899-aabbccddeeff"), "name", "description",
                 "old-password",
                 Orvane::Data::RawDataPtr(new Orvane::Data::RawData(Poco::UInt64(0))), "", type,
                 "root-password", "root-seed", "master-password");
}

TEST(GroupChangePasswordTest, PrivateGroupGetsANewRandomPassword)
{
    Group group = storedGroup(Group::GROUP_PRIVATE);
    group.changePassword();
    const std::string first = group.getPassword();
    EXPECT_NE("old-password", first);
    EXPECT_EQ(36u, first.size());
    EXPECT_EQ("root-password", group.getRootPassword());
    EXPECT_EQ("root-seed", group.getRootSeed());
    EXPECT_EQ("master-password", group.getMasterPassword());
    // A second change must differ from the first, so the password cannot be a fixed function of
    // the group's data.
    group.changePassword();
    EXPECT_NE(first, group.getPassword());
}

TEST(GroupChangePasswordTest, PublicGroupKeepsItsPassword)
{
    Group group = storedGroup(Group::GROUP_PUBLIC);
    group.changePassword();
    EXPECT_EQ("old-password", group.getPassword());
}

}  // namespace
