// The sync store: local versions on the driven clock, tombstones, remote changes, loading,
// positions, deltas and the dirty set, with the version index checked after each change.

#include "DataSyncTestSupport.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStore.h"
#include "support/ManualClock.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

using namespace Orvane;
using DataSync::DataSyncRecordPtr;
using DataSync::DataSyncStatusDelta;
using DataSync::DataSyncStore;
using Test::indexHolds;
using Test::memberRecord;

namespace {

using Test::failedAssertion;

// Runs the sync store through local edits, remote edits and plain loading, and checks what each
// does to record versions, the status set and the dirty set. The fixture holds a driven clock, its
// starting tick and an empty store whose local peer is "me", so expected local versions can be
// written as offsets from the start. Most cases change the store through its own methods and then
// have indexHolds compare the version index with the stored records. Calls that break a
// precondition go through failedAssertion, which returns the text of the failed condition for
// comparison.
class DataSyncStoreTest : public ::testing::Test {
protected:
    Util::ManualClock clock;
    // Initialised from clock, so it has to stay declared after it: members are set up in
    // declaration order.
    const Poco::Int64 now = clock.now().utcTime();
    DataSyncStore store{"group", "", "me"};
};

TEST_F(DataSyncStoreTest, LocalChangesTakeTheNextLocalVersion)
{
    auto a = memberRecord("a");
    auto b = memberRecord("b");
    store.addNewRecord(a);
    EXPECT_EQ(now, a->getCreatedVersion());
    EXPECT_EQ(now, a->getUpdateVersion());
    EXPECT_EQ("me", a->getCreatedPeer());
    EXPECT_EQ("me", a->getUpdatePeer());
    EXPECT_EQ("me," + std::to_string(now) + ";", store.getSyncStatusSet().toString());
    // The clock has not moved since a was added, so the clock value alone would repeat a's
    // version. The store goes one past its last local version instead, giving now + 1.
    store.addNewRecord(b);  // same tick
    EXPECT_EQ(now + 1, b->getUpdateVersion());

    clock.advanceSeconds(1);
    const Poco::Int64 later = clock.now().utcTime();
    // Emptied here so that finding a in the dirty set further down proves the deletion itself
    // marked it.
    store.clearDirtyRecords();
    // One second is ten million ticks of utcTime, far beyond now + 1, so the version follows the
    // clock again instead of becoming now + 2. Only the update version moves; the created version
    // stays at now.
    store.deleteRecord(a);
    EXPECT_TRUE(a->isDeleted());
    EXPECT_EQ(later, a->getUpdateVersion());
    EXPECT_EQ(now, a->getCreatedVersion());
    // A deleted record stays stored as a tombstone: it counts in totalCount and is still found by
    // id, but drops out of activeCount.
    EXPECT_EQ(2, store.totalCount());
    EXPECT_EQ(1, store.activeCount());
    EXPECT_EQ(a, store.getRecord(a->getID()));
    EXPECT_EQ(1u, store.getDirtyRecords().count(a->getID()));
    EXPECT_TRUE(indexHolds(store));

    // Deleting a tombstone again is a broken precondition, not a silent no-op.
    EXPECT_EQ("a_record->m_isDeleted != 1", failedAssertion([&] { store.deleteRecord(a); }));
}

TEST_F(DataSyncStoreTest, TombstonesComeBackThroughUpdateAndAdd)
{
    auto a = memberRecord("a");
    auto b = memberRecord("b");
    store.addNewRecord(a);
    store.addNewRecord(b);
    store.deleteRecord(a);
    store.deleteRecord(b);

    // Each change on the unmoved clock takes one version: the adds took now and now + 1, the
    // deletions now + 2 and now + 3. This update therefore gets now + 4 and the add after it now +
    // 5.
    store.updateRecord(a);
    EXPECT_FALSE(a->isDeleted());
    EXPECT_EQ(now + 4, a->getUpdateVersion());

    store.addNewRecord(b);  // b is a tombstone: revived in place
    EXPECT_FALSE(b->isDeleted());
    EXPECT_EQ(now + 5, b->getUpdateVersion());
    // Reviving is an update of the existing record, so the created version is still the one from
    // b's first add.
    EXPECT_EQ(now + 1, b->getCreatedVersion());
    EXPECT_EQ(2, store.activeCount());
    EXPECT_TRUE(indexHolds(store));

    // Adding is accepted for an unknown id or a tombstone, but a is live again by now. A new
    // object for the same name counts as the same record because the id comes from the peer.
    EXPECT_EQ("false", failedAssertion([&] { store.addNewRecord(memberRecord("a")); }));
    EXPECT_EQ("false", failedAssertion([&] { store.updateRecord(memberRecord("x")); }));
    EXPECT_EQ("false", failedAssertion([&] { store.deleteRecord(memberRecord("x")); }));
}

TEST_F(DataSyncStoreTest, ARecordNotFiledUnderItsVersionFailsTheIndexAssertion)
{
    store.addNewRecord(memberRecord("a"));
    // Another object for the same id that carries a version the index does not know.
    auto stranger = memberRecord("a", 5, "me", 5, "me", 0);
    // The id is known, so the lookup by id succeeds. The old index entry is then sought under the
    // version the passed object carries, 5, while a was filed under now. Callers must therefore
    // not alter a record's update version behind the store's back.
    EXPECT_EQ("removedRecord", failedAssertion([&] { store.updateRecord(stranger); }));
}

TEST_F(DataSyncStoreTest, RemoteChangesKeepTheirVersionsAndMoveTheStatusSet)
{
    auto a = memberRecord("a", 50, "P", 40, "P", 0);
    // A remote record keeps version 50 and peer P instead of getting a local version, and P's
    // status entry is set from it.
    store.addSyncRecord(a);
    EXPECT_EQ("P,50;", store.getSyncStatusSet().toString());
    EXPECT_EQ("false", failedAssertion([&] { store.addSyncRecord(a); }));

    // An older copy from P lowers P's entry.
    auto older = memberRecord("a", 30, "P", 40, "P", 1);
    // The update replaces the stored object and must move its index entry from 50 to 30. Neither
    // the record nor the status entry is protected by a "newest wins" rule here; that choice is
    // left to the caller.
    store.updateSyncRecord(older);
    EXPECT_EQ("P,30;", store.getSyncStatusSet().toString());
    EXPECT_EQ(older, store.getRecord(a->getID()));
    EXPECT_TRUE(store.getRecord(a->getID())->isDeleted());
    EXPECT_TRUE(indexHolds(store));
    EXPECT_EQ("false", failedAssertion(
                           [&] { store.updateSyncRecord(memberRecord("x", 1, "P", 1, "P", 0)); }));
}

TEST_F(DataSyncStoreTest, InsertLoadsWithoutMarkingOrVersioning)
{
    store.init("group", "P,5;", "me");
    auto first = memberRecord("a", 5, "P", 5, "P", 0);
    EXPECT_TRUE(store.insert(first));
    // A second insert for an id is refused by its return value, not by an assertion, and the first
    // record stays even though the refused one has the higher version, 6 against 5.
    EXPECT_FALSE(store.insert(memberRecord("a", 6, "P", 6, "P", 0)));
    EXPECT_EQ(first, store.getRecord(first->getID()));
    EXPECT_TRUE(store.getDirtyRecords().empty());
    // Loading leaves the status set as init gave it, so it has to be supplied separately from the
    // records.
    EXPECT_EQ("P,5;", store.getSyncStatusSet().toString());
    EXPECT_TRUE(indexHolds(store));
}

TEST_F(DataSyncStoreTest, PositionsFollowIdOrder)
{
    for (const char* name : {"a", "b", "c"}) store.insert(memberRecord(name, 1, "P", 1, "P", 0));
    int position = 0;
    // Ids are derived from the names, so their order need not be a, b, c. The test therefore walks
    // the record map itself and compares each step with the lookup by position.
    for (const auto& entry : store.getRecords()) {
        EXPECT_EQ(entry.second, store.getRecord(position)) << position;
        ++position;
    }
    // One past the last position gives a null pointer, as does an unknown id, whereas a negative
    // position is a failed assertion.
    EXPECT_FALSE(store.getRecord(store.totalCount()));
    EXPECT_THROW(store.getRecord(-1), Poco::AssertionViolationException);
    EXPECT_FALSE(store.getRecord(Poco::UUID("00112233-4455-6677-8899-aabbccddeeff")));
}

TEST_F(DataSyncStoreTest, DeltaIsHalfOpenPerPeerInVersionOrder)
{
    // Inserted out of version order on purpose, so that sorted results cannot come from insertion
    // order.
    store.insert(memberRecord("v20", 20, "P", 1, "P", 0));
    store.insert(memberRecord("v10", 10, "P", 1, "P", 0));
    store.insert(memberRecord("v11", 11, "P", 1, "P", 1));  // tombstones travel too
    store.insert(memberRecord("v15q", 15, "Q", 1, "Q", 0));
    store.insert(memberRecord("v21", 21, "P", 1, "P", 0));
    store.insert(memberRecord("v15", 15, "P", 1, "P", 0));

    auto names = [](const std::vector<DataSyncRecordPtr>& records) {
        std::string text;
        for (const auto& r : records)
            text +=
                boost::dynamic_pointer_cast<Data::GroupDataRecord>(r)->getPeerID().getBaseUser() +
                " ";
        return text;
    };
    // The range leaves out its lower bound and includes its upper one: for P from 10 to 20, v10
    // and v21 fall outside, and v15q is skipped because it belongs to Q.
    EXPECT_EQ("v11 v15 v20 ", names(store.getDeltaRecordSet({DataSyncStatusDelta{"P", 10, 20}})));
    // Deltas are answered in the order given and sorted by version only within each one, so v15q
    // comes before v10.
    EXPECT_EQ("v15q v10 v11 ", names(store.getDeltaRecordSet({DataSyncStatusDelta{"Q", 0, 15},
                                                              DataSyncStatusDelta{"P", 0, 11}})));
    // A lower bound above the upper one yields nothing rather than an error.
    EXPECT_EQ("", names(store.getDeltaRecordSet({DataSyncStatusDelta{"P", 20, 10}})));

    // The manager cuts against the store's own set: P up to 21, Q up to 15.
    store.init("group", "P,21;Q,15;", "me");
    // The other side has P up to 15 and Q up to 15. P's range is then 15 to 21, giving v20 and
    // v21, and Q's is 15 to 15, which is empty. The records loaded before init are still there.
    EXPECT_EQ("v20 v21 ", names(DataSync::DataSyncManager().getDeltaRecordSet(
                              store, DataSync::DataSyncStatusSet("P,15;Q,15;"))));
}

TEST_F(DataSyncStoreTest, EqualVersionsKeepTheirFilingOrderAcrossLoadsAndChanges)
{
    // Loaded, taken in from a peer, loaded again: all under one version of one peer.
    store.insert(memberRecord("x", 15, "P", 1, "P", 0));
    store.addSyncRecord(memberRecord("y", 15, "P", 1, "P", 0));
    store.insert(memberRecord("z", 15, "P", 1, "P", 0));
    // Filed last but with the lowest version, so it must come out first, while x, y and z share
    // version 15 and keep the order they were filed in.
    store.insert(memberRecord("w", 14, "P", 1, "P", 0));

    std::string names;
    for (const auto& r : store.getDeltaRecordSet({DataSyncStatusDelta{"P", 0, 15}}))
        names += boost::dynamic_pointer_cast<Data::GroupDataRecord>(r)->getPeerID().getBaseUser();
    EXPECT_EQ("wxyz", names);
    EXPECT_TRUE(indexHolds(store));
}

TEST_F(DataSyncStoreTest, DirtySetAndEquality)
{
    auto a = memberRecord("a");
    store.addNewRecord(a);
    EXPECT_EQ(1u, store.getDirtyRecords().size());
    store.markRecordAsDirty(a);
    EXPECT_EQ(1u, store.getDirtyRecords().size());
    auto other = memberRecord("a");
    // The dirty set is keyed by id and marking does not touch the stored records: the store still
    // holds a, as the copy shows below.
    store.markRecordAsDirty(other);  // a second object for the id replaces the first
    EXPECT_EQ(other, store.getDirtyRecords().begin()->second);
    store.clearDirtyRecords();
    EXPECT_TRUE(store.getDirtyRecords().empty());

    DataSyncStore copy(store);
    EXPECT_TRUE(copy == store);
    EXPECT_EQ(a, copy.getRecord(a->getID()));  // shared records
    // Group name and local peer differ, and the record is a separate object with equal content.
    // The stores still compare equal, so equality looks at contents and not at names or pointers.
    DataSyncStore renamed("other", store.getSyncStatusSet().toString(), "you");
    renamed.insert(memberRecord("a", a->getUpdateVersion(), "me", a->getCreatedVersion(), "me", 0));
    EXPECT_TRUE(renamed == store);
    // Changes the set through the reference the store hands out; a differing status set alone
    // makes the stores unequal.
    renamed.getSyncStatusSet().updateStatusSet("Z", 1);
    EXPECT_TRUE(renamed != store);
}

}  // namespace
