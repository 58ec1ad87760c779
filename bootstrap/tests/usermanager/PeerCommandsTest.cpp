// The peer commands on a real profile database, through the real dispatcher and sync proxy:
// the peer lists and their paging, a group's members with tombstones, the groups of a peer,
// blocks, and texts from other computers that hold markup characters.

#include "usermanager/PeerProfileFixture.h"

#include "orvane/profile/GroupManager.h"
#include "orvane/profile/PeerManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const std::string kAlice = "alice~home@127.0.0.1:24001";
const std::string kAliceName = "A<l&i~ce";
const std::string kAliceMail = "a&b<c>@mail.example";
const std::string kBobPeer = "bob@127.0.0.1:24002";
const std::string kCarol = "carol@127.0.0.1:24003";
const std::string kStranger = "stranger@127.0.0.1:24004";
const std::string kPeerElement =
    "peerid,nickname,displayname,email,location,localtime,status,blocked";

/// The "peerid" texts of the peer elements at `path`, in document order.
std::vector<std::string> peerIdsOf(const std::string& xml, const std::string& path)
{
    EXPECT_TRUE(xmlWellFormed(xml)) << xml;
    std::vector<std::string> ids;
    const int count = std::atoi(xmlText(xml, "count(" + path + ")").c_str());
    for (int i = 1; i <= count; ++i)
        ids.push_back(xmlText(xml, path + "[" + std::to_string(i) + "]/peerid"));
    return ids;
}

/// The group elements as "name:isowner:type:nummembers", in document order.
std::vector<std::string> groupsOf(const std::string& xml)
{
    EXPECT_TRUE(xmlWellFormed(xml)) << xml;
    std::vector<std::string> groups;
    const int count = std::atoi(xmlText(xml, "count(/groups/group)").c_str());
    for (int i = 1; i <= count; ++i) {
        const std::string at = "/groups/group[" + std::to_string(i) + "]/";
        EXPECT_EQ("id,name,desc,isowner,type,nummembers",
                  childNames(xml, "/groups/group[" + std::to_string(i) + "]"));
        groups.push_back(xmlText(xml, at + "name") + ":" + xmlText(xml, at + "isowner") + ":" +
                         xmlText(xml, at + "type") + ":" + xmlText(xml, at + "nummembers"));
    }
    return groups;
}

// Three peers with records (one named with markup), and three groups: "Mine <&>" (private,
// owned, Alice a member, Bob removed), "Pub" (public, Alice a member) and "Theirs" (private,
// only the profile).
class PeerCommandsTest : public PeerProfileTest {
protected:
    void SetUp() override
    {
        PeerProfileTest::SetUp();
        addPeer(kAlice, kAliceName, kAliceMail);
        addPeer(kBobPeer, "Bob");
        addPeer(kCarol, "Carol");
        mine = addGroup("Mine <&>", Data::Group::GROUP_PRIVATE, "O", "a & b");
        addMember(mine, kAlice);
        addMember(mine, kBobPeer);
        ASSERT_TRUE(service->getGroupManager()->removeGroupMember(mine->getGroupID(),
                                                                  Data::PeerID(kBobPeer), false));
        pub = addGroup("Pub", Data::Group::GROUP_PUBLIC, "M");
        addMember(pub, kAlice);
        addGroup("Theirs", Data::Group::GROUP_PRIVATE, "M");
    }
    Data::GroupPtr mine;
    Data::GroupPtr pub;
};

}  // namespace

// Paging skips the profile's own record after the page is taken; a text that is no number
// answers the "users" document.
TEST_F(PeerCommandsTest, GetUsersPagesTheStoreAndLeavesOutTheOwnRecord)
{
    struct Case {
        std::string query;
        std::vector<std::string> peers;
    };
    const Case cases[] = {
        {"from=0&limit=2", {kAlice}},
        {"from=-1&limit=-1", {kAlice, kBobPeer, kCarol}},
        {"from=2&limit=5", {kBobPeer, kCarol}},
        {"from=1&limit=0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(c.peers, peerIdsOf(askWith("getusers", c.query), "/peers/peer"));
    }
    for (const char* query : {"from=0&limit=x", "from=0", "limit=3", "from=1e3&limit=2"})
        EXPECT_EQ("<users></users>", askWith("getusers", query)) << query;
}

// Every text of a peer is escaped, its e-mail id and identity too; the element order holds.
TEST_F(PeerCommandsTest, PeerInfoEscapesEveryTextOfThePeer)
{
    const std::string xml = askWith("getpeerinfo", "", "peerid=" + kAlice);
    ASSERT_TRUE(xmlWellFormed(xml)) << xml;
    EXPECT_EQ(kPeerElement, childNames(xml, "/peers/peer"));
    std::vector<std::string> texts;
    ASSERT_TRUE(xmlTexts(xml,
                         {"/peers/peer/peerid", "/peers/peer/nickname", "/peers/peer/displayname",
                          "/peers/peer/email", "/peers/peer/localtime", "/peers/peer/status",
                          "/peers/peer/blocked"},
                         texts));
    // The driven clock stands at 2020-01-01 00:00:00 UTC; the peer is an hour east.
    EXPECT_EQ((std::vector<std::string>{kAlice, "alice", kAliceName, kAliceMail,
                                        "2020-01-01 01:00:00", "Offline", "0"}),
              texts);

    EXPECT_EQ(std::vector<std::string>{own.toString()},
              peerIdsOf(askWith("getpeerinfo", "", "peerid=" + own.toString()), "/peers/peer"));
    EXPECT_EQ("<peers></peers>", askWith("getpeerinfo", "", "peerid=" + kStranger));
    EXPECT_EQ("<peers></peers>", askWith("getpeerinfo", "", ""));
}

// A group's live members with records; "*" lists a peer once per membership.
TEST_F(PeerCommandsTest, GroupMembersAreTheLiveOnesOncePerMembership)
{
    EXPECT_EQ(std::vector<std::string>{kAlice},
              peerIdsOf(askWith("getusersforgroup", "groupid=" + mine->getGroupID().toString()),
                        "/users/peer"));
    EXPECT_EQ((std::vector<std::string>{kAlice, kAlice}),
              peerIdsOf(askWith("getusersforgroup", "groupid=*"), "/users/peer"));
    EXPECT_EQ("<users></users>", askWith("getusersforgroup", ""));
    // A group id that is no UUID: the command service answers the failure.
    const Result failed = resultOf(askWith("getusersforgroup", "groupid=nope"));
    EXPECT_EQ("getusersforgroup", failed.type);
    EXPECT_EQ("0", failed.result);
}

TEST_F(PeerCommandsTest, GroupsOfAPeerAsTheBodyAsks)
{
    struct Case {
        std::string body;
        std::vector<std::string> groups;
    };
    // Profile creation made the first group.
    const Case cases[] = {
        {"", {"Mine <&>:1:0:2", "Pub:0:1:2", "Theirs:0:0:1", "quay7070 Group:1:0:1"}},
        {"peerid=" + kAlice + "&partof=1", {"Mine <&>:1:0:2", "Pub:0:1:2"}},
        {"peerid=" + kAlice + "&partof=0", {"Theirs:0:0:1", "quay7070 Group:1:0:1"}},
        // Only the groups the profile may invite into: its own and the public ones.
        {"peerid=" + kCarol + "&partof=0&invitable=1",
         {"Mine <&>:1:0:2", "Pub:0:1:2", "quay7070 Group:1:0:1"}},
        // A removed member belongs to no group any more.
        {"peerid=" + kBobPeer + "&partof=1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<std::string> groups = groupsOf(askWith("getgroupsforuser", "", c.body));
        std::sort(groups.begin(), groups.end());
        EXPECT_EQ(c.groups, groups);
    }
    const std::string xml = askWith("getgroupsforuser", "", "");
    EXPECT_EQ("a & b",
              xmlText(xml, "/groups/group[id='" + mine->getGroupID().toString() + "']/desc"));

    // A peer without "partof": the command service answers the failure.
    const Result failed = resultOf(askWith("getgroupsforuser", "", "peerid=" + kAlice));
    EXPECT_EQ("getgroupsforuser", failed.type);
    EXPECT_EQ("0", failed.result);
}

TEST_F(PeerCommandsTest, BlocksAreListedTestedAndLifted)
{
    const std::string success = "<result><success>1</success></result>";
    const std::string failure = "<result><success>0</success></result>";
    EXPECT_EQ(failure, askWith("ispeerblocked", "", "peerid=" + kCarol));
    EXPECT_EQ(success, askWith("blockpeer", "", "peerid=" + kCarol));
    EXPECT_EQ(success, askWith("blockpeer", "", "peerid=" + kStranger));
    EXPECT_EQ(success, askWith("ispeerblocked", "", "peerid=" + kCarol));
    EXPECT_EQ("1", xmlText(askWith("getpeerinfo", "", "peerid=" + kCarol), "/peers/peer/blocked"));
    EXPECT_EQ("<result><invalidid>1</invalidid></result>",
              askWith("blockpeer", "", "peerid=no-at-sign"));
    for (const char* operation : {"blockpeer", "unblockpeer", "ispeerblocked"})
        EXPECT_EQ(failure, askWith(operation, "", "")) << operation;

    const std::string list = askWith("getblockedpeers", "");
    ASSERT_TRUE(xmlWellFormed(list)) << list;
    EXPECT_EQ(0u, list.find("<blockedpeers><meta> <totalrecords>2</totalrecords></meta>")) << list;
    std::vector<std::string> rows;
    for (int i = 1; i <= 2; ++i) {
        const std::string at = "/blockedpeers/blockedpeer[" + std::to_string(i) + "]";
        EXPECT_EQ("nickname,peerid,displayname,status,blocked", childNames(list, at));
        rows.push_back(xmlText(list, at + "/peerid") + "|" + xmlText(list, at + "/displayname") +
                       "|" + xmlText(list, at + "/status") + "|" + xmlText(list, at + "/blocked"));
    }
    std::sort(rows.begin(), rows.end());
    // A blocked peer without a record has an empty name.
    EXPECT_EQ((std::vector<std::string>{kCarol + "|Carol|Offline|1", kStranger + "||Offline|1"}),
              rows);

    EXPECT_EQ(success, askWith("unblockpeer", "", "peerid=" + kCarol));
    EXPECT_EQ(failure, askWith("ispeerblocked", "", "peerid=" + kCarol));
    EXPECT_EQ(0u, askWith("getblockedpeers", "")
                      .find("<blockedpeers><meta> <totalrecords>1</totalrecords></meta>"));
}

// Every command refuses a request below the owner's rights, and none runs without a profile.
TEST_F(PeerCommandsTest, TheStandardChecksComeFirst)
{
    for (const char* operation : {"getusers", "getusersforgroup", "getpeerinfo", "getgroupsforuser",
                                  "getblockedpeers", "blockpeer", "unblockpeer", "ispeerblocked"}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ("Bad Source",
                  resultOf(bodyOf(replyTo(commandWith(operation, "", "", 50, 100)))).message);
        EXPECT_EQ("Bad Role",
                  resultOf(bodyOf(replyTo(commandWith(operation, "", "", 70, 30)))).message);
    }
    ASSERT_TRUE(profiles->logoutProfile());
    EXPECT_EQ("No Profile Available for Operation",
              resultOf(askWith("getusers", "from=0&limit=1")).message);
}
