// Delta application: refusals, each test of one record's judgement, the strategies, the
// counters, and the records from a peer that are left out.

#include "DataSyncTestSupport.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/DataSyncStrategy.h"
#include "support/CapturedLog.h"

#include <Poco/Exception.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Orvane;
using DataSync::DataSyncManager;
using DataSync::DataSyncRecord;
using DataSync::DataSyncRecordPtr;
using DataSync::DataSyncStats;
using DataSync::DataSyncStatusSet;
using DataSync::DataSyncStore;
using DataSync::DataSyncStrategy;
using Test::CapturedLog;
using Test::indexHolds;

namespace {

// A member record that remembers what it was last told about conflicts (-1: nothing).
class ProbeRecord : public Data::GroupDataRecord {
public:
    // The ID comes from the name alone, so two probes of the same name meet as one record.
    // Versions and peers are set by hand instead of being taken from a clock.
    ProbeRecord(const std::string& name, Poco::Int64 updateVersion, const std::string& updatePeer,
                Poco::Int64 createdVersion, const std::string& createdPeer, int deleted)
        : Data::GroupDataRecord(DataSyncRecord(Test::memberRecord(name)->getID(), updateVersion,
                                               updatePeer, createdVersion, createdPeer, deleted),
                                Data::PeerID(name + "@h"), "M")
    {
    }
    // Only the last call is kept, so a test sees the final word on the record: 1 for in conflict,
    // 0 for not.
    void isConflict(bool inConflict) override { conflict = inConflict ? 1 : 0; }
    int conflict = -1;
};
typedef boost::shared_ptr<ProbeRecord> ProbePtr;

ProbePtr probe(const std::string& name, Poco::Int64 updateVersion, const std::string& updatePeer,
               Poco::Int64 createdVersion, const std::string& createdPeer, int deleted = 0)
{
    return ProbePtr(
        new ProbeRecord(name, updateVersion, updatePeer, createdVersion, createdPeer, deleted));
}

// The whole text has to match; a line that merely contains it does not count.
bool hasLine(const CapturedLog& log, const std::string& text)
{
    for (const auto& line : log.lines())
        if (line.text == text) return true;
    return false;
}

// All six counters go into one string, so a single comparison catches a change in any of them:
// total, added, updated, deleted, in conflict and conflicts resolved.
std::string counters(const DataSyncStats& s)
{
    return "T" + std::to_string(s.getTotalRecords()) + " A" + std::to_string(s.getRecordsAdded()) +
           " U" + std::to_string(s.getRecordsUpdated()) + " D" +
           std::to_string(s.getRecordsDeleted()) + " IC" +
           std::to_string(s.getRecordsInConflict()) + " ICR" +
           std::to_string(s.getRecordsInConflictResolved());
}

// The local store of peer "B" holding one record of its own at version 100.
struct Fixture {
    // The status set "B,100;" agrees with the version of the local record. Both members are built
    // before the body runs, so the record can be inserted there.
    explicit Fixture(const std::string& peer = "B") : store("group", "B,100;", peer)
    {
        // Inserting marks nothing dirty, so the store is ready for a delta at once.
        store.insert(local);
    }
    // The store's own current set is passed as the requested one, so the mismatch check passes. It
    // goes in as a copy and stays as it was while the manager changes the store's set.
    bool apply(const DataSyncStatusSet& remote, DataSyncStrategy& strategy,
               const std::vector<DataSyncRecordPtr>& delta)
    {
        return manager.applyDeltaRecordSet(store, DataSyncStatusSet(store.getSyncStatusSet()),
                                           remote, "A", strategy, delta, stats);
    }
    ProbePtr local = probe("x", 100, "B", 100, "B");
    DataSyncStore store;
    DataSyncManager manager;
    DataSyncStats stats;
};

TEST(DataSyncManagerTest, RefusesADirtyStoreOrAStatusSetThatMoved)
{
    DataSync::DeferSyncStrategy defer;
    {
        // Both reasons for refusal are present, a dirty record and a foreign status set. The line
        // looked for is the one about dirty records.
        Fixture f;
        f.store.markRecordAsDirty(f.local);
        CapturedLog log("DataSync");
        EXPECT_FALSE(f.manager.applyDeltaRecordSet(f.store, DataSyncStatusSet("other,1;"),
                                                   DataSyncStatusSet(), "A", defer, {}, f.stats));
        EXPECT_TRUE(hasLine(log, "[DataSync] Store has 1 or more dirty records before Sync!"));
        EXPECT_EQ("B,100;", f.store.getSyncStatusSet().toString());
    }
    {
        Fixture f;
        CapturedLog log("DataSync");
        // The delta was asked for at B,99 while the store stands at B,100. It is refused whole:
        // "y" is not added and A,5 is not merged.
        EXPECT_FALSE(f.manager.applyDeltaRecordSet(f.store, DataSyncStatusSet("B,99;"),
                                                   DataSyncStatusSet("A,5;"), "A", defer,
                                                   {probe("y", 5, "A", 5, "A")}, f.stats));
        EXPECT_TRUE(hasLine(log, "[DataSync] Requested Status Set Mismatch!"));
        EXPECT_EQ(1, f.store.totalCount());
        EXPECT_EQ("B,100;", f.store.getSyncStatusSet().toString());
    }
}

TEST(DataSyncManagerTest, AnEmptyDeltaMergesTheRemoteSet)
{
    Fixture f;
    DataSync::DeferSyncStrategy defer;
    // A is new and comes in at 7. B stays at 100, because merging keeps the higher of 100 and 50.
    EXPECT_TRUE(f.apply(DataSyncStatusSet("A,7;B,50;"), defer, {}));
    EXPECT_EQ("A,7;B,100;", f.store.getSyncStatusSet().toString());
    EXPECT_EQ(1, f.store.totalCount());
    EXPECT_TRUE(f.store.getDirtyRecords().empty());
}

// What a peer says it has seen of this store's own peer, or versions outside the range, never
// enter the status set: the own entry stays what this peer handed out, and the next local
// change still writes a text that loads.
TEST(DataSyncManagerTest, APeerNeverRaisesTheOwnEntryNorBringsNumbersOutOfRange)
{
    const std::string bound = std::to_string(DataSyncStatusSet::kMaxVersion);
    // Poco counts this time in units of 100 nanoseconds, so the offset is 1000 seconds, far more
    // than the test takes to run.
    const Poco::Int64 later = Poco::Timestamp().utcTime() + 10000000000LL;
    struct Case {
        const char* what;
        std::string remote;
        std::vector<DataSyncRecordPtr> delta;
        std::string expected;
    };
    // The first three cases have an empty delta and test the remote set alone: B never rises above
    // 100, and A,-5 and C,0 are dropped while D,3 is merged. The last two bring records under the
    // store's own name. With "z" beside it A still reaches 9; with the bad record alone, not even
    // A,9 is merged.
    const Case cases[] = {
        {"own entry at the bound", "A,7;B," + bound + ";", {}, "A,7;B,100;"},
        {"own entry just above", "B,101;", {}, "B,100;"},
        {"negative and zero", "A,-5;C,0;D,3;", {}, "B,100;D,3;"},
        {"own change ahead of the clock",
         "A,9;",
         {probe("y", later, "B", later, "B"), probe("z", 9, "A", 9, "A")},
         "A,9;B,100;"},
        {"own change at the bound",
         "A,9;",
         {probe("y", DataSyncStatusSet::kMaxVersion, "B", 5, "A")},
         "B,100;"},
    };
    for (const Case& c : cases) {
        Fixture f;
        DataSync::LatestWinsSyncStrategy latest;
        CapturedLog log("DataSync");
        EXPECT_TRUE(f.apply(DataSyncStatusSet(c.remote), latest, c.delta)) << c.what;
        EXPECT_EQ(c.expected, f.store.getSyncStatusSet().toString()) << c.what;
        // Each case has to leave at least one line in the log, so the refusal does not pass
        // silently.
        EXPECT_FALSE(log.lines().empty()) << c.what;
        // The zero versions and empty peers are placeholders; adding the record as a local change
        // gives it the next version of B.
        auto mine = probe("new", 0, "", 0, "");
        ASSERT_TRUE(f.store.addNewRecord(mine)) << c.what;
        // Had B been raised to the bound, the next local version would lie beyond what a status
        // text may hold, and loading that text would throw.
        EXPECT_NO_THROW(DataSyncStatusSet(f.store.getSyncStatusSet().toString())) << c.what;
        // The next version is always above the recorded one. Had B risen to the future value, this
        // record would have received a version above it.
        EXPECT_LT(mine->getUpdateVersion(), later) << c.what;
    }
}

// One remote record judged against the local one: which copy the store keeps afterwards, the
// counters, the lists and the status set.
TEST(DataSyncManagerTest, EachTestOfOneRecord)
{
    // The store peer varies because two deleted copies are settled by comparing peer names. The
    // kept copy is named by side and checked by pointer below.
    struct Case {
        const char* what;
        const char* storePeer;
        int localDeleted;
        const char* remoteSet;
        Poco::Int64 remoteVersion;
        int remoteDeleted;
        const char* kept;  // "local", "remote"
        const char* counts;
        size_t removed;
        const char* statusAfter;
    };
    // The remote set decides whether there is a conflict at all. The local change is B at 100:
    // with B,100 in the remote set the peer had seen it, and its copy is a plain update. Without a
    // B entry both sides changed the record. For two deleted copies the remote one is kept either
    // way, but "B" sorts after "A" and counts as a deletion, while "0" sorts before it and counts
    // as an update. Between a live and a deleted copy the live one wins.
    for (const Case& c : {
             Case{"remote had seen the local change", "B", 0, "A,200;B,100;", 200, 0, "remote",
                  "T1 A0 U1 D0 IC0 ICR0", 0, "A,200;B,100;"},
             Case{"both deleted, local peer greater", "B", 1, "A,200;", 200, 1, "remote",
                  "T1 A0 U0 D1 IC1 ICR1", 1, "A,200;B,100;"},
             Case{"both deleted, local peer not greater", "0", 1, "A,200;", 200, 1, "remote",
                  "T1 A0 U1 D0 IC1 ICR1", 0, "A,200;B,100;"},
             Case{"local deleted, remote live", "B", 1, "A,200;", 200, 0, "remote",
                  "T1 A0 U1 D0 IC1 ICR1", 0, "A,200;B,100;"},
             Case{"local live, remote deleted", "B", 0, "A,200;", 200, 1, "local",
                  "T1 A0 U0 D0 IC1 ICR1", 0, "A,200;B,100;"},
         }) {
        Fixture f(c.storePeer);
        if (c.localDeleted) f.local = probe("x", 100, "B", 100, "B", 1);
        // The fixture has already inserted a live "x", and inserting a known ID keeps the first
        // record. The store is therefore built anew before the chosen local copy goes in.
        f.store = DataSyncStore("group", "B,100;", c.storePeer);
        f.store.insert(f.local);
        auto remote = probe("x", c.remoteVersion, "A", 100, "B", c.remoteDeleted);
        DataSync::DeferSyncStrategy defer;  // never consulted on these roads
        EXPECT_TRUE(f.apply(DataSyncStatusSet(c.remoteSet), defer, {remote})) << c.what;
        const DataSyncRecordPtr kept = f.store.getRecord(remote->getID());
        // The pointers are compared, not the contents, so this tells which of the two copies the
        // store really holds.
        EXPECT_EQ(std::string(c.kept) == "local" ? DataSyncRecordPtr(f.local)
                                                 : DataSyncRecordPtr(remote),
                  kept)
            << c.what;
        EXPECT_EQ(c.counts, counters(f.stats)) << c.what;
        EXPECT_EQ(c.removed, f.manager.getRemovedRecords().size()) << c.what;
        EXPECT_TRUE(f.manager.getAddedRecords().empty()) << c.what;
        // A,200 is recorded even when the local copy stays. Otherwise the store would still count
        // as lacking that change, and the same deletion would come with the next delta.
        EXPECT_EQ(c.statusAfter, f.store.getSyncStatusSet().toString()) << c.what;
        EXPECT_EQ(0, remote->conflict) << c.what;  // told it is not in conflict
        EXPECT_FALSE(kept->isDeleted() && std::string(c.kept) == "local") << c.what;
        EXPECT_TRUE(indexHolds(f.store)) << c.what;
        // The remote copy is dirty when it was taken in, nothing is when the local one stays.
        EXPECT_EQ(std::string(c.kept) == "remote" ? 1u : 0u, f.store.getDirtyRecords().size())
            << c.what;
    }
}

TEST(DataSyncManagerTest, UnknownRecordsAreAdded)
{
    Fixture f;
    auto fresh = probe("y", 70, "A", 60, "A");
    DataSync::DeferSyncStrategy defer;
    // The store has no "y", so there is nothing to conflict with. The defer strategy would leave a
    // conflict unresolved, so success also shows that it was not asked.
    EXPECT_TRUE(f.apply(DataSyncStatusSet("A,70;"), defer, {fresh}));
    EXPECT_EQ("T1 A1 U0 D0 IC0 ICR0", counters(f.stats));
    ASSERT_EQ(1u, f.manager.getAddedRecords().size());
    EXPECT_EQ(DataSyncRecordPtr(fresh), f.manager.getAddedRecords()[0]);
    EXPECT_EQ("A,70;B,100;", f.store.getSyncStatusSet().toString());
    // An added record is dirty until it is saved, and the next delta is refused until then.
    EXPECT_EQ(1u, f.store.getDirtyRecords().count(fresh->getID()));
}

// Both copies live and changed on each side: the strategy's verdict.
TEST(DataSyncManagerTest, StrategiesSettleLiveConflicts)
{
    // The strategy is made only once the record's ID is known, because the custom strategy looks
    // its verdict up by ID.
    typedef std::function<std::shared_ptr<DataSyncStrategy>(const Poco::UUID&)> Make;
    auto make = [](auto strategy) -> Make {
        return [strategy](const Poco::UUID&) {
            return std::make_shared<decltype(strategy)>(strategy);
        };
    };
    // An entry of 1 maps the ID to true, which picks the local copy; 0 maps it to false, which
    // picks the remote one; -1 leaves the map empty, so there is no verdict.
    auto custom = [](int entry) -> Make {
        return [entry](const Poco::UUID& id) {
            std::map<Poco::UUID, bool> map;
            if (entry >= 0) map[id] = entry == 1;
            return std::make_shared<DataSync::CustomSyncStrategy>(map);
        };
    };
    struct Case {
        const char* what;
        Make strategy;
        Poco::Int64 localVersion;
        const char* localUpdatePeer;
        Poco::Int64 remoteVersion;
        const char* remoteUpdatePeer;
        const char* winner;  // "local", "remote", "none"
    };
    // Latest-wins compares the update versions, and the remote copy wins a tie at 200. Both copies
    // were created by B, so creator-wins picks the side that B updated last. With C on the local
    // side and A on the remote side neither qualifies, and the conflict stays open.
    for (const Case& c : {
             Case{"local wins", make(DataSync::LocalWinsSyncStrategy()), 100, "B", 200, "A",
                  "local"},
             Case{"remote wins", make(DataSync::RemoteWinsSyncStrategy()), 300, "B", 200, "A",
                  "remote"},
             Case{"latest: remote newer", make(DataSync::LatestWinsSyncStrategy()), 100, "B", 200,
                  "A", "remote"},
             Case{"latest: local newer", make(DataSync::LatestWinsSyncStrategy()), 300, "B", 200,
                  "A", "local"},
             Case{"latest: equal versions", make(DataSync::LatestWinsSyncStrategy()), 200, "B", 200,
                  "A", "remote"},
             Case{"creator: local by creator", make(DataSync::CreatorWinsSyncStrategy()), 100, "B",
                  200, "A", "local"},
             Case{"creator: remote by creator", make(DataSync::CreatorWinsSyncStrategy()), 100, "C",
                  200, "B", "remote"},
             Case{"creator: neither", make(DataSync::CreatorWinsSyncStrategy()), 100, "C", 200, "A",
                  "none"},
             Case{"defer", make(DataSync::DeferSyncStrategy()), 100, "B", 200, "A", "none"},
             Case{"custom true", custom(1), 100, "B", 200, "A", "local"},
             Case{"custom false", custom(0), 100, "B", 200, "A", "remote"},
             Case{"custom without the id", custom(-1), 100, "B", 200, "A", "none"},
         }) {
        Fixture f;
        f.local = probe("x", c.localVersion, c.localUpdatePeer, 100, "B");
        // As above, a fresh store is needed to replace the fixture's record. C is listed too,
        // because some cases have the local copy updated by C.
        f.store = DataSyncStore("group", "B,100;C,100;", "B");
        f.store.insert(f.local);
        auto remote = probe("x", c.remoteVersion, c.remoteUpdatePeer, 100, "B");
        auto strategy = c.strategy(remote->getID());
        CapturedLog log("DataSync");
        // The remote set names only the peer that made the remote change. The local change was
        // made by a different peer in each case, so it counts as unseen and the strategy has to
        // decide.
        const bool applied = f.apply(DataSyncStatusSet(std::string(c.remoteUpdatePeer) + "," +
                                                       std::to_string(c.remoteVersion) + ";"),
                                     *strategy, {remote});
        const std::string winner = c.winner;
        // The apply fails only when the strategy gives no verdict.
        EXPECT_EQ(winner != "none", applied) << c.what;
        EXPECT_TRUE(hasLine(log, "[DataSync] Using Group Specific Strategy for " +
                                     remote->getID().toString()))
            << c.what;
        EXPECT_EQ(1, f.stats.getRecordsInConflict()) << c.what;
        EXPECT_TRUE(indexHolds(f.store)) << c.what;
        if (winner == "none") {
            EXPECT_EQ("T1 A0 U0 D0 IC1 ICR0", counters(f.stats)) << c.what;
            EXPECT_EQ(1, f.local->conflict) << c.what;
            // The local copy stays in the store but is marked dirty, so the open conflict holds up
            // further deltas.
            EXPECT_EQ(1u, f.store.getDirtyRecords().count(f.local->getID())) << c.what;
            EXPECT_TRUE(hasLine(log, "[DataSync] Unable to resolve conflict for " +
                                         remote->getID().toString()))
                << c.what;
            EXPECT_TRUE(hasLine(log, "[DataSync] Unable to resolve 1 conflicts!")) << c.what;
            EXPECT_EQ(DataSyncRecordPtr(f.local), f.store.getRecord(remote->getID())) << c.what;
            continue;
        }
        EXPECT_EQ(0, f.local->conflict) << c.what;
        // The remote version is recorded whichever copy wins, so the settled change is not fetched
        // again. In the case where B made the remote change, the record raises the store's own
        // entry from 100 to 200.
        EXPECT_EQ(c.remoteVersion, f.store.getSyncStatusSet().getVersion(c.remoteUpdatePeer))
            << c.what;
        if (winner == "local") {
            EXPECT_EQ("T1 A0 U0 D0 IC1 ICR1", counters(f.stats)) << c.what;
            EXPECT_EQ(DataSyncRecordPtr(f.local), f.store.getRecord(remote->getID())) << c.what;
            // The stored copy did not change, so there is nothing to save.
            EXPECT_TRUE(f.store.getDirtyRecords().empty()) << c.what;
        } else {
            EXPECT_EQ("T1 A0 U1 D0 IC1 ICR1", counters(f.stats)) << c.what;
            EXPECT_EQ(DataSyncRecordPtr(remote), f.store.getRecord(remote->getID())) << c.what;
        }
    }
}

TEST(DataSyncManagerTest, AnUnresolvedConflictBlocksTheNextDelta)
{
    Fixture f;
    DataSync::DeferSyncStrategy defer;
    auto remote = probe("x", 200, "A", 100, "B");
    auto fresh = probe("y", 150, "A", 150, "A");
    // "y" comes first and would be fine alone, yet it is not added either: one unresolved conflict
    // stops the whole delta before the store takes anything in.
    EXPECT_FALSE(f.apply(DataSyncStatusSet("A,200;"), defer, {fresh, remote}));
    EXPECT_EQ(1, f.stats.getRecordsInConflict());
    EXPECT_EQ(1, f.store.totalCount());  // the dry run added nothing
    EXPECT_EQ("B,100;", f.store.getSyncStatusSet().toString());

    CapturedLog log("DataSync");
    // The first attempt left "x" marked dirty, so this one is refused before the strategy is asked
    // again.
    EXPECT_FALSE(f.apply(DataSyncStatusSet("A,200;"), defer, {remote}));
    EXPECT_TRUE(hasLine(log, "[DataSync] Store has 1 or more dirty records before Sync!"));
}

TEST(DataSyncManagerTest, CreatorWinsNeedsOneCreator)
{
    Fixture f;
    DataSync::CreatorWinsSyncStrategy creator;
    // The local "x" was created by B and the remote one by A, so there is no common creator to
    // decide by. The strategy asserts this instead of giving a verdict, and the text compared is
    // the failed condition.
    EXPECT_EQ("a_localRecord->getCreatedPeer() == a_remoteRecord->getCreatedPeer()",
              Orvane::Test::failedAssertion([&] {
                  f.apply(DataSyncStatusSet("A,200;"), creator, {probe("x", 200, "A", 100, "A")});
              }));
}

TEST(DataSyncManagerTest, ARecordsOwnStrategyDecides)
{
    // The base class offers no strategy, and the one passed to the manager is used then. This
    // record offers its own.
    class OwnStrategyRecord : public ProbeRecord {
    public:
        using ProbeRecord::ProbeRecord;
        boost::shared_ptr<DataSyncStrategy> getConflictResolutionStrategy() override
        {
            return boost::shared_ptr<DataSyncStrategy>(new DataSync::LocalWinsSyncStrategy());
        }
    };
    DataSyncStore store("group", "B,100;", "B");
    // Only the local copy has its own strategy; the incoming one is a plain probe. So it is the
    // local record that is asked.
    DataSyncRecordPtr local(new OwnStrategyRecord("x", 100, "B", 100, "B", 0));
    store.insert(local);
    DataSync::RemoteWinsSyncStrategy remoteWins;
    DataSyncManager manager;
    DataSyncStats stats;
    CapturedLog log("DataSync");
    EXPECT_TRUE(manager.applyDeltaRecordSet(store, DataSyncStatusSet("B,100;"),
                                            DataSyncStatusSet("A,200;"), "A", remoteWins,
                                            {probe("x", 200, "A", 100, "B")}, stats));
    // The strategy passed in would have taken the remote copy. That the local one is still there
    // shows that the record's own strategy had precedence.
    EXPECT_EQ(local, store.getRecord(local->getID()));
    EXPECT_TRUE(
        hasLine(log, "[DataSync] Using Record Specific Strategy for " + local->getID().toString()));
}

TEST(DataSyncManagerTest, CountersOfAMixedDelta)
{
    // All four local versions lie within B,100, but the remote side had seen only those up to 90.
    // So "seen" is the only one of them that can be updated without a conflict.
    DataSyncStore store("group", "B,100;", "B");
    store.insert(probe("seen", 90, "B", 90, "B"));
    store.insert(probe("tomb", 95, "B", 90, "B", 1));
    store.insert(probe("live", 100, "B", 90, "B"));
    store.insert(probe("conflict", 99, "B", 90, "B"));
    DataSync::LatestWinsSyncStrategy latest;
    DataSyncManager manager;
    DataSyncStats stats;
    // The remote side had seen B up to 90 only.
    EXPECT_TRUE(manager.applyDeltaRecordSet(
        store, DataSyncStatusSet("B,100;"), DataSyncStatusSet("A,250;B,90;"), "A", latest,
        {probe("new", 210, "A", 210, "A"), probe("seen", 220, "A", 90, "B"),
         probe("tomb", 230, "A", 90, "B", 1), probe("live", 240, "A", 90, "B", 1),
         probe("conflict", 250, "A", 90, "B")},
        stats));
    // "new" is the one added. "seen" is updated without conflict, and "conflict" is updated
    // because 250 beats 99. "tomb" is deleted on both sides and counts as a deletion, since "B"
    // sorts after "A". "live" survives the remote deletion and counts only as a conflict. That
    // makes three conflicts, all resolved.
    EXPECT_EQ("T5 A1 U2 D1 IC3 ICR3", counters(stats));
    EXPECT_EQ("A,250;B,100;", store.getSyncStatusSet().toString());
    // The live ones are "new", "seen", "live" and "conflict"; "tomb" is the only deleted record
    // and is not counted.
    EXPECT_EQ(4, store.activeCount());
    EXPECT_TRUE(indexHolds(store));
}

// Records that a peer should never have sent are left out, each with its line; the others
// are taken in and counted as if the bad ones had not been there.
TEST(DataSyncManagerTest, RecordsBreakingTheHeaderRulesAreLeftOut)
{
    const Poco::Int64 tooLate = DataSyncStatusSet::kMaxVersion + 1;
    // Commas and semicolons separate the parts of a status text, so a peer name containing one
    // could not be written to it and read back.
    auto badUpdatePeer = probe("p1", 150, "a;b", 150, "A");
    auto badCreatedPeer = probe("p2", 150, "A", 150, "a,b");
    auto tooNew = probe("p3", tooLate, "A", 150, "A");
    // Zero is refused as well as versions above the bound: a change needs a version above zero.
    auto atZero = probe("p4", 0, "A", 0, "A");
    auto good = probe("ok", 160, "A", 160, "A");
    // This has the same ID as the good record before it. The first one in the delta is kept,
    // although this one has the higher version.
    auto duplicate = probe("ok", 170, "A", 160, "A");
    // The bound itself is still allowed, so this record is taken in.
    auto alsoGood = probe("ok2", DataSyncStatusSet::kMaxVersion, "C", 1, "C");

    Fixture f;
    DataSync::LatestWinsSyncStrategy latest;
    CapturedLog log("DataSync");
    EXPECT_TRUE(
        f.apply(DataSyncStatusSet("A,170;"), latest,
                {badUpdatePeer, good, badCreatedPeer, tooNew, duplicate, atZero, alsoGood}));
    // Only the two records taken in are counted, even in the total, although seven were sent.
    EXPECT_EQ("T2 A2 U0 D0 IC0 ICR0", counters(f.stats));
    // These are the fixture's "x" and the two good records.
    EXPECT_EQ(3, f.store.totalCount());
    EXPECT_EQ(DataSyncRecordPtr(good), f.store.getRecord(good->getID()));
    // A ends at 160, not at the 170 the peer announced, because the record with version 170 was
    // left out. Recording 170 would claim a change that the store does not have. C comes from the
    // accepted record, as the remote set does not mention it.
    EXPECT_EQ("A,160;B,100;C," + std::to_string(DataSyncStatusSet::kMaxVersion) + ";",
              f.store.getSyncStatusSet().toString());
    for (const auto& skipped : {badUpdatePeer, badCreatedPeer, tooNew, atZero, duplicate}) {
        bool logged = false;
        for (const auto& line : log.lines())
            logged |= line.priority == Poco::Message::PRIO_WARNING &&
                      line.text.find(skipped->getID().toString()) != std::string::npos;
        EXPECT_TRUE(logged) << skipped->getID().toString();
        // The duplicate shares its ID with the good record, so a lookup does find something and
        // the check would fail.
        if (skipped != duplicate) {
            EXPECT_FALSE(f.store.getRecord(skipped->getID()));
        }
    }

    // Nothing but bad records: nothing changes, not even the status set.
    Fixture g;
    // The apply succeeds, but A,999 is not merged. That differs from a delta that was empty from
    // the start, where the remote set is merged.
    EXPECT_TRUE(g.apply(DataSyncStatusSet("A,999;"), latest, {badUpdatePeer, tooNew, atZero}));
    EXPECT_EQ("B,100;", g.store.getSyncStatusSet().toString());
    EXPECT_EQ(1, g.store.totalCount());
    EXPECT_TRUE(g.store.getDirtyRecords().empty());
    EXPECT_EQ("T0 A0 U0 D0 IC0 ICR0", counters(g.stats));
}

}  // namespace
