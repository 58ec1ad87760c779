// Status sets (text form, versions, deltas, merges) and the record header's row form.

#include "orvane/message/VariantRow.h"
#include "orvane/profile/DataSyncRecord.h"
#include "orvane/profile/DataSyncStatusSet.h"
#include "orvane/profile/GroupDataRecord.h"
#include "support/CapturedLog.h"
#include "support/ManualClock.h"

#include <Poco/Exception.h>
#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

using Orvane::Data::VariantRow;
using Orvane::DataSync::DataSyncRecord;
using Orvane::DataSync::DataSyncStatusDelta;
using Orvane::DataSync::DataSyncStatusSet;

namespace {

std::string deltaText(const std::vector<DataSyncStatusDelta>& delta)
{
    std::string text;
    for (const auto& d : delta)
        text += "{" + d.peerName + "," + std::to_string(d.fromVersion) + "," +
                std::to_string(d.toVersion) + "}";
    return text;
}

TEST(DataSyncStatusSetTest, ParsesAndPrints)
{
    struct Case {
        const char* text;
        const char* printed;
    };
    for (const Case& c : {
             Case{"A,15;B,3;", "A,15;B,3;"}, Case{"B,3;A,15;", "A,15;B,3;"},
             Case{"A,15;A,20;", "A,15;"},            // the first entry of a name wins
             Case{"A,15;B,3", "A,15;B,3;"},          // no final ";"
             Case{"", ""}, Case{";;A,1;;", "A,1;"},  // empty entries are skipped
             Case{"A,7,extra;", "A,7;"},             // parts after the version are ignored
             Case{"a,1;B,2;", "B,2;a,1;"},           // byte-wise order
             Case{"A,-4;", "A,-4;"},                 // stored negative versions still read
             Case{"A,2656215935999999999;", "A,2656215935999999999;"},  // the last one allowed
         }) {
        EXPECT_EQ(c.printed, DataSyncStatusSet(c.text).toString()) << c.text;
    }
}

TEST(DataSyncStatusSetTest, RejectsWhatIsNoStatusSet)
{
    for (const char* text : {"A,x;", "A,;", "A;", "A,15;B;", "A,1 ;", "A,2656215936000000000;",
                             "A,99999999999999999999;"}) {
        EXPECT_THROW(DataSyncStatusSet{text}, boost::bad_lexical_cast) << text;
    }
    // init keeps what it read before the bad entry, and the entries already there.
    DataSyncStatusSet set("Z,1;");
    EXPECT_THROW(set.init("A,2;B;C,3;"), boost::bad_lexical_cast);
    EXPECT_EQ("A,2;Z,1;", set.toString());
    set.init("Z,9;Y,4;");
    EXPECT_EQ("A,2;Y,4;Z,1;", set.toString());
}

TEST(DataSyncStatusSetTest, DeltaNamesWhatTheOtherSideLacks)
{
    struct Case {
        const char* ours;
        const char* theirs;
        const char* delta;
    };
    for (const Case& c : {
             Case{"A,15;B,3;", "A,15;C,9;", "{B,0,3}"},
             Case{"A,15;B,3;", "A,10;", "{A,10,15}{B,0,3}"},
             Case{"A,15;", "A,20;", ""},
             Case{"", "A,1;", ""},
         }) {
        EXPECT_EQ(c.delta,
                  deltaText(DataSyncStatusSet(c.ours).getDelta(DataSyncStatusSet(c.theirs))))
            << c.ours << " against " << c.theirs;
    }
}

TEST(DataSyncStatusSetTest, MergeIsTheElementWiseMaximumAndSettingGoesBothWays)
{
    DataSyncStatusSet set("A,15;B,3;");
    set.updateStatusSet(DataSyncStatusSet("A,10;B,7;C,1;"));
    EXPECT_EQ("A,15;B,7;C,1;", set.toString());
    set.updateStatusSet("A", 2);
    EXPECT_EQ(2, set.getVersion("A"));
    EXPECT_EQ(-1, set.getVersion("D"));
    EXPECT_TRUE(set == DataSyncStatusSet("C,1;B,7;A,2;"));
    EXPECT_TRUE(set != DataSyncStatusSet("A,2;B,7;"));
}

TEST(DataSyncStatusSetTest, NextVersionFollowsTheClockAndStaysAboveTheRecordedOne)
{
    Orvane::Util::ManualClock clock;
    const Poco::Int64 now = clock.now().utcTime();
    DataSyncStatusSet set;
    EXPECT_EQ(now, set.getNextVersion("P"));
    set.updateStatusSet("P", now - 5);
    EXPECT_EQ(now, set.getNextVersion("P"));
    set.updateStatusSet("P", now + 100);  // recorded in the future
    EXPECT_EQ(now + 101, set.getNextVersion("P"));
    EXPECT_EQ(now + 101, set.getNextVersion("P"));  // nothing recorded in between
    // The last version that can be handed out is the last one a loaded text may hold; past
    // it a change is refused instead of writing a text that no longer loads.
    set.updateStatusSet("P", DataSyncStatusSet::kMaxVersion - 1);
    EXPECT_EQ(DataSyncStatusSet::kMaxVersion, set.getNextVersion("P"));
    set.updateStatusSet("P", set.getNextVersion("P"));
    EXPECT_EQ(set, DataSyncStatusSet(set.toString()));
    EXPECT_THROW(set.getNextVersion("P"), Poco::RangeException);
    EXPECT_EQ(now, set.getNextVersion("Q"));
}

// A record class that exposes the protected row forms of the header.
class HeaderRecord : public DataSyncRecord {
public:
    using DataSyncRecord::DataSyncRecord;
    using DataSyncRecord::loadBase;
    using DataSyncRecord::saveBase;
};

TEST(DataSyncRecordTest, FreshRecordAndDeletedFlag)
{
    const DataSyncRecord fresh;
    EXPECT_TRUE(fresh.getID().isNull());
    EXPECT_EQ(0, fresh.getUpdateVersion());
    EXPECT_EQ(0, fresh.getCreatedVersion());
    EXPECT_EQ("", fresh.getUpdatePeer());
    EXPECT_EQ("", fresh.getCreatedPeer());
    EXPECT_FALSE(fresh.isDeleted());
    EXPECT_FALSE(DataSyncRecord(Poco::UUID(), 1, "p", 1, "p", 2).isDeleted());
    EXPECT_TRUE(DataSyncRecord(Poco::UUID(), 1, "p", 1, "p", 1).isDeleted());

    DataSyncRecord base;
    Orvane::Data::RawDataPtr raw(new Orvane::Data::RawData(Poco::UInt64(4)));
    EXPECT_THROW(base.toRawData(), Poco::AssertionViolationException);
    EXPECT_THROW(base.fromRawData(raw), Poco::AssertionViolationException);
    EXPECT_FALSE(base.getConflictResolutionStrategy());
}

TEST(DataSyncRecordTest, EqualityAndCopyConcernTheHeaderOnly)
{
    const Poco::UUID id("00112233-4455-6677-8899-aabbccddeeff");
    const DataSyncRecord header(id, 7, "up", 3, "cr", 0);
    Orvane::Data::GroupDataRecord a(header, Orvane::Data::PeerID("a@h"), "M");
    Orvane::Data::GroupDataRecord b(header, Orvane::Data::PeerID("b@h"), "O");
    EXPECT_TRUE(a == b);

    Orvane::Data::GroupDataRecord c(Orvane::Data::PeerID("c@h"), "M");
    EXPECT_TRUE(c != a);
    c.copy(a);
    EXPECT_TRUE(c == a);
    EXPECT_EQ("c@h", c.getPeerID().toString());  // own data untouched
}

TEST(DataSyncRecordTest, LoadBaseStopsAtTheFirstMissingField)
{
    HeaderRecord written(Poco::UUID("00112233-4455-6677-8899-aabbccddeeff"), 7, "up", 3, "cr", 1);
    VariantRow row;
    row["OTHER"] = "kept";
    written.saveBase(row);
    EXPECT_EQ("kept", row["OTHER"].getString());

    HeaderRecord whole;
    whole.loadBase(row);
    EXPECT_TRUE(whole == written);

    // Without "BDR_CTS": id, update version and update peer load, the rest keep their values.
    VariantRow partial;
    for (const char* name : {"BDR_ID", "BDR_UTS", "BDR_UPEER", "BDR_CPEER", "BDR_DELETED"})
        partial[name] = row[name];
    HeaderRecord record(Poco::UUID(), 1, "old-up", 2, "old-cr", 0);
    EXPECT_THROW(record.loadBase(partial), Poco::AssertionViolationException);
    EXPECT_EQ(written.getID(), record.getID());
    EXPECT_EQ(7, record.getUpdateVersion());
    EXPECT_EQ("up", record.getUpdatePeer());
    EXPECT_EQ(2, record.getCreatedVersion());
    EXPECT_EQ("old-cr", record.getCreatedPeer());
    EXPECT_FALSE(record.isDeleted());
    EXPECT_FALSE(partial.hasField("BDR_CTS"));  // the row is not changed by the read
}

}  // namespace
