// Groups added, joined by a member and removed, with the process killed at every row change
// of the database in turn: whatever the kill leaves, every stored group counts the profile
// as a member, its member list loads, and the groups can still be changed.

#include "ProfileTestSupport.h"
#include "orvane/profile/Group.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Hook.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const std::string kChurnKey = keyOf("alice password");

/// The profile database's connection itself.
wxSQLite3Database& churnConnection(Misc::ConfigDb& db)
{
    struct Peek : Misc::ConfigDb {
        static std::shared_ptr<wxSQLite3Database> Misc::SqliteDB::*member() { return &Peek::_db; }
    };
    return *(db.*Peek::member());
}

/// Kills the process at the `at`-th row change (from 1) of the connection.
class KillAtRowChange : public wxSQLite3Hook {
public:
    explicit KillAtRowChange(int at) : _left(at) {}
    void UpdateCallback(wxUpdateType, const std::string&, const std::string&, long long) override
    {
        if (--_left == 0) ::raise(SIGKILL);
    }

private:
    int _left;
};

Data::GroupPtr addChurnGroup(Data::GroupManager& groups, const std::string& name,
                             Data::Group::GroupType type)
{
    Data::GroupPtr group(new Data::Group(name, "", Data::RawDataPtr(), type));
    if (!groups.groupAdd(group, Data::GroupManager::kOwnerStatus)) ::_exit(4);
    return group;
}

/// In the child: logs in and changes the groups of the data root `root`, to be killed at the
/// `at`-th row change; exits 0 when every change was made first.
[[noreturn]] void churn(const std::string& root, int at)
{
    try {
        DataRoot::makeAppRoot(root);
        TestOwner owner;
        std::string message;
        if (!owner.profiles.loginProfile("alice", kChurnKey, root, false, message)) ::_exit(3);
        KillAtRowChange hook(at);
        churnConnection(*owner.profiles.getConfigDB()).SetUpdateHook(&hook);
        Data::GroupManager& groups = owner.groups;
        const Data::GroupPtr open = addChurnGroup(groups, "Open", Data::Group::GROUP_PUBLIC);
        const Data::GroupPtr team = addChurnGroup(groups, "Team", Data::Group::GROUP_PRIVATE);
        if (!groups.addPeerToGroup(Data::PeerID(std::string("bob@127.0.0.1")), open, "M"))
            ::_exit(5);
        if (!groups.groupRemove(team->getGroupID())) ::_exit(6);
        addChurnGroup(groups, "Later", Data::Group::GROUP_PUBLIC);
        ::_exit(0);
    } catch (...) {
        ::_exit(2);
    }
}

// The environment of the child: the data root and the row change to be killed at.
const char* const kChurnRoot = "ORVANE_GROUP_CHURN_ROOT";
const char* const kChurnAt = "ORVANE_GROUP_CHURN_AT";

/// The child is this test program run anew with the two variables set: it churns as it sets
/// up, before any test runs. (A fork of the test process would hold copies of the locks that
/// its other threads held at that moment, the dispatcher's among them, which the log-in posts
/// to: it could wait for one for ever.)
class ChurnAtSetUp : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* root = std::getenv(kChurnRoot);
        const char* at = std::getenv(kChurnAt);
        if (root && at) churn(root, std::atoi(at));
    }
};
::testing::Environment* const churnAtSetUp = ::testing::AddGlobalTestEnvironment(new ChurnAtSetUp);

}  // namespace

TEST(GroupKillPoint, EveryGroupLeftByAKillCountsTheProfileAndLoads)
{
    // Never in the child, which ends at its set-up.
    ASSERT_EQ(nullptr, std::getenv(kChurnRoot));
    int at = 1;
    for (;; ++at) {
        SCOPED_TRACE("killed at row change " + std::to_string(at));
        DataRoot root;
        layOutProfile(root, {"alice", kChurnKey, "Alice", "hint", "alice@x.org"});
        // The child runs this one test whichever part of the suite its parent runs: it
        // takes none of the parent's sharding.
        const ToolResult child = runTool(
            "env", {"-u", "GTEST_SHARD_INDEX", "-u", "GTEST_TOTAL_SHARDS", "-u",
                    "GTEST_SHARD_STATUS_FILE", std::string(kChurnRoot) + "=" + root.path(),
                    std::string(kChurnAt) + "=" + std::to_string(at), testProgram(),
                    "--gtest_filter=GroupKillPoint.EveryGroupLeftByAKillCountsTheProfileAndLoads"});
        // ChildProcess::wait's code for the end by a signal.
        const bool killed = child.exitCode == 256 + SIGKILL;
        ASSERT_TRUE(killed || child.exitCode == 0) << "exit code " << child.exitCode << "\n"
                                                   << child.out << child.err;

        TestOwner owner;
        std::string message;
        ASSERT_TRUE(owner.profiles.loginProfile("alice", kChurnKey, root.path(), false, message))
            << message;
        const Data::PeerID self = owner.profiles.getPeerID();
        std::vector<Data::GroupPtr> stored;
        owner.groups.groupCollectionGet(stored);
        for (const Data::GroupPtr& group : stored) {
            EXPECT_EQ(Data::GroupManager::kOwnerStatus,
                      owner.groups.getPeerGroupMemberStatus(self, group->getGroupID()))
                << group->getGroupName();
            DataSync::DataSyncStore list;
            EXPECT_TRUE(owner.profiles.getConfigDB()->groupDataStoreGet(
                group->getGroupID(), Util::createUUIDFromString(self.toString()), list))
                << group->getGroupName();
        }
        // The store takes changes again.
        Data::GroupPtr more(
            new Data::Group("More", "", Data::RawDataPtr(), Data::Group::GROUP_PUBLIC));
        EXPECT_TRUE(owner.groups.groupAdd(more, Data::GroupManager::kOwnerStatus));
        owner.profiles.logoutProfile();
        if (!killed) break;
    }
    EXPECT_GT(at, 1) << "no row change was a kill point";
}
