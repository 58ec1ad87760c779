// The record-sync stand-ins: status-set text form, local versions, member record forms.

#include "orvane/message/VariantRow.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStatusSet.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/GroupDataRecord.h"
#include "support/ManualClock.h"

#include <Poco/Exception.h>
#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

using Orvane::Data::GroupDataRecord;
using Orvane::Data::GroupDataRecordPtr;
using Orvane::Data::PeerID;
using Orvane::DataSync::DataSyncRecordPtr;
using Orvane::DataSync::DataSyncStatusSet;
using Orvane::DataSync::DataSyncStore;

namespace {

TEST(DataSyncStatusSet, TextForm)
{
    struct Case {
        const char* text;
        const char* printed;
    };
    // Entries are printed in byte order of their names, so "Z" comes before "a". The first entry
    // of a repeated name wins, and the final semicolon may be missing on reading but is written on
    // printing.
    for (const Case& c : {Case{"A,15;B,3;", "A,15;B,3;"}, Case{"B,3;A,15;", "A,15;B,3;"},
                          Case{"A,15;A,20;", "A,15;"}, Case{"A,15;B,3", "A,15;B,3;"}, Case{"", ""},
                          Case{"Z,-4;a,1;", "Z,-4;a,1;"}}) {
        EXPECT_EQ(c.printed, DataSyncStatusSet(c.text).toString()) << c.text;
    }
    EXPECT_THROW(DataSyncStatusSet("A,x;"), boost::bad_lexical_cast);
    // A name without an entry gives -1, not an exception.
    EXPECT_EQ(-1, DataSyncStatusSet("A,15;").getVersion("B"));
}

TEST(DataSyncStore, LocalChangesTakeIncreasingVersions)
{
    // This clock stands still unless it is moved, so the versions below can be stated exactly.
    Orvane::Util::ManualClock clock;
    const Poco::Int64 now = clock.now().utcTime();
    DataSyncStore store;
    store.init("group", "", "me");
    GroupDataRecordPtr a(new GroupDataRecord(PeerID("a@h"), "M"));
    GroupDataRecordPtr b(new GroupDataRecord(PeerID("b@h"), "M"));
    store.addNewRecord(a);
    // The clock still shows the same time, so the version comes from the recorded one plus one.
    // Two changes of one peer therefore never share a version.
    store.addNewRecord(b);  // same clock tick
    EXPECT_EQ(now, a->getCreatedVersion());
    EXPECT_EQ(now + 1, b->getUpdateVersion());
    // The status set holds a single entry per peer, the highest version given out so far.
    EXPECT_EQ("me," + std::to_string(now + 1) + ";", store.getSyncStatusSet().toString());
    EXPECT_EQ(2u, store.getDirtyRecords().size());

    store.clearDirtyRecords();
    // Deleting is a change like any other: the record stays in the store, gets the next version
    // and keeps its creation version. That is how a deletion can reach other stores.
    store.deleteRecord(a);
    EXPECT_TRUE(a->isDeleted());
    EXPECT_EQ(now + 2, a->getUpdateVersion());
    EXPECT_EQ(now, a->getCreatedVersion());
    // The total includes deleted records; the active count does not.
    EXPECT_EQ(2, store.totalCount());
    EXPECT_EQ(1, store.activeCount());
    EXPECT_THROW(store.deleteRecord(a), Poco::AssertionViolationException);
    // An update revives the deleted record and takes version now + 3.
    store.updateRecord(a);
    EXPECT_FALSE(a->isDeleted());
    // The ID is already in use, so the record can only be updated, not added again.
    EXPECT_THROW(store.addNewRecord(a), Poco::AssertionViolationException);

    // The other side saw nothing after now: it lacks b (now + 1) and a (now + 3).
    const auto delta = Orvane::DataSync::DataSyncManager().getDeltaRecordSet(
        store, DataSyncStatusSet("me," + std::to_string(now) + ";"));
    // The update version decides, so "a" is sent although its creation at now had been seen. It
    // comes after "b" because now + 3 is higher than now + 1, not in the order of adding.
    ASSERT_EQ(2u, delta.size());
    EXPECT_EQ(b.get(), delta[0].get());
    EXPECT_EQ(a.get(), delta[1].get());
}

TEST(DataSyncStore, InsertKeepsTheFirstAndMarksNothing)
{
    DataSyncStore store;
    store.init("group", "P,5;", "me");
    GroupDataRecordPtr first(new GroupDataRecord(PeerID("a@h"), "O"));
    EXPECT_TRUE(store.insert(first));
    // Both records have the same member address and so the same ID, although their status differs.
    // The second is turned away and the first stays as it was.
    EXPECT_FALSE(store.insert(GroupDataRecordPtr(new GroupDataRecord(PeerID("a@h"), "M"))));
    EXPECT_EQ(first.get(), store.getRecord(first->getID()).get());
    EXPECT_TRUE(store.getDirtyRecords().empty());
    // Inserting is no local change: the status set gets no entry for "me", and P stays at 5.
    EXPECT_EQ("P,5;", store.getSyncStatusSet().toString());
}

TEST(GroupDataRecord, RawFormHoldsRowAndHeader)
{
    // The update and creation values all differ, so fields swapped in the raw form would show.
    const Orvane::DataSync::DataSyncRecord base(Poco::UUID("00112233-4455-6677-8899-aabbccddeeff"),
                                                7, "up", 3, "cr", 1);
    GroupDataRecord record(base, PeerID("a@h"), "M");
    Orvane::Data::VariantRow row;
    ASSERT_TRUE(row.read(record.toRawData()));
    EXPECT_EQ("a@h", row["PEERID"].getString());
    EXPECT_EQ("M", row["MEMBERSTATUS"].getString());
    EXPECT_EQ("00112233-4455-6677-8899-aabbccddeeff", row["BDR_ID"].getString());
    EXPECT_EQ(7, row["BDR_UTS"].getInt64());
    EXPECT_EQ("up", row["BDR_UPEER"].getString());
    EXPECT_EQ(3, row["BDR_CTS"].getInt64());
    EXPECT_EQ("cr", row["BDR_CPEER"].getString());
    EXPECT_EQ(1, row["BDR_DELETED"].getInt());
    // Two fields belong to the member and six to the header, so the raw form holds nothing else.
    EXPECT_EQ(8, row.getNumFields());
}

}  // namespace
