// A group made new: its id and secrets.

#include "orvane/context/ProfileAccess.h"
#include "orvane/profile/Group.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using Orvane::Data::Group;
using Orvane::Data::PeerID;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Orvane::Test::runTool;

namespace {

/// The logged-in profile is carol.
class CarolLoggedIn : public Orvane::Util::ProfileAccess {
public:
    // Claims a login without any real profile behind it; the private group takes the owner's
    // identity from here.
    bool isProfileLoggedIn() const override { return true; }
    PeerID getPeerID() const override { return PeerID(std::string("carol@127.0.0.1")); }
};

// Scope guard: the access object is in place for as long as this one lives, and the destructor
// puts null back, so carol's login does not leak into a later test of the same process.
struct InstallCarol {
    InstallCarol() { Orvane::Util::ProfileAccess::install(std::make_shared<CarolLoggedIn>()); }
    ~InstallCarol() { Orvane::Util::ProfileAccess::install(nullptr); }
};

// Accepts only lower-case version 4 (random) UUIDs: the third block must begin with 4, the fourth
// with 8, 9, a or b. regex_match has to fit the whole text, so stray characters at either end
// fail.
bool isUUIDText(const std::string& text)
{
    static const std::regex uuid(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, uuid);
}

// Gets the expected digest from the sha1sum tool, so that the check does not lean on the library's
// own hashing. The tool prints 40 hex digits and then a file name, hence the cut.
std::string groupDigest(const std::string& text)
{
    return runTool("sha1sum", {}, text).out.substr(0, 40);
}

TEST(NewGroup, PublicGroupUsesItsPasswordAsMasterPassword)
{
    RawDataPtr picture(new RawData(Poco::UInt64(3)));
    Group group("Friends", "ours", picture, Group::GROUP_PUBLIC);
    EXPECT_EQ("Friends", group.getGroupName());
    EXPECT_EQ("ours", group.getDescription());
    EXPECT_EQ(picture.get(), group.getImage().get());
    EXPECT_EQ(Group::GROUP_PUBLIC, group.getGroupType());
    EXPECT_FALSE(group.getGroupID().isNull());
    EXPECT_TRUE(isUUIDText(group.getPassword())) << group.getPassword();
    EXPECT_EQ("", group.getRootPassword());
    EXPECT_EQ("", group.getRootSeed());
    EXPECT_EQ("", group.getStatusSet());
    EXPECT_EQ(group.getPassword(), group.getMasterPassword());
    // An arbitrary peer gets the same answer, because a public group's master password does not
    // depend on who asks.
    EXPECT_EQ(group.getPassword(), group.generateMasterPassword(PeerID(std::string("x@y"))));
}

TEST(NewGroup, PrivateGroupDerivesTheOwnersMasterPassword)
{
    // Has to be alive before the group is made, since carol's identity goes into the expected
    // master password.
    InstallCarol carol;
    Group group("Family", "", RawDataPtr(new RawData(Poco::UInt64(0))), Group::GROUP_PRIVATE);
    // A set drops duplicates, so a size of 3 proves that no two of the secrets are equal.
    const std::set<std::string> secrets{group.getPassword(), group.getRootPassword(),
                                        group.getRootSeed()};
    EXPECT_EQ(3u, secrets.size());
    for (const std::string& secret : secrets) EXPECT_TRUE(isUUIDText(secret)) << secret;
    // The order counts: root seed, root password, then the peer's identity, joined without
    // separators.
    EXPECT_EQ(groupDigest(group.getRootSeed() + group.getRootPassword() + "carol@127.0.0.1"),
              group.getMasterPassword());
    const std::string dave = group.generateMasterPassword(PeerID(std::string("dave@127.0.0.1")));
    EXPECT_EQ(groupDigest(group.getRootSeed() + group.getRootPassword() + "dave@127.0.0.1"), dave);
    EXPECT_NE(dave, group.getMasterPassword());

    // Every new group gets an id and secrets of its own.
    Group other("Family", "", RawDataPtr(new RawData(Poco::UInt64(0))), Group::GROUP_PRIVATE);
    EXPECT_NE(group.getGroupID(), other.getGroupID());
    EXPECT_NE(group.getRootSeed(), other.getRootSeed());
    EXPECT_NE(group.getMasterPassword(), other.getMasterPassword());
}

}  // namespace
