// Two and three stores changed at random and synchronised pairwise through the delta request
// and reply messages, as bytes, until no delta is left: they end equal.

#include "DataSyncTestSupport.h"
#include "orvane/context/ProfileAccess.h"
#include "orvane/message/Message.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/DataSyncStrategy.h"
#include "orvane/replies/MessageUtil.h"
#include "support/ManualClock.h"
#include "support/LoggedInAccess.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace Orvane;
using DataSync::DataSyncRecordPtr;
using DataSync::DataSyncStatusSet;
using DataSync::DataSyncStore;
using Test::indexHolds;
using Util::MessageUtil;
using Orvane::Test::LoggedInAccess;

namespace {

// One pull: `requester` asks `responder` for what it lacks and applies the answer, all
// through the messages' binary forms. Returns the number of records that travelled.
size_t pull(DataSyncStore& requester, DataSyncStore& responder)
{
    // Both messages bear the same peer address. Nothing is sent: each message is only flattened to
    // bytes and parsed again, so anything the binary form loses is lost here too.
    const Data::PeerID peer("other@127.0.0.1");
    Data::MessagePtr request = MessageUtil::createNewSyncMessage("UserManager", "SYNCGROUPLIST",
                                                                 peer, "UserManager", requester);
    Data::RawDataPtr wire;
    request->flatten(wire);
    Data::MessagePtr received(new Data::Message(wire->getRawData(), wire->getTotalBytes()));

    Data::MessagePtr reply = MessageUtil::createDeltaRecordsMessage(
        received, "UserManager", "APPLYGROUPLIST", peer, "UserManager", responder);
    wire.reset();
    reply->flatten(wire);
    Data::MessagePtr answer(new Data::Message(wire->getRawData(), wire->getTotalBytes()));

    // The reply's nested row carries the status sets the delta was worked out from. LocalStatus
    // has to match the requester's current set when the delta is applied, which holds because
    // nothing changes the requester between request and apply.
    Data::VariantRow& row = (*answer)["DataSync"];
    EXPECT_EQ("DeltaList", row["Operation"].getString());
    Data::VariantRow records;
    Data::RawDataPtr raw(new Data::RawData(answer->getRawData(), answer->getRawDataLen(), true));
    EXPECT_TRUE(records.read(raw));
    std::vector<DataSyncRecordPtr> delta;
    // The payload is a row whose fields are named by position, "0", "1" and so on, so counting up
    // restores the responder's order.
    for (int i = 0; i < records.getNumFields(); ++i) {
        Data::GroupDataRecordPtr record(new Data::GroupDataRecord());
        Data::RawDataPtr form = records[std::to_string(i)].getRawData();
        record->fromRawData(form);
        delta.push_back(record);
    }
    // Latest-wins gives a verdict even for equal versions, so no conflict is left open and the
    // apply below is expected to succeed.
    DataSync::LatestWinsSyncStrategy latest;
    DataSync::DataSyncManager manager;
    DataSync::DataSyncStats stats;
    EXPECT_TRUE(manager.applyDeltaRecordSet(requester,
                                            DataSyncStatusSet(row["LocalStatus"].getString()),
                                            DataSyncStatusSet(row["RemoteStatus"].getString()),
                                            row["RemotePeer"].getString(), latest, delta, stats));
    // Records taken in are marked dirty, and a store with dirty records refuses the next delta.
    requester.clearDirtyRecords();  // saved
    EXPECT_TRUE(indexHolds(requester));
    return delta.size();
}

// A random local change: a new member, a changed status, a removal or a comeback.
void change(DataSyncStore& store, std::mt19937& random)
{
    // With only twelve names the stores keep changing the same members, which is what produces
    // conflicts. The lookup by ID relies on one name giving the same ID each time.
    const std::string name = "m" + std::to_string(random() % 12);
    Data::GroupDataRecordPtr existing = boost::dynamic_pointer_cast<Data::GroupDataRecord>(
        store.getRecord(Test::memberRecord(name)->getID()));
    if (!existing) {
        store.addNewRecord(Test::memberRecord(name));
    } else if (existing->isDeleted()) {
        // Updating a deleted record brings it back to life. Adding it again would fail an
        // assertion, because its ID is still known to the store.
        store.updateRecord(existing);
    } else if (random() % 2) {
        existing->setMemberStatus(random() % 2 ? "M" : "O");
        store.updateRecord(existing);
    } else {
        // Only a live record gets here; deleting one that is already deleted fails an assertion.
        store.deleteRecord(existing);
    }
    store.clearDirtyRecords();  // saved
    ASSERT_TRUE(indexHolds(store));
}

// The seed fixes the order of changes and pulls, so a failing run can be repeated from the seed in
// its message.
void converge(size_t count, unsigned seed)
{
    LoggedInAccess profile("me@127.0.0.1");
    Util::ManualClock clock;
    std::mt19937 random(seed);
    std::vector<DataSyncStore> stores;
    // Versions are counted per peer name, so each store needs a name of its own.
    for (size_t i = 0; i < count; ++i) stores.emplace_back("group", "", "peer" + std::to_string(i));

    for (int round = 0; round < 20; ++round) {
        for (int n = 0; n < 8; ++n) {
            // Versions follow this shared clock. If it stood still, two stores could give their
            // changes the same version.
            clock.advance(1 + random() % 3);
            change(stores[random() % count], random);
        }
        // Sometimes one pair talks before the next round of changes.
        const size_t a = random() % count, b = random() % count;
        // This pull goes one way: only the first store learns something, so the stores drift apart
        // unevenly.
        if (a != b) pull(stores[a], stores[b]);
    }

    int passes = 0;
    // A pass pulls between each ordered pair, and the loop ends after a pass in which no record
    // travelled. At most ten passes run, and one of them has to be such a quiet pass.
    for (bool moved = true; moved; ++passes) {
        ASSERT_LT(passes, 10) << "no end to the deltas";
        moved = false;
        for (size_t a = 0; a < count; ++a)
            for (size_t b = 0; b < count; ++b)
                if (a != b && pull(stores[a], stores[b]) != 0) moved = true;
    }
    for (size_t a = 0; a < count; ++a) {
        for (size_t b = 0; b < count; ++b) {
            EXPECT_TRUE(stores[a] == stores[b]) << a << " and " << b << ", seed " << seed;
        }
        EXPECT_EQ(stores[0].totalCount(), stores[a].totalCount());
    }
    // Stores that stayed empty would also compare equal, so this shows that there was something to
    // converge.
    EXPECT_GT(stores[0].totalCount(), 0);
}

TEST(DataSyncConvergenceTest, TwoStores)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) converge(2, seed);
}

TEST(DataSyncConvergenceTest, ThreeStores)
{
    // With three stores a change can also arrive through a store that did not make it.
    for (unsigned seed : {5u, 6u, 7u, 8u}) converge(3, seed);
}

}  // namespace
