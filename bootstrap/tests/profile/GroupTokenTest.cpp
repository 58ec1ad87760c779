// The tokens with which a peer message proves a group's secrets.

#include "orvane/profile/Group.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using Orvane::Data::Group;
using Orvane::Data::PeerID;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Orvane::Test::runTool;

namespace {

// Checks the tokens a Group makes from a challenge and one of its secrets by computing each digest
// again with the sha1sum tool. The owner's copy holds the root password and seed and derives each
// member's master password from them; a member's copy holds only that derived password. The tests
// first pin how each token is put together, then compare what the owner sends with what the member
// computes for itself.
std::string tokenDigest(const std::string& text)
{
    // The tool prints 40 hex digits, then blanks and a file name; only the digits are wanted.
    return runTool("sha1sum", {}, text).out.substr(0, 40);
}

RawDataPtr noPicture() { return RawDataPtr(new RawData(Poco::UInt64(0))); }

// The owner's copy of a private group: it holds the root secrets.
Group ownersPrivateGroup()
{
    return Group(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), "Family", "", "group-pass",
                 noPicture(), "", Group::GROUP_PRIVATE, "root-pass", "root-seed", "owners-master");
}

const PeerID kDave(std::string("dave@127.0.0.1"));
const char* const kChallenge = "Mon, 14 Dec 2026 07:40:05 GMT";

TEST(GroupToken, EachTokenIsTheDigestOfTheChallengeAndItsSecret)
{
    const Group group = ownersPrivateGroup();
    const std::string daveMaster =
        tokenDigest(std::string("root-seed") + "root-pass" + "dave@127.0.0.1");
    struct Case {
        const char* name;
        std::function<bool(const std::string&, std::string&)> make;
        std::string secret;
    };
    const Case cases[] = {
        {"group password",
         [&](const std::string& c,
             std::string& t) { return group.generateGroupPasswordToken(c, t); },
         "group-pass"},
        {"own master password",
         [&](const std::string& c, std::string& t) { return group.getPasswordAdminToken(c, t); },
         "owners-master"},
        {"a member's master password",
         [&](const std::string& c,
             std::string& t) { return group.generateGroupAdminPasswordToken(kDave, c, t); },
         daveMaster},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string token = "unchanged";
        ASSERT_TRUE(c.make(kChallenge, token));
        // The challenge comes first and the secret follows directly.
        EXPECT_EQ(tokenDigest(kChallenge + c.secret), token);

        // An empty challenge makes no token.
        token = "unchanged";
        EXPECT_FALSE(c.make("", token));
        // A refused call leaves the output string as it was.
        EXPECT_EQ("unchanged", token);
    }
}

TEST(GroupToken, OwnersAdminTokenForAMemberIsWhatTheMemberChecksWith)
{
    const Group owners = ownersPrivateGroup();
    // Dave's copy holds only the master password the owner made for him.
    const Group daves(owners.getGroupID(), "Family", "", "group-pass", noPicture(), "",
                      Group::GROUP_PRIVATE, "", "", owners.generateMasterPassword(kDave));
    std::string sent, checked;
    ASSERT_TRUE(owners.generateGroupAdminPasswordToken(kDave, kChallenge, sent));
    ASSERT_TRUE(daves.getPasswordAdminToken(kChallenge, checked));
    EXPECT_EQ(sent, checked);

    // Another member's token does not pass Dave's check.
    std::string eves;
    ASSERT_TRUE(owners.generateGroupAdminPasswordToken(PeerID(std::string("eve@127.0.0.1")),
                                                       kChallenge, eves));
    EXPECT_NE(eves, checked);

    // A public group uses its password on both sides.
    const Group open(owners.getGroupID(), "Club", "", "club-pass", noPicture(), "",
                     Group::GROUP_PUBLIC, "", "", "club-pass");
    // No root secrets are involved here: the password "club-pass" is also given as the master
    // password, so both calls digest the challenge with "club-pass" and Dave's ID has no effect on
    // the token.
    ASSERT_TRUE(open.generateGroupAdminPasswordToken(kDave, kChallenge, sent));
    ASSERT_TRUE(open.getPasswordAdminToken(kChallenge, checked));
    EXPECT_EQ(tokenDigest(std::string(kChallenge) + "club-pass"), sent);
    EXPECT_EQ(sent, checked);
}

}  // namespace
