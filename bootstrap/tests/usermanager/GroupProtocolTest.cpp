// The group protocol between nodes in one process: member lists and fields travelling,
// groups dropped, members removed, ownership handed over, and the peers greeted on line.

#include "TwoNodeHarness.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/Invitation.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/util/Sanitizers.h"
#include "support/LogTap.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// A set compares member lists without regard to order, since two nodes may hold the same members
// in different sequences. Texts below is a vector on purpose: sent messages and events are
// compared with their order and their number.
typedef std::set<std::string> Members;
typedef std::vector<std::string> Texts;

std::string entry(const Node& node, const std::string& status)
{
    return node.id.toString() + " " + status;
}

// Looks for one whole text, wherever it stands and however often. It serves where other messages
// or events may lie around the expected one and the full sequence is not under test.
bool contains(const Texts& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

/// A peer message as the transport hands it to `to`: from `from`, with the proven role and
/// context.
Data::MessagePtr fromPeer(const Node& from, const Node& to, const std::string& operation,
                          Data::AuthKey::AuthRole role, const std::string& context,
                          int source = Data::AuthKey::AUTH_SOURCE_NETWORK)
{
    Data::MessagePtr message = Util::MessageUtil::createNewMessage("UserManager", operation);
    message->setFromService("UserManager");
    message->setFromPeerID(from.id);
    message->setToPeerID(to.id);
    // The source arrives as a plain int so that the case table of
    // HandlersRefuseTheWrongRoleOrContext can pass bare numbers; hence the cast. For group
    // operations the context is the group's id as text, and a different id there makes the
    // handlers refuse the message.
    message->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(source), role,
                                      Data::AuthKey::AUTH_LOCATION_REMOTE, context));
    return message;
}

/// The text of the name under which `node` versions its member-list changes.
std::string storePeer(const Node& node)
{
    // The same UUID, made from the peer's identity text, also serves as the key when a node's list
    // is loaded with groupDataStoreGet. If the two derivations drifted apart, versions in a status
    // text would belong to a peer the list does not know.
    return Util::createUUIDFromString(node.id.toString()).toString();
}

/// An "APPLYGROUPLIST" of the group `id` from `from` to `to` as the transport hands it on:
/// `from`'s status text, `to`'s status text when it asked, and the records of `delta`.
Data::MessagePtr applyGroupList(const Node& from, const Node& to, const Poco::UUID& id,
                                const std::string& remoteStatus, const std::string& localStatus,
                                std::vector<Data::GroupDataRecord> delta)
{
    // Group-admin role with the group's own id as context is the pair that gets past the handler's
    // authentication, so tests built on this message reach the checks on the delta itself.
    Data::MessagePtr apply =
        fromPeer(from, to, "APPLYGROUPLIST", Data::AuthKey::AUTH_ROLE_GROUP_ADMIN, id.toString());
    Data::VariantRow& row = (*apply)["DataSync"];
    row["Operation"] = "DeltaList";
    row["StoreName"] = id.toString();
    // A status text is a run of "peer,version;" pairs. RemoteStatus says how far the sender is,
    // and LocalStatus repeats the state the receiver asked from. The receiver compares the latter
    // with its own list to decide whether the answer still fits.
    row["RemoteStatus"] = remoteStatus;
    row["LocalStatus"] = localStatus;
    row["RemotePeer"] = storePeer(from);
    row["LocalPeer"] = storePeer(to);
    Data::VariantRow records;
    // Records are keyed by position, "0", "1" and so on. An empty delta leaves a row without
    // fields, which is still written and sent as raw data.
    for (std::size_t i = 0; i < delta.size(); ++i)
        records[std::to_string(i)] = delta[i].toRawData();
    // The buffer is sized from the finished row, so every record has to be in it by now.
    Data::RawDataPtr raw = Data::RawData::makeUnfilled(records.getSize());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
    // in a function that returns a message.
    EXPECT_TRUE(records.write(raw));
    apply->setRawData(raw);
    return apply;
}

class GroupProtocolTest : public ::testing::Test {
protected:
    // A destructor's body runs before the members are destroyed, so this call is made while the
    // harness and its nodes still exist.
    ~GroupProtocolTest() override { Orvane::RequestApplicationShutdown(false); }

    /// A private group of `owner` whose members know its list.
    Poco::UUID privateGroup(Node& owner, std::initializer_list<Node*> members)
    {
        const Poco::UUID id =
            net.createGroup(owner, "Team", Data::Group::GROUP_PRIVATE)->getGroupID();
        for (Node* member : members) net.join(*member, owner, id);
        for (Node* member : members) connect(owner, *member);
        return id;
    }
    /// `from` sees `to` connect; the round runs to its end.
    void connect(Node& from, Node& to)
    {
        // processPeerConnect leaves its messages on the harness's wire; nothing reaches the other
        // node until net.run() delivers them along with the replies they cause. Tests that need to
        // look at or lose a message in between call the two steps themselves.
        net.as(from, [&] { from.groups().processPeerConnect(to.id); });
        net.run();
    }
    // Asks the group manager, not the stored list. It gives "" for a tombstoned member as well as
    // for an unknown one, while net.members() shows the tombstone as "-". Tests use both views to
    // tell a removed member from one that was never there.
    std::string status(Node& node, const Node& member, const Poco::UUID& id)
    {
        std::string found;
        net.as(node, [&] { found = node.groups().getPeerGroupMemberStatus(member.id, id); });
        return found;
    }

    // Each test gets a fresh fixture, so nodes, databases and captured lines do not carry over.
    // Within one test the tap keeps collecting, so a line found late may have been logged early.
    TwoNodeHarness net;
    LogTap log{"UserManager"};
};

TEST_F(GroupProtocolTest, TheStoreAddsRevivesAndRemovesGroupsAndMembers)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Node& east = net.add("east");
    Data::GroupPtr open = net.createGroup(north, "Open", Data::Group::GROUP_PUBLIC);
    const Poco::UUID id = open->getGroupID();
    // takeEvents also empties the node's record, so each later check sees just what happened since
    // the one before it.
    EXPECT_EQ(Texts({"GROUP ADDED " + id.toString(), "GROUP USER ADDED " + north.id.toString()}),
              TwoNodeHarness::takeEvents(north));

    // An empty status is refused before anything is stored; a second insert fails whole.
    net.as(north, [&] {
        Data::GroupPtr other(
            new Data::Group("Other", "", Data::RawDataPtr(), Data::Group::GROUP_PUBLIC));
        EXPECT_THROW(north.groups().groupAdd(other, ""), Poco::AssertionViolationException);
        EXPECT_FALSE(north.groups().groupGet(other->getGroupID()));
        // The same group is offered a second time under its existing id, which is the insert that
        // has to fail.
        EXPECT_FALSE(north.groups().groupAdd(north.groups().groupGet(id), "O"));
    });
    EXPECT_TRUE(hasLine(log.lines(), "Error Creating New Group!"));
    // The refused insert adds no member, so no "GROUP USER ADDED" follows; the group event is seen
    // all the same.
    EXPECT_EQ(Texts({"GROUP ADDED " + id.toString()}), TwoNodeHarness::takeEvents(north));

    // A live member stays as it is; a tombstone is revived with its old status.
    net.as(north, [&] {
        Data::GroupPtr group = north.groups().groupGet(id);
        ASSERT_TRUE(north.groups().addPeerToGroup(south.id, group, "M"));
        // The status set records the versions of the list's changes. If it is the same text after
        // the second add, that add made no new version and there is nothing for other nodes to
        // fetch, even though it asked for a different status.
        const std::string statusSet = north.groups().groupGet(id)->getStatusSet();
        EXPECT_TRUE(north.groups().addPeerToGroup(south.id, group, "O"));
        EXPECT_EQ(statusSet, north.groups().groupGet(id)->getStatusSet());
        DataSync::DataSyncStore store;
        // The tombstone is written straight into north's stored list, past the group manager, so
        // no message and no event comes from it. The list is loaded under the group's id and
        // north's own store UUID, and the record under the UUID of south's identity.
        ASSERT_TRUE(north.db().groupDataStoreGet(
            id, Util::createUUIDFromString(north.id.toString()), store));
        ASSERT_TRUE(
            store.deleteRecord(store.getRecord(Util::createUUIDFromString(south.id.toString()))));
        ASSERT_TRUE(north.db().groupDataStoreSave(store));
        // Three ways to get an empty status: a tombstoned member, a peer that was not in the list,
        // and a group that does not exist. A caller cannot tell them apart by the result.
        EXPECT_EQ("", north.groups().getPeerGroupMemberStatus(south.id, id));
        EXPECT_EQ("", north.groups().getPeerGroupMemberStatus(east.id, id));
        EXPECT_EQ("", north.groups().getPeerGroupMemberStatus(north.id, Util::generateUUID()));
        EXPECT_TRUE(north.groups().addPeerToGroup(south.id, group, "O"));
        // The revival was asked for with "O" but gives back "M": a removed member cannot return
        // with a higher status than it had.
        EXPECT_EQ("M", north.groups().getPeerGroupMemberStatus(south.id, id));
    });
    EXPECT_TRUE(
        hasLine(log.lines(), "GroupManager::addPeerToGroup, Peer Already Exists!, Skipping"));
    // Three calls, three events: the first add brings "USER ADDED" and "GROUP USER ADDED", the
    // skipped one brings none, and the revival brings "GROUP USER ADDED" alone because the user is
    // already known.
    EXPECT_EQ(Texts({"USER ADDED " + south.id.toString(), "GROUP USER ADDED " + south.id.toString(),
                     "GROUP USER ADDED " + south.id.toString()}),
              TwoNodeHarness::takeEvents(north));

    // The owner keeps a group of two or more peers; a group of its own alone goes.
    net.as(north, [&] { EXPECT_FALSE(north.groups().groupRemove(id)); });
    EXPECT_TRUE(
        hasLine(log.lines(), "groupRemove message for Public Group with more 1 member, ignoring"));
    const Poco::UUID alone =
        net.createGroup(north, "Alone", Data::Group::GROUP_PRIVATE)->getGroupID();
    TwoNodeHarness::takeEvents(north);
    net.as(north, [&] { EXPECT_TRUE(north.groups().groupRemove(alone)); });
    EXPECT_EQ(Texts({"GROUP REMOVED " + alone.toString()}), TwoNodeHarness::takeEvents(north));

    // Without a profile: nothing.
    net.as(east, [&] {
        east.service->getProfileManager()->logoutProfile();
        // The vector starts with one empty element on purpose. A size of 1 afterwards shows that
        // the call neither cleared the caller's vector nor added to it.
        std::vector<Data::GroupPtr> groups(1);
        east.groups().groupCollectionGet(groups);
        EXPECT_EQ(1u, groups.size());
        EXPECT_FALSE(east.groups().groupGet(id));
        EXPECT_FALSE(east.groups().groupAdd(open, "O"));
    });
    EXPECT_FALSE(contains(TwoNodeHarness::takeEvents(east), "GROUP ADDED " + id.toString()));
}

// A member that removes a group tells its on-line peers; the owner of a private group then
// drops it from the list and tells the others.
TEST_F(GroupProtocolTest, AMemberRemovingAGroupTellsItsOnLinePeers)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Node& east = net.add("east");
    const Poco::UUID id = privateGroup(north, {&south, &east});
    connect(north, south);  // south now knows east too
    for (Node* node : {&north, &south, &east}) TwoNodeHarness::takeSent(*node);
    net.as(south, [&] {
        // North alone is marked as on line at south. The removal therefore tells north and leaves
        // east out, which the two checks below tell apart.
        south.service->getPeerManager()->processPeerLookupOnline(north.id, true, false);
        EXPECT_TRUE(south.groups().groupRemove(id));
    });
    const Texts sent = TwoNodeHarness::takeSent(south);
    EXPECT_TRUE(contains(sent, "UNKNOWNGROUP north"));
    EXPECT_FALSE(contains(sent, "UNKNOWNGROUP east"));
    while (!net.wire().empty() && net.wire().front().operation != "UNKNOWNGROUP") net.take();
    // Whatever stood ahead of "UNKNOWNGROUP" on the wire has been taken off undelivered, so the
    // run starts with that message and north's traffic below comes from it alone.
    net.run();
    // The update, and the answer to east's request that follows it.
    EXPECT_EQ(Texts({"GROUPINFO east", "GROUPHELLO east", "APPLYGROUPLIST east"}),
              TwoNodeHarness::takeSent(north));
    // South stays in both lists as a tombstone instead of vanishing. The removal has to exist as a
    // versioned record, or it could not travel to east as a change.
    EXPECT_EQ(Members({entry(north, "O"), entry(south, "-"), entry(east, "M")}),
              net.members(north, id));
    EXPECT_EQ(Members({entry(north, "O"), entry(south, "-"), entry(east, "M")}),
              net.members(east, id));
}

TEST_F(GroupProtocolTest, PrivateGroupOwnerGivesItsListAndFieldsAndSendsStrangersAway)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Node& east = net.add("east");
    Data::GroupPtr team = net.createGroup(north, "Team", Data::Group::GROUP_PRIVATE);
    const Poco::UUID id = team->getGroupID();
    net.join(south, north, id);
    // As an accepted invitation leaves it: the member's list names the owner who let it in.
    EXPECT_EQ(Members({entry(north, "O"), entry(south, "M")}), net.members(south, id));
    net.as(north, [&] {
        // Read again: the stored row carries the member list's status set since.
        team = north.groups().groupGet(id);
        team->setGroupName("Renamed");
        team->setDescription("New words");
        EXPECT_TRUE(north.groups().groupUpdate(team));
    });
    TwoNodeHarness::takeEvents(south);

    net.as(north, [&] { north.groups().processPeerConnect(south.id); });
    // Checked before the run, so these are the messages the connect itself makes. South's request
    // and north's answer come only once they are delivered.
    EXPECT_EQ(Texts({"GROUPINFO south", "GROUPHELLO south"}), TwoNodeHarness::takeSent(north));
    net.run();
    // The whole round: the hello makes the receiver ask the sender for its list, and the sender
    // answers with the records the receiver lacks.
    EXPECT_EQ(Texts({"SYNCGROUPLIST north"}), TwoNodeHarness::takeSent(south));
    EXPECT_EQ(Texts({"APPLYGROUPLIST south"}), TwoNodeHarness::takeSent(north));
    const Members both = {entry(north, "O"), entry(south, "M")};
    EXPECT_EQ(both, net.members(north, id));
    EXPECT_EQ(both, net.members(south, id));
    Data::GroupPtr copy = south.db().groupGet(id.toString());
    EXPECT_EQ("Renamed", copy->getGroupName());
    EXPECT_EQ("New words", copy->getDescription());
    EXPECT_EQ(team->getPassword(), copy->getPassword());
    // The root seed stays with the owner; a member's copy carries the group password but not this.
    // The hand-over tests rely on it, since ownership there is the moving of the root secrets.
    EXPECT_TRUE(copy->getRootSeed().empty());
    // The owner was known since the invitation: the list adds nobody.
    EXPECT_FALSE(
        contains(TwoNodeHarness::takeEvents(south), "GROUP USER ADDED " + north.id.toString()));
    EXPECT_TRUE(net.refused().empty());

    // The member's hello: the owner answers nothing.
    net.as(south, [&] { south.groups().processPeerConnect(north.id); });
    EXPECT_EQ(Texts({"GROUPHELLO north"}), TwoNodeHarness::takeSent(south));
    net.run();
    EXPECT_TRUE(TwoNodeHarness::takeSent(north).empty());
    EXPECT_TRUE(
        hasLine(log.lines(), "Skipping SYNCGROUPLIST cos we are owner of this private group"));

    // A copy holder that is not in the owner's list is sent away, and drops the group.
    net.join(east, north, id, false);
    TwoNodeHarness::takeEvents(east);
    net.as(east, [&] { east.groups().sendGroupHelloMessage(north.id, id); });
    net.run();
    EXPECT_EQ(Texts({"REMOVEGROUP east"}), TwoNodeHarness::takeSent(north));
    EXPECT_TRUE(hasLine(log.lines(),
                        "Sending REMOVEGROUP for GROUPHELLO because peer is not in our list."));
    EXPECT_FALSE(east.db().groupGet(id.toString()));
    // The list goes entirely, without even tombstones, because east no longer holds the group they
    // would belong to.
    EXPECT_TRUE(net.members(east, id).empty());
    EXPECT_EQ(Texts({"GROUP REMOVED " + id.toString()}), TwoNodeHarness::takeEvents(east));
    EXPECT_EQ(both, net.members(north, id));
}

TEST_F(GroupProtocolTest, PublicGroupConvergesAndForgetsWhoDroppedIt)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Node& east = net.add("east");
    std::vector<Node*> nodes = {&north, &south, &east};
    Data::GroupPtr open = net.createGroup(north, "Open", Data::Group::GROUP_PUBLIC);
    const Poco::UUID id = open->getGroupID();
    net.join(south, north, id);
    net.join(east, north, id);
    // A change on each node.
    for (Node* node : nodes) {
        // Each node lets in a guest of its own before any of them has talked, so the three lists
        // differ by one change each and every node has something the other two lack.
        net.as(*node, [&] {
            Data::GroupPtr own = node->groups().groupGet(id);
            EXPECT_TRUE(
                node->groups().addPeerToGroup(identityOf("guest-of-" + node->name), own, "M"));
        });
    }
    // A hello makes its receiver fetch from the sender, so each pair is greeted in both
    // directions: six connects a round, twelve in all. The lists must agree after the second
    // round, whatever order the changes arrived in.
    for (int round = 0; round < 2; ++round) {
        for (Node* from : nodes)
            for (Node* to : nodes)
                if (from != to) connect(*from, *to);
    }
    const Members all = {entry(north, "O"),
                         entry(south, "M"),
                         entry(east, "M"),
                         "guest-of-north@127.0.0.1 M",
                         "guest-of-south@127.0.0.1 M",
                         "guest-of-east@127.0.0.1 M"};
    for (Node* node : nodes) EXPECT_EQ(all, net.members(*node, id)) << node->name;
    EXPECT_TRUE(net.refused().empty());

    // A member drops the group; when the owner greets it, it answers "UNKNOWNGROUP" and is
    // tombstoned.
    net.as(east, [&] { EXPECT_TRUE(east.groups().groupRemove(id)); });
    connect(north, east);
    // East has given up the group, so the "GROUPINFO" is refused on its side, whereas the hello
    // still gets through and draws the answer that tells north to drop it.
    EXPECT_TRUE(contains(net.refused(), "GROUPINFO north -> east"));
    EXPECT_TRUE(hasLine(log.lines(), "Sending UNKNOWNGROUP for GROUPHELLO"));
    // The same removed member seen both ways: a tombstone in the stored list, and no status from
    // the group manager.
    EXPECT_EQ(1u, net.members(north, id).count("east@127.0.0.1 -"));
    EXPECT_EQ("", status(north, east, id));

    // The owner's "UNKNOWNGROUP" changes nothing.
    const Members before = net.members(south, id);
    // Group and members are deleted directly in north's database, so north forgets the group
    // without telling anyone. South's hello then makes the owner itself answer "UNKNOWNGROUP",
    // which must not lead south to tombstone the owner.
    ASSERT_TRUE(north.db().groupDelete(north.db().groupGet(id.toString())));
    ASSERT_TRUE(north.db().removePeersForGroup(id.toString()));
    net.as(south, [&] { south.groups().sendGroupHelloMessage(north.id, id); });
    net.run();
    EXPECT_TRUE(
        hasLine(log.lines(), "Group owner saying unknown group ignore UNKNOWNGROUP message"));
    EXPECT_EQ(before, net.members(south, id));
}

// One harness per case (a process holds one at a time).
TEST(GroupRemovalTest, RemovedMemberDropsTheGroupAndTheOthersGetTheNewPassword)
{
    for (bool change : {true, false}) {
        SCOPED_TRACE(change ? "with a new password" : "password kept");
        TwoNodeHarness local;
        // A tap for each case matters here: the first case logs the password line, and a shared
        // tap would still show it in the second, where it must be absent.
        LogTap lines("UserManager");
        Node& north = local.add("north");
        Node& south = local.add("south");
        Node& east = local.add("east");
        const Poco::UUID id =
            local.createGroup(north, "Team", Data::Group::GROUP_PRIVATE)->getGroupID();
        for (Node* member : {&south, &east}) {
            local.join(*member, north, id);
            local.as(north, [&] { north.groups().processPeerConnect(member->id); });
            local.run();
        }
        TwoNodeHarness::takeSent(north);
        const std::string before = north.db().groupGet(id.toString())->getPassword();

        local.as(north,
                 [&] { EXPECT_TRUE(north.groups().removeGroupMember(id, south.id, change)); });
        // The removed member is sent nothing but "REMOVEGROUP"; the new password goes to the
        // member that stays. With the password kept there is nothing new to tell east at this
        // point.
        EXPECT_EQ(change ? Texts({"REMOVEGROUP south", "GROUPINFO east", "GROUPHELLO east"})
                         : Texts({"REMOVEGROUP south"}),
                  TwoNodeHarness::takeSent(north));
        EXPECT_EQ(change,
                  hasLine(lines.lines(), "Changing Group Password after Member was removed"));
        // The "REMOVEGROUP" is lost on the way.
        EXPECT_EQ("REMOVEGROUP", local.take().operation);
        local.run();
        const std::string after = north.db().groupGet(id.toString())->getPassword();
        // One comparison covers both cases: the password must differ when a change was asked for
        // and must be equal when it was not.
        EXPECT_EQ(change, after != before);
        EXPECT_EQ(after, east.db().groupGet(id.toString())->getPassword());
        EXPECT_EQ(before, south.db().groupGet(id.toString())->getPassword());
        // Without a new password east was sent no hello, so it has had no occasion to fetch the
        // tombstone and its list is left unchecked.
        if (change) {
            EXPECT_EQ(Members({entry(north, "O"), entry(south, "-"), entry(east, "M")}),
                      local.members(east, id));
        }

        // Its next hello is answered "REMOVEGROUP".
        TwoNodeHarness::takeEvents(south);
        // South still speaks with the password it had before the removal. The owner must be able
        // to take that hello and answer it, or a member whose "REMOVEGROUP" was lost would hold
        // the group for good; the empty refused() below confirms that nothing was turned away.
        local.as(south, [&] { south.groups().processPeerConnect(north.id); });
        local.run();
        EXPECT_FALSE(south.db().groupGet(id.toString()));
        EXPECT_EQ(Texts({"GROUP REMOVED " + id.toString()}), TwoNodeHarness::takeEvents(south));
        EXPECT_EQ(Members({entry(north, "O"), entry(south, "-"), entry(east, "M")}),
                  local.members(north, id));
        EXPECT_TRUE(local.refused().empty());
    }
}

// The owner of a public group removes a member: the member drops the group, the password
// every member speaks with stays, and the others learn of the removal; a "REMOVEGROUP" from
// another member of the public group changes nothing.
TEST_F(GroupProtocolTest, PublicGroupOwnerRemovesAMember)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Node& east = net.add("east");
    const Poco::UUID id = net.createGroup(north, "Open", Data::Group::GROUP_PUBLIC)->getGroupID();
    for (Node* member : {&south, &east}) {
        net.join(*member, north, id);
        connect(north, *member);
    }
    const std::string password = north.db().groupGet(id.toString())->getPassword();

    // Role and context are right, so authentication lets the message through. What stops it is
    // that the group is public and the sender, east, is not its owner.
    Data::MessagePtr byMember =
        fromPeer(east, south, "REMOVEGROUP", Data::AuthKey::AUTH_ROLE_GROUP_ADMIN, id.toString());
    (*byMember)["GROUP"]["GROUPID"] = id.toString();
    net.handle(south, byMember);
    EXPECT_TRUE(hasLine(log.lines(), "REMOVEGROUP message for Public Group, ignoring"));
    EXPECT_TRUE(south.db().groupGet(id.toString()));

    TwoNodeHarness::takeSent(north);
    // A new password is asked for with true, yet for a public group the flag has no effect: the
    // next check finds no "GROUPINFO" to east, and the password is compared after the run.
    net.as(north, [&] { EXPECT_TRUE(north.groups().removeGroupMember(id, south.id, true)); });
    EXPECT_EQ(Texts({"REMOVEGROUP south"}), TwoNodeHarness::takeSent(north));
    net.run();
    EXPECT_FALSE(south.db().groupGet(id.toString()));
    EXPECT_EQ(password, north.db().groupGet(id.toString())->getPassword());
    // In contrast to a private group, the removal itself sends nothing to the other members. East
    // learns of it when the next greeting makes it fetch the list.
    connect(north, east);
    EXPECT_EQ(Members({entry(north, "O"), entry(south, "-"), entry(east, "M")}),
              net.members(east, id));
    EXPECT_TRUE(net.refused().empty());
}

TEST_F(GroupProtocolTest, HandlersRefuseTheWrongRoleOrContext)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    const Poco::UUID id = privateGroup(north, {&south});
    const std::string other = Util::generateUUID().toString();
    // Read from south but compared below with either node's list, which works because privateGroup
    // ends with both nodes holding the same members.
    const Members members = net.members(south, id);
    for (Node* node : {&north, &south}) {
        TwoNodeHarness::takeSent(*node);
        TwoNodeHarness::takeEvents(*node);
    }
    // One forged message and the line it must cause. ownContext chooses between the group's own id
    // and an unrelated one as proven context; source 0 sends the message straight to the handler.
    struct Case {
        const char* operation;
        Node* to;
        Data::AuthKey::AuthRole role;
        bool ownContext;
        int source;
        const char* line;
    };
    const Data::AuthKey::AuthRole admin = Data::AuthKey::AUTH_ROLE_GROUP_ADMIN;
    const Data::AuthKey::AuthRole group = Data::AuthKey::AUTH_ROLE_GROUP;
    const Data::AuthKey::AuthRole anonymous = Data::AuthKey::AUTH_ROLE_ANONYMOUS;
    // Each pair of cases spoils one thing at a time: first a role too low with the right context,
    // then a sufficient role with the wrong context. "SYNCGROUPLIST" is content with the group
    // role, so its low role is anonymous; the other three pairs need group admin. The last two
    // cases check the hello and the unknown-group answer with an anonymous role.
    const Case cases[] = {
        {"GROUPINFO", &south, group, true, 50,
         "GROUPINFO Failed Authentication at Orvane::Data::GroupManager::onGroupInfoMessage"},
        {"GROUPINFO", &south, admin, false, 50,
         "GROUPINFO Failed Authentication at Orvane::Data::GroupManager::onGroupInfoMessage"},
        {"REMOVEGROUP", &south, group, true, 50,
         "Failed Authentication at Orvane::Data::GroupManager::onRemoveGroupMessage"},
        {"REMOVEGROUP", &south, admin, false, 50,
         "Failed Authentication at Orvane::Data::GroupManager::onRemoveGroupMessage"},
        {"SYNCGROUPLIST", &north, anonymous, true, 50,
         "Failed Authentication at Orvane::Data::GroupManager::onSyncGroupListMessage"},
        {"SYNCGROUPLIST", &north, group, false, 50,
         "Failed Authentication at Orvane::Data::GroupManager::onSyncGroupListMessage"},
        {"APPLYGROUPLIST", &south, group, true, 50,
         "Failed Authentication at Orvane::Data::GroupManager::onApplyGroupListMessage"},
        {"APPLYGROUPLIST", &south, admin, false, 50,
         "Failed Authentication at Orvane::Data::GroupManager::onApplyGroupListMessage"},
        {"GROUPHELLO", &north, anonymous, true, 0,
         "GROUPHELLO Failed Authentication at Orvane::Data::GroupManager::onGroupHelloMessage"},
        {"UNKNOWNGROUP", &north, anonymous, true, 0,
         "Failed Authentication at Orvane::Data::GroupManager::onUnknownGroupMessage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " role " + std::to_string(c.role) +
                     (c.ownContext ? "" : " other context"));
        Node& from = c.to == &north ? south : north;
        // The message carries the fields of all the operations at once, whichever it names. If a
        // handler went past its check it would have complete data to act on, and the new name, an
        // event, a reply or a changed list would show it.
        Data::MessagePtr m = fromPeer(from, *c.to, c.operation, c.role,
                                      c.ownContext ? id.toString() : other, c.source);
        (*m)["GROUP"]["GROUPID"] = id.toString();
        (*m)["BootGroupInfo"]["GroupID"] = id.toString();
        (*m)["BootGroupInfo"]["GroupName"] = "Taken over";
        (*m)["DataSync"]["StoreName"] = id.toString();
        (*m)["DataSync"]["Operation"] = "GetDelta";
        // Both cases of an operation expect the same line, so a tap shared between them would let
        // the second pass on what the first logged.
        LogTap tap("UserManager");
        // Source 0 never passes the command table: the handler itself is asked.
        net.as(*c.to, [&] {
            if (c.source != 0) {
                UserManagerProbe::handle(*c.to->service, m);
            } else if (std::string(c.operation) == "GROUPHELLO") {
                c.to->groups().onGroupHelloMessage(m);
            } else {
                c.to->groups().onUnknownGroupMessage(m);
            }
        });
        EXPECT_TRUE(hasLine(tap.lines(), c.line));
        EXPECT_TRUE(TwoNodeHarness::takeSent(*c.to).empty());
        EXPECT_TRUE(TwoNodeHarness::takeEvents(*c.to).empty());
        EXPECT_EQ("Team", c.to->db().groupGet(id.toString())->getGroupName());
        EXPECT_EQ(members, net.members(*c.to, id));
    }
}

// A public member's delta: its new member is taken in; its own promotion to owner and a
// record whose id is not its identity's are left out, each with its line.
TEST_F(GroupProtocolTest, ADeltaKeepsItsValidRecordsAndSkipsTheOthers)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    const Poco::UUID id = net.createGroup(north, "Open", Data::Group::GROUP_PUBLIC)->getGroupID();
    net.join(south, north, id);
    connect(north, south);
    const std::string ghost = "ghost@127.0.0.1";
    net.as(south, [&] {
        Data::GroupPtr own = south.groups().groupGet(id);
        ASSERT_TRUE(south.groups().addPeerToGroup(identityOf("newcomer"), own, "M"));
        DataSync::DataSyncStore store;
        ASSERT_TRUE(south.db().groupDataStoreGet(
            id, Util::createUUIDFromString(south.id.toString()), store));
        // getRecord returns the base record type, while the member status belongs to
        // GroupDataRecord; the cast gets at it. Going through the store lets south promote itself
        // without the group manager having a say, and updateRecord makes that a change which
        // travels.
        auto self = boost::dynamic_pointer_cast<Data::GroupDataRecord>(
            store.getRecord(Util::createUUIDFromString(south.id.toString())));
        self->setMemberStatus("O");
        ASSERT_TRUE(store.updateRecord(self));
        ASSERT_TRUE(south.db().groupDataStoreSave(store));
    });
    TwoNodeHarness::takeEvents(north);

    // South's hello, north's request, then south's answer, to which a record is added on
    // the way whose id is not the one of its identity.
    net.as(south, [&] { south.groups().processPeerConnect(north.id); });
    // Delivers one message at a time and stops with south's answer still first on the wire, so
    // that it can be altered before north sees it.
    while (!net.wire().empty() && net.wire().front().operation != "APPLYGROUPLIST")
        ASSERT_TRUE(net.step());
    ASSERT_FALSE(net.wire().empty());
    InFlight apply = net.take();
    ASSERT_EQ("APPLYGROUPLIST", apply.operation);
    // The wrapper's raw data is itself a flattened message, and the raw data of that one is the
    // row of records. The layers are opened from the outside in here and closed again in the
    // reverse order below.
    Data::Message inner(apply.wrapper->getRawData(), apply.wrapper->getRawDataLen());
    Data::VariantRow delta;
    ASSERT_TRUE(delta.read(
        Data::RawDataPtr(new Data::RawData(inner.getRawData(), inner.getRawDataLen(), false))));
    const DataSync::DataSyncRecord header(Util::createUUIDFromString("someone@127.0.0.1"), 9000,
                                          "x", 9000, "x", 0);
    Data::GroupDataRecord stranger(header, Data::PeerID(ghost), "M");
    // Records are numbered from "0", so the field count is the next free key: with two records in
    // the delta the added one becomes "2" and overwrites neither.
    delta[std::to_string(delta.getNumFields())] = stranger.toRawData();
    Data::RawDataPtr rows = Data::RawData::makeUnfilled(delta.getSize());
    ASSERT_TRUE(delta.write(rows));
    inner.setRawData(rows);
    Data::RawDataPtr flat;
    inner.flatten(flat);
    apply.wrapper->setRawData(flat);
    net.deliver(apply);
    net.run();
    const std::string group = id.toString();
    EXPECT_TRUE(hasLine(log.lines(), "APPLYGROUPLIST: Skipping member record \"" +
                                         south.id.toString() + "\" of group " + group +
                                         ": changes the member status"));
    EXPECT_TRUE(hasLine(log.lines(), "APPLYGROUPLIST: Skipping member record \"" + ghost +
                                         "\" of group " + group +
                                         ": id does not match its PEERID"));
    // South's self-promotion leaves it at "M" and the ghost is absent, yet the newcomer from the
    // same delta is in. Records are judged one by one, and a bad one does not spoil the rest.
    EXPECT_EQ(Members({entry(north, "O"), entry(south, "M"), "newcomer@127.0.0.1 M"}),
              net.members(north, id));
    EXPECT_TRUE(contains(TwoNodeHarness::takeEvents(north), "GROUP USER ADDED newcomer@127.0.0.1"));
}

/// The lines of the tap at error level or above.
Texts errorLines(const LogTap& tap)
{
    Texts errors;
    for (const CapturedLog::Line& line : tap.lines()) {
        if (line.priority <= Poco::Message::PRIO_ERROR) errors.push_back(line.text);
    }
    return errors;
}

// A newcomer greeted twice before its first request is answered asks twice from one state of
// its list: the answer that comes second meets a list that has taken in the first, is set
// aside, and nothing is logged as an error.
TEST_F(GroupProtocolTest, TheSecondAnswerOfTwoRoundsInFlightIsSetAsideQuietly)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    const Poco::UUID id = net.createGroup(north, "Team", Data::Group::GROUP_PRIVATE)->getGroupID();
    net.join(south, north, id);
    // Both connects happen before anything is delivered, so both hellos are on the wire before
    // south's first request can be answered. With a run in between, the second request would start
    // from the updated list and the case would not arise.
    net.as(north, [&] {
        north.groups().processPeerConnect(south.id);
        north.groups().processPeerConnect(south.id);
    });
    net.run();
    EXPECT_EQ(Texts({"SYNCGROUPLIST north", "SYNCGROUPLIST north"}),
              TwoNodeHarness::takeSent(south));
    EXPECT_EQ(Members({entry(north, "O"), entry(south, "M")}), net.members(south, id));
    EXPECT_EQ(Texts(), errorLines(log));
}

// An answer whose requested state the list never held is refused and logged as an error; one
// for a state the list has passed is set aside without one. Neither changes the list.
TEST_F(GroupProtocolTest, AnAnswerForAStateTheListNeverHeldIsRefusedAndLogged)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    const Poco::UUID id = net.createGroup(north, "Team", Data::Group::GROUP_PRIVATE)->getGroupID();
    net.join(south, north, id);
    const Poco::UUID southStore = Util::createUUIDFromString(south.id.toString());
    DataSync::DataSyncStore joined;
    ASSERT_TRUE(south.db().groupDataStoreGet(id, southStore, joined));
    // Kept as text before the first round changes the list. It is a state south really was in,
    // which sets it apart from the invented ones below.
    const std::string earlier = joined.getSyncStatusSet().toString();
    connect(north, south);
    DataSync::DataSyncStore list;
    ASSERT_TRUE(south.db().groupDataStoreGet(id, southStore, list));
    const DataSync::DataSyncStatusSet& now = list.getSyncStatusSet();
    // If the round had left the status set unchanged, the earlier state would also be the current
    // one and the first case would test nothing.
    ASSERT_NE(earlier, now.toString());
    const std::string northPeer = storePeer(north);
    const Poco::Int64 northVersion = now.getVersion(northPeer);
    ASSERT_GT(northVersion, 0);

    // What north would add: a member south has not heard of.
    const Data::PeerID newcomer = identityOf("newcomer");
    // Version northVersion + 1 is the next change after the last one south has from north, so the
    // record is new to south and would be taken in if the answer were accepted.
    const DataSync::DataSyncRecord header(Util::createUUIDFromString(newcomer.toString()),
                                          northVersion + 1, northPeer, northVersion + 1, northPeer,
                                          0);
    const Data::GroupDataRecord added(header, newcomer, "M");
    // Both states are copies of the current one with one entry altered. The first claims ten
    // versions more from north than south holds; the second names a peer that south's list has no
    // entry for. South cannot have asked from either.
    DataSync::DataSyncStatusSet beyond(now);
    beyond.updateStatusSet(northPeer, northVersion + 10);
    DataSync::DataSyncStatusSet stranger(now);
    stranger.updateStatusSet("stranger", 5);
    struct Case {
        const char* what;
        std::string requested;
        bool logged;
    };
    const Case cases[] = {
        {"a state the list has passed", earlier, false},
        {"a version beyond the list's own", beyond.toString(), true},
        {"a peer the list never heard of", stranger.toString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogTap tap("UserManager");
        const std::string remote = northPeer + "," + std::to_string(northVersion + 1) + ";";
        Data::MessagePtr apply = applyGroupList(north, south, id, remote, c.requested, {added});
        net.handle(south, apply);
        // The error lines are compared as a whole: exactly one for a state that was never held,
        // none for one that has merely been passed.
        EXPECT_EQ(c.logged ? Texts({"Failed to apply DeltaRecord Set"}) : Texts(), errorLines(tap));
        EXPECT_EQ(Members({entry(north, "O"), entry(south, "M")}), net.members(south, id));
    }
    // The same record, asked for from the list's own state, is taken in.
    Data::MessagePtr apply =
        applyGroupList(north, south, id, northPeer + "," + std::to_string(northVersion + 1) + ";",
                       now.toString(), {added});
    net.handle(south, apply);
    EXPECT_EQ(Members({entry(north, "O"), entry(south, "M"), newcomer.toString() + " M"}),
              net.members(south, id));
}

// A public member's "APPLYGROUPLIST" that says it has seen the receiver's own changes up to
// the last version there is, or that brings a change of the receiver's own at that version:
// the receiver's own entry stays what it handed out, and its list still loads and admits.
TEST_F(GroupProtocolTest, AnApplyGroupListAtTheVersionBoundLeavesTheListLoadingAndAdmitting)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Data::GroupPtr group = net.createGroup(north, "Open", Data::Group::GROUP_PUBLIC);
    const Poco::UUID id = group->getGroupID();
    net.join(south, north, id);
    connect(north, south);
    const Poco::UUID northStore = Util::createUUIDFromString(north.id.toString());
    const std::string northPeer = storePeer(north);
    const std::string southPeer = storePeer(south);
    // The highest version a status set can hold. If a peer could push north's own entry up to it,
    // north's next change would have no version left to take.
    const Poco::Int64 bound = DataSync::DataSyncStatusSet::kMaxVersion;
    struct Case {
        const char* what;
        std::string remoteStatus;
        bool ownChange;
        const char* newcomer;
    };
    const Case cases[] = {
        {"empty delta, own entry at the bound", northPeer + "," + std::to_string(bound) + ";",
         false, "first"},
        {"own change at the bound", southPeer + ",5;", true, "second"},
    };
    for (const Case& c : cases) {
        // Loaded anew for each case, because the previous one ends by admitting a newcomer and so
        // moves north's own version on.
        DataSync::DataSyncStore before;
        ASSERT_TRUE(north.db().groupDataStoreGet(id, northStore, before)) << c.what;
        std::vector<Data::GroupDataRecord> delta;
        if (c.ownChange) {
            const std::string ghost = "ghost@127.0.0.1";
            // The record pairs the bound with north's name and version 5 with south's, so it poses
            // as a change north made itself. The second case thus tries through a record what the
            // first tries through the status text.
            const DataSync::DataSyncRecord header(Util::createUUIDFromString(ghost), bound,
                                                  northPeer, 5, southPeer, 0);
            delta.emplace_back(header, Data::PeerID(ghost), "M");
        }
        // The requested state is north's current one, so the message is not set aside as stale and
        // its claims are really examined.
        Data::MessagePtr apply = applyGroupList(south, north, id, c.remoteStatus,
                                                before.getSyncStatusSet().toString(), delta);
        net.handle(north, apply);

        DataSync::DataSyncStore after;
        ASSERT_TRUE(north.db().groupDataStoreGet(id, northStore, after)) << c.what;
        EXPECT_EQ(before.getSyncStatusSet().getVersion(northPeer),
                  after.getSyncStatusSet().getVersion(northPeer))
            << c.what;
        const Data::PeerID newcomer = identityOf(c.newcomer);
        // Admitting somebody needs a fresh version under north's own name, so success here shows
        // that the counter still has room and that the list can be loaded and saved.
        net.as(north, [&] { EXPECT_TRUE(north.groups().addPeerToGroup(newcomer, group, "M")); });
        EXPECT_EQ(1u, net.members(north, id).count(newcomer.toString() + " M")) << c.what;
    }
}

// A newcomer let in by a member of a public group knows no owner yet: another member that
// reaches it first and names itself owner is refused; the owner comes with the list of the
// member that let it in.
TEST_F(GroupProtocolTest, ANewcomerLearnsTheOwnerFromItsInviterNotFromWhoeverComesFirst)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    Node& east = net.add("east");
    Node& west = net.add("west");
    const Poco::UUID id = net.createGroup(north, "Open", Data::Group::GROUP_PUBLIC)->getGroupID();
    for (Node* member : {&south, &east}) net.join(*member, north, id);
    // South has to have the owner's list before it lets west in, since it is south that later
    // passes the owner on.
    connect(north, south);
    net.join(west, south, id);  // south, a member, lets west in
    ASSERT_EQ(Members({entry(south, "M"), entry(west, "M")}), net.members(west, id));

    DataSync::DataSyncStore list;
    ASSERT_TRUE(
        west.db().groupDataStoreGet(id, Util::createUUIDFromString(west.id.toString()), list));
    const std::string eastPeer = storePeer(east);
    const Poco::Int64 version = Poco::Timestamp().utcTime();
    const DataSync::DataSyncRecord header(Util::createUUIDFromString(east.id.toString()), version,
                                          eastPeer, version, eastPeer, 0);
    // Everything else about this claim is in order: the requested state is west's current one, the
    // record id matches east's identity and the versions agree. The refusal can then only come
    // from who is speaking, as west's list holds south and west but not east.
    Data::MessagePtr claim = applyGroupList(
        east, west, id, eastPeer + "," + std::to_string(version) + ";",
        list.getSyncStatusSet().toString(), {Data::GroupDataRecord(header, east.id, "O")});
    net.handle(west, claim);
    EXPECT_TRUE(hasLine(log.lines(), "APPLYGROUPLIST: Skipping member record \"" +
                                         east.id.toString() + "\" of group " + id.toString() +
                                         ": an owner named by a peer that is not a member here"));
    EXPECT_EQ(Members({entry(south, "M"), entry(west, "M")}), net.members(west, id));

    // South is in west's list, so the owner it names is accepted, and the same round brings east
    // in as the plain member it is.
    connect(south, west);
    EXPECT_EQ(Members({entry(north, "O"), entry(south, "M"), entry(east, "M"), entry(west, "M")}),
              net.members(west, id));
}

TEST_F(GroupProtocolTest, GroupInfoIsCleanedOnReceipt)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    const Poco::UUID id = privateGroup(north, {&south});
    const std::string name = "<script>alert('x')</script>Team";
    const std::string description = "<b>bold</b> (\"quoted\")";
    Data::MessagePtr info =
        fromPeer(north, south, "GROUPINFO", Data::AuthKey::AUTH_ROLE_GROUP_ADMIN, id.toString());
    (*info)["BootGroupInfo"]["GroupID"] = id.toString();
    (*info)["BootGroupInfo"]["GroupName"] = name;
    (*info)["BootGroupInfo"]["GroupDescription"] = description;
    net.handle(south, info);
    Data::GroupPtr stored = south.db().groupGet(id.toString());
    // The expected text comes from the same sanitizer the receiver should use, which by itself
    // would also hold if that function did nothing. The two searches below make sure the markup
    // and the quotes are really gone.
    EXPECT_EQ(Util::sanitizeString(name, true), stored->getGroupName());
    EXPECT_EQ(Util::sanitizeString(description, true), stored->getDescription());
    EXPECT_EQ(std::string::npos, stored->getGroupName().find('<'));
    EXPECT_EQ(std::string::npos, stored->getDescription().find('"'));
}

// Saves and deletes that fail in the database change nothing and send nothing.
TEST_F(GroupProtocolTest, AFailingWriteLeavesEverythingAsItWas)
{
    Node& north = net.add("north");
    Node& south = net.add("south");
    const Poco::UUID id = privateGroup(north, {&south});
    const Members members = net.members(north, id);
    TwoNodeHarness::takeSent(north);

    // In SQLite, RAISE(ABORT) in a BEFORE trigger makes the update fail and undoes what the
    // statement did. That gives a real write error in north's database without any change to the
    // code under test.
    TwoNodeHarness::connectionOf(north).ExecuteUpdate(
        "CREATE TRIGGER keep BEFORE UPDATE ON PEERGROUP BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    net.as(north, [&] { EXPECT_FALSE(north.groups().removeGroupMember(id, south.id, true)); });
    EXPECT_TRUE(TwoNodeHarness::takeSent(north).empty());
    EXPECT_TRUE(net.wire().empty());
    EXPECT_EQ(members, net.members(north, id));
    EXPECT_EQ("M", status(north, south, id));

    // A member removing the group: an invitation that cannot be deleted keeps all of it.
    Data::GroupPtr copy = south.db().groupGet(id.toString());
    // An accepted invitation for this very group, from north to south. Removing the group has to
    // delete it too, and that gives the second trigger something to block.
    Data::InvitationPtr invitation(new Data::Invitation(
        "2026-12-14 10:00:00", copy, north.id, south.id, "", "secret", "", "join", "ACCEPTED", ""));
    net.as(south,
           [&] { ASSERT_TRUE(south.service->getInvitationManager()->invitationAdd(invitation)); });
    TwoNodeHarness::connectionOf(south).ExecuteUpdate(
        "CREATE TRIGGER keep BEFORE DELETE ON INVITATION BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    const Members southMembers = net.members(south, id);
    // North is on line: it would drop south from its list if told while south keeps it.
    net.as(south, [&] {
        south.service->getPeerManager()->processPeerLookupOnline(north.id, true, false);
    });
    TwoNodeHarness::takeEvents(south);
    TwoNodeHarness::takeSent(south);
    net.as(south, [&] { EXPECT_FALSE(south.groups().groupRemove(id)); });
    EXPECT_TRUE(south.db().groupGet(id.toString()));
    // The group row, the members and the invitation go together or not at all. A removal that
    // stopped halfway would leave south with a group it cannot use, or north told of a departure
    // that did not happen.
    EXPECT_EQ(southMembers, net.members(south, id));
    EXPECT_TRUE(TwoNodeHarness::takeEvents(south).empty());
    EXPECT_FALSE(contains(TwoNodeHarness::takeSent(south), "UNKNOWNGROUP north"));

    // Without the trigger the same removal goes through whole.
    TwoNodeHarness::connectionOf(south).ExecuteUpdate("DROP TRIGGER keep;");
    net.as(south, [&] { EXPECT_TRUE(south.groups().groupRemove(id)); });
    EXPECT_TRUE(contains(TwoNodeHarness::takeSent(south), "UNKNOWNGROUP north"));
    EXPECT_FALSE(south.db().groupGet(id.toString()));
    EXPECT_TRUE(net.members(south, id).empty());
    EXPECT_FALSE(south.service->getConfigDB()->invitationGet(invitation->getID().toString()));
    EXPECT_EQ(Texts({"GROUP REMOVED " + id.toString()}), TwoNodeHarness::takeEvents(south));
}

class HandOverTest : public GroupProtocolTest {
protected:
    // The base class is built first, so net exists when the two references are bound to its nodes.
    HandOverTest() : north(net.add("north")), south(net.add("south"))
    {
        id = privateGroup(north, {&south});
        for (Node* node : {&north, &south}) TwoNodeHarness::takeSent(*node);
        // Read before any hand-over while north still holds the root seed and password, so the
        // tests can check that south receives exactly these.
        original = north.db().groupGet(id.toString());
        // The command table ignores the hand-over messages, so the harness is told to give them to
        // their handlers directly. Without this the exchange would stop at its first message, as
        // TheCommandTableIgnoresTheHandOverMessages shows.
        net.handOverDirect = true;
    }
    /// Starts a hand-over to south for a web request; its token.
    System::SyncProxyTokenPtr assign(bool expected = true)
    {
        Data::MessagePtr request = Util::MessageUtil::createNewMessage("GroupHandOver", "assign");
        // The token is obtained before the hand-over starts, because the later answer goes to the
        // request by way of this token's queue. With expected set to false the call is one that
        // must be refused.
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
        net.as(north, [&] {
            EXPECT_EQ(expected, north.groups().assignGroupOwner(id, south.id, request));
        });
        return token;
    }
    /// The result of the request's one answer; "" when none is waiting.
    static std::string answer(const System::SyncProxyTokenPtr& token)
    {
        if (token->queue.empty()) return std::string();
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        // Any other number of replies is returned as text, such as "replies: 2". That equals
        // neither "1" nor "0", so the calling check fails and shows the count.
        if (replies.size() != 1) return "replies: " + std::to_string(replies.size());
        const std::string body(reinterpret_cast<const char*>(replies[0]->getRawData()),
                               replies[0]->getRawDataLen());
        return xmlText(body, "/commands/command/result");
    }

    Node& north;
    Node& south;
    Poco::UUID id;
    Data::GroupPtr original;
};

TEST_F(HandOverTest, TheMemberBecomesOwnerAndTheRequestIsAnswered)
{
    System::SyncProxyTokenPtr token = assign();
    // The timer is set as soon as the hand-over begins, before south has heard of it, so the
    // request gets an answer even if every message is lost.
    ASSERT_EQ(1u, north.timers.size());
    EXPECT_EQ("GROUPOWNERASSIGNTIMER", (*north.timers[0])["TimerService"]["Tag"].getString());
    EXPECT_EQ(30000u, (*north.timers[0])["TimerService"]["Interval"].getUInt64());
    net.run();
    EXPECT_EQ("1", answer(token));
    Data::GroupPtr old = north.db().groupGet(id.toString());
    Data::GroupPtr now = south.db().groupGet(id.toString());
    // Ownership moves instead of being copied: once south has the root secrets, north's are blank,
    // and the two statuses are swapped in both lists.
    EXPECT_TRUE(old->getRootSeed().empty());
    EXPECT_TRUE(old->getRootPassword().empty());
    EXPECT_EQ(original->getRootSeed(), now->getRootSeed());
    EXPECT_EQ(original->getRootPassword(), now->getRootPassword());
    const Members swapped = {entry(north, "M"), entry(south, "O")};
    EXPECT_EQ(swapped, net.members(north, id));
    EXPECT_EQ(swapped, net.members(south, id));
    EXPECT_TRUE(net.refused().empty());
    // A later tick finds nothing to answer.
    net.tick(north, "GROUPOWNERASSIGNTIMER");
    EXPECT_EQ("", answer(token));
}

TEST_F(HandOverTest, WrongRootSecretsLeaveItToTheTimer)
{
    System::SyncProxyTokenPtr token = assign();
    // Exactly one message is delivered, which leaves south's answer on the wire. The root seed is
    // changed in this gap, so the answer no longer matches what north holds when it arrives.
    ASSERT_TRUE(net.step());  // south answers
    Data::GroupPtr changed = north.db().groupGet(id.toString());
    changed->setRootSeed("another seed");
    ASSERT_TRUE(north.db().groupUpdate(changed));
    net.run();
    EXPECT_TRUE(hasLine(log.lines(), "Invalid Group Authentication for BeginAssignGroupOwnerOK"));
    // The rejected answer does not end the request by itself; it stays open until the timer
    // reports "0". North remains owner meanwhile, and south has received no root password.
    EXPECT_EQ("", answer(token));
    net.tick(north, "GROUPOWNERASSIGNTIMER");
    EXPECT_EQ("0", answer(token));
    EXPECT_EQ("O", status(north, north, id));
    EXPECT_EQ("M", status(north, south, id));
    EXPECT_EQ("", south.db().groupGet(id.toString())->getRootPassword());
}

TEST_F(HandOverTest, TheTimerAnswersALostExchangeAndALogInForgetsIt)
{
    System::SyncProxyTokenPtr lost = assign();
    // Refused because the first hand-over is still waiting. Once the timer has answered that one,
    // the next call to assign() is accepted again.
    assign(false);  // one at a time
    net.dropAll();
    net.tick(north, "GROUPOWNERASSIGNTIMER");
    EXPECT_EQ("0", answer(lost));

    System::SyncProxyTokenPtr forgotten = assign();
    // A log-in drops the waiting hand-over without answering it. South's reply then finds nothing
    // to belong to, the later tick has nothing to report, and ownership stays where it was.
    net.as(north, [&] { north.groups().processLogin(); });
    net.run();
    EXPECT_TRUE(hasLine(log.lines(),
                        "onBeginAssignGroupOwnerOKMessage: No pending Assign Queued "
                        "Orvane::Data::GroupManager::onBeginAssignGroupOwnerOKMessage"));
    net.tick(north, "GROUPOWNERASSIGNTIMER");
    EXPECT_EQ("", answer(forgotten));
    EXPECT_EQ("O", status(north, north, id));
    assign();  // idle again
}

TEST_F(HandOverTest, TheCommandTableIgnoresTheHandOverMessages)
{
    net.handOverDirect = false;
    assign();
    net.run();
    // South sends no reply at all because the message does not reach its handler, so neither
    // node's list changes.
    EXPECT_TRUE(TwoNodeHarness::takeSent(south).empty());
    EXPECT_EQ("O", status(north, north, id));
    EXPECT_EQ("M", status(south, south, id));
}

TEST_F(GroupProtocolTest, GoingOnLineGreetsOwnersAlwaysAndMembersUpToTwentyOne)
{
    Node& north = net.add("north");
    const Data::GroupPtr big = net.createGroup(north, "Big", Data::Group::GROUP_PUBLIC);
    net.as(north, [&] {
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(
                north.groups().addPeerToGroup(identityOf("member" + std::to_string(i)), big, "M"));
    });
    // Sends one round of greetings and returns who was addressed. Earlier messages are taken away
    // first, so each call counts its own round. The names are collected in a set, so a peer
    // greeted twice counts once.
    auto greeted = [&] {
        TwoNodeHarness::takeSent(north);
        net.as(north, [&] { north.groups().processNetworkOnline(); });
        std::set<std::string> peers;
        for (const std::string& sent : TwoNodeHarness::takeSent(north)) {
            EXPECT_EQ(0u, sent.find("PEERHELLO ")) << sent;
            // "PEERHELLO " is ten characters long, so "PEERHELLO member3" leaves "member3".
            peers.insert(sent.substr(10));
        }
        // The greeted peers are not nodes of this harness, so their messages are thrown away and
        // not delivered.
        net.dropAll();
        return peers;
    };
    // There are thirty members to choose from, so the limit is what holds the number at 21.
    EXPECT_EQ(21u, greeted().size());

    // Owners of other groups are greeted beyond the limit.
    for (int i = 0; i < 5; ++i) {
        const Data::GroupPtr other =
            net.createGroup(north, "Other" + std::to_string(i), Data::Group::GROUP_PUBLIC);
        net.as(north, [&] {
            ASSERT_TRUE(
                north.groups().addPeerToGroup(identityOf("owner" + std::to_string(i)), other, "O"));
        });
    }
    const std::set<std::string> peers = greeted();
    // 21 as before plus the five owners: they are added to the limited greetings and do not take
    // places from the members. The loop below checks each owner by name, since the total alone
    // could also come from other peers.
    EXPECT_EQ(26u, peers.size());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(1u, peers.count("owner" + std::to_string(i)));
}

}  // namespace
