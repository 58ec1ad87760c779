// Groups added, joined by a member and removed, with the process killed at every row change
// of the database in turn: whatever the kill leaves, every stored group counts the profile
// as a member, its member list loads, and the groups can still be changed.

#include "ProfileTestSupport.h"
#include "orvane/profile/Group.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Hook.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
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

/// In the child: logs in and changes the groups, to be killed at the `at`-th row change;
/// exits 0 when every change was made first.
[[noreturn]] void churn(const DataRoot& root, int at)
{
    try {
        TestOwner owner;
        std::string message;
        if (!owner.profiles.loginProfile("alice", kChurnKey, root.path(), false, message))
            ::_exit(3);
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

}  // namespace

TEST(GroupKillPoint, EveryGroupLeftByAKillCountsTheProfileAndLoads)
{
    int at = 1;
    for (;; ++at) {
        SCOPED_TRACE("killed at row change " + std::to_string(at));
        DataRoot root;
        layOutProfile(root, {"alice", kChurnKey, "Alice", "hint", "alice@x.org"});
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) churn(root, at);
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "wait status " << status;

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
