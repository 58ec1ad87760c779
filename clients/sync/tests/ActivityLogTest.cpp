/*
 * Tests the sync database's activity log: adding, trimming, deleting, reading back and XML export.
 * Rows are added through the database class and checked by direct SQL on the same file or through
 * the class's own reads, while bulk old rows are put in by SQL. A manual clock dates the added
 * rows, so order, local times and ages are exact. The exports are checked as text and by XPath.
 */
#include "SyncTestSupport.h"
#include "clients/sync/FSSyncDB.h"

#include "support/ManualClock.h"
#include "support/ScopedEnv.h"
#include "support/XmlLint.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace Orvane;
namespace OT = Orvane::Test;
using SyncTest::sqlite;

namespace {

class ActivityLog : public ::testing::Test {
protected:
    ActivityLog() : path(dir.file("syncclient.db")) { EXPECT_TRUE(db.openDB(path, "")); }

    Sync::FSActivityPtr add(int type, const std::string& message = "m",
                            const std::string& fullPath = "p", int level = 2,
                            const std::string& friendly = "pc")
    {
        Sync::FSActivityPtr activity(
            new Sync::FSActivity(level, type, message, fullPath, friendly));
        EXPECT_TRUE(db.activityAdd(activity));
        return activity;
    }

    // The order of these members matters: `path` is built from `dir`, and `db`, declared last, is
    // destroyed first, while the folder and the clock still exist.
    OT::TempDir dir;
    std::string path;
    Util::ManualClock clock{Poco::Timestamp::fromEpochTime(1317394800)};  // 2011-09-30 15:00 UTC
    Sync::FSSyncDB db;
};

/// The local time zone two hours ahead of UTC, without daylight saving.
class TwoHoursAhead {
public:
    TwoHoursAhead()
    {
        // POSIX counts TZ offsets westward, so "UTC-2" is two hours ahead of UTC, not behind.
        _env.set("TZ", "UTC-2");
        tzset();
    }
    ~TwoHoursAhead() { tzset(); }

private:
    OT::ScopedEnv _env;
};

}  // namespace

TEST_F(ActivityLog, RowsAreStoredAsUtcWithSlashPathsAndReadBack)
{
    Sync::FSActivityPtr first = add(1, "got it", "docs\\a.txt");
    EXPECT_EQ(1, first->getItemId());
    EXPECT_EQ("1|2011-09-30 15:00:00|2|1|got it|docs/a.txt|pc",
              sqlite(path, "select * from ACTIVITY;"));
    EXPECT_EQ("integer|integer|text", sqlite(path, "select typeof(LEVEL), typeof(TYPE), "
                                                   "typeof(DATE) from ACTIVITY;"));
    // The later date puts the second row first when the log is read back, newest first.
    clock.advanceSeconds(60);
    add(2, "sent");

    std::vector<Sync::FSActivityPtr> rows;
    ASSERT_TRUE(db.activityCollectionGet(rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("sent", rows[0]->getMessage());
    // The path comes back with the backslash it was added with, though the column holds a forward
    // slash.
    EXPECT_EQ("docs\\a.txt", rows[1]->getFullPath());
    EXPECT_EQ(15, rows[1]->hour());
    EXPECT_EQ(1, rows[1]->getItemId());
}

namespace {

/// Inserts `rows` older rows (one second apart, in 2001) straight into the table.
void prefill(const std::string& path, int rows)
{
    // The recursion starts from one row without a test, so `rows` must be at least 1. In a new
    // table the ids run from 1 to `rows` in date order, which the tests rely on when they name
    // rows by id.
    sqlite(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(rows) +
                     ") INSERT INTO ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) "
                     "SELECT strftime('%Y-%m-%d %H:%M:%S', 1000000000 + i, 'unixepoch'), 2, 1, "
                     "'m', 'p', 'pc' FROM n;");
}

}  // namespace

TEST_F(ActivityLog, TheInsertPastTwoThousandRowsKeepsTheNewestThousandAndOne)
{
    prefill(path, 1999);
    // This row makes exactly 2000, which is still within the limit; the next insert is the one
    // that trims.
    add(1);
    EXPECT_EQ("2000", sqlite(path, "select count(*) from ACTIVITY;"));
    Sync::FSActivityPtr last = add(2, "last");
    EXPECT_EQ(2001, last->getItemId());
    // With 2001 rows the cut falls at the 1001st oldest: ids 1 to 1000 go, and 1001 to 2001 stay,
    // which is 1001 rows.
    EXPECT_EQ("1001|1001|2001",
              sqlite(path, "select count(*), min(ITEMID), max(ITEMID) from ACTIVITY;"));
}

TEST_F(ActivityLog, ABatchKeepsTheRowsInOrderAndTrimsAsSingleInsertsDo)
{
    // 1999 rows, then 1500 in one batch: the trim runs after every row, as for single inserts.
    prefill(path, 1999);
    std::vector<Sync::FSActivityPtr> batch;
    for (int i = 0; i < 1500; ++i)
        batch.emplace_back(new Sync::FSActivity(2, 1, "b" + std::to_string(i), "p", "pc"));
    EXPECT_TRUE(db.activityAddAll(batch));
    EXPECT_EQ(2000, batch.front()->getItemId());
    EXPECT_EQ(3499, batch.back()->getItemId());
    // The clock stands still, so the whole batch shares one date. Id 2001 causes the first trim,
    // leaving 1001 to 2001. Id 3001 brings the count to 2001 again; the 1001st oldest is now id
    // 2001, and id 2000 stays because it has the same date. That leaves 1002 rows, and the last
    // 498 inserts make 1500.
    EXPECT_EQ("1500|2000|3499",
              sqlite(path, "select count(*), min(ITEMID), max(ITEMID) from ACTIVITY;"));
    EXPECT_EQ("b1499", sqlite(path, "select MESSAGE from ACTIVITY where ITEMID=3499;"));

    // A batch that fails part way keeps none of its rows.
    sqlite(path, "create trigger refuse before insert on ACTIVITY when NEW.MESSAGE = 'bad' "
                 "begin select raise(abort, 'refused'); end;");
    std::vector<Sync::FSActivityPtr> failing;
    // The first "fine" is inserted before "bad" is refused, so the count of 0 below shows that it
    // was rolled back.
    for (const char* message : {"fine", "bad", "fine"})
        failing.emplace_back(new Sync::FSActivity(2, 1, message, "p", "pc"));
    EXPECT_FALSE(db.activityAddAll(failing));
    EXPECT_EQ("0", sqlite(path, "select count(*) from ACTIVITY where MESSAGE='fine';"));
}

TEST_F(ActivityLog, RowsSharingTheCutOffDateAllStay)
{
    prefill(path, 2000);
    // The 995th to the 1010th oldest row share the date of the 1001st.
    sqlite(path, "update ACTIVITY set DATE=(select DATE from ACTIVITY where ITEMID=1001) where "
                 "ITEMID between 995 and 1010;");
    add(1);
    // The cut-off date is that of id 1001, which ids 995 to 1010 now share. Only the 994 older
    // rows go, so 2001 - 994 = 1007 stay, starting at 995.
    EXPECT_EQ("1007|995", sqlite(path, "select count(*), min(ITEMID) from ACTIVITY;"));
}

TEST_F(ActivityLog, ExportIsWellFormedEscapedAndInLocalTime)
{
    TwoHoursAhead zone;
    const struct {
        int type;
        // Types 0 and 9 are exported with the same word as type 1.
        const char* word;
    } kinds[] = {{0, "Download"}, {1, "Download"}, {2, "Upload"},  {3, "Conflict"},
                 {4, "Delete"},   {5, "Error"},    {9, "Download"}};
    for (const auto& kind : kinds) {
        add(kind.type, "a < b & c", "x\\<&>.txt", 2, "pc <&> 'q\"");
        // One second between rows gives them distinct dates and so a fixed order: the row of
        // `kinds[i]` is dated 15:00:0i UTC.
        clock.advanceSeconds(1);
    }
    // The arguments are the type (-1 for every type), the rows to skip and the rows to return; a
    // count of 0 returns them all.
    const std::string xml = db.activityCollectionGetXML(-1, 0, 0);
    EXPECT_EQ(0u, xml.find("<activities><meta> <total>7</total></meta><activity><when>"));
    ASSERT_TRUE(OT::xmlWellFormed(xml)) << xml;
    EXPECT_EQ("7", OT::xmlText(xml, "count(/activities/activity)"));
    // Newest first; the stored UTC time shown two hours on.
    EXPECT_EQ("2011-09-30 17:00:06", OT::xmlText(xml, "/activities/activity[1]/when"));
    EXPECT_EQ("2011-09-30 17:00:00", OT::xmlText(xml, "/activities/activity[7]/when"));
    for (int i = 0; i < 7; ++i) {
        // Newest first reverses the insertion order: `kinds[0]` has id 1 and stands at position 7,
        // `kinds[6]` has id 7 and stands at position 1.
        const std::string at = "/activities/activity[" + std::to_string(7 - i) + "]";
        EXPECT_EQ(kinds[i].word, OT::xmlText(xml, at + "/type")) << kinds[i].type;
        EXPECT_EQ("a < b & c", OT::xmlText(xml, at + "/message"));
        EXPECT_EQ("x\\<&>.txt", OT::xmlText(xml, at + "/path"));
        EXPECT_EQ("pc <&> 'q\"", OT::xmlText(xml, at + "/who"));
        EXPECT_EQ(std::to_string(i + 1), OT::xmlText(xml, at + "/id"));
    }

    const std::string page = db.activityCollectionGetXML(-1, 1, 2);
    // The total counts the matching rows, not those on the page: skipping id 7 and taking two
    // gives ids 6 and 5, still out of 7.
    EXPECT_EQ("7", OT::xmlText(page, "/activities/meta/total"));
    EXPECT_EQ("6 5", OT::xmlText(page, "concat(/activities/activity[1]/id, ' ', "
                                       "/activities/activity[2]/id)"));
    EXPECT_EQ("2", OT::xmlText(page, "count(/activities/activity)"));
    const std::string uploads = db.activityCollectionGetXML(2, 0, 10);
    EXPECT_EQ("1", OT::xmlText(uploads, "/activities/meta/total"));
    EXPECT_EQ("Upload", OT::xmlText(uploads, "/activities/activity/type"));
}

TEST_F(ActivityLog, EmptyLogExportsTheEnvelopeWithTotalZero)
{
    EXPECT_EQ("<activities><meta> <total>0</total></meta></activities>",
              db.activityCollectionGetXML(-1, 0, 10));
}

TEST_F(ActivityLog, LevelExportLeavesOutRowsOlderThanSevenDays)
{
    add(5, "old & gone", "p", 2);
    clock.advanceSeconds(8 * 24 * 3600);
    add(2, "fresh", "p", 2);
    add(2, "other level", "p", 3);
    // At the export "old" is 8 days and 3 hours old, past the seven days, and "fresh" is 3 hours
    // old.
    clock.advanceSeconds(3 * 3600);
    const std::string xml = db.activityCollectionGetXMLByLevel(2, 0, 0);
    ASSERT_TRUE(OT::xmlWellFormed(xml)) << xml;
    // The age limit applies to the listed rows but not to the total, which counts both rows of
    // level 2; for level -1 below it counts all three.
    EXPECT_EQ("2", OT::xmlText(xml, "/activities/meta/total"));
    EXPECT_EQ("1", OT::xmlText(xml, "count(/activities/activity)"));
    EXPECT_EQ("fresh", OT::xmlText(xml, "/activities/activity/message"));
    EXPECT_EQ("2", OT::xmlText(xml, "/activities/activity/type"));
    EXPECT_NE(std::string::npos, xml.find("<elapsed>3 hours ago"));
    EXPECT_EQ("3",
              OT::xmlText(db.activityCollectionGetXMLByLevel(-1, 0, 0), "/activities/meta/total"));
}

TEST_F(ActivityLog, DeletesAndIdsThatNeverComeBack)
{
    add(1);
    Sync::FSActivityPtr second = add(1);
    EXPECT_TRUE(db.activityDelete(second->getItemId()));
    EXPECT_EQ("1", sqlite(path, "select count(*) from ACTIVITY;"));
    EXPECT_TRUE(db.activityDeleteAll());
    // Ids 1 and 2 have been used, so the next is 3 even though the table is empty.
    EXPECT_EQ(3, add(1)->getItemId());

    // A failing statement is reported as a failure.
    sqlite(path, "drop table ACTIVITY;");
    EXPECT_FALSE(db.activityDelete(3));
    EXPECT_FALSE(db.activityDeleteAll());
    Sync::FSActivityPtr lost(new Sync::FSActivity(2, 1, "m", "p", "pc"));
    EXPECT_FALSE(db.activityAdd(lost));
    // When the query fails the envelope has no meta element, which tells it apart from an empty
    // log with its total of 0.
    EXPECT_EQ("<activities></activities>", db.activityCollectionGetXML(-1, 0, 10));
}

TEST(FSActivity, StoredDateMustBeInTheSortableForm)
{
    Sync::FSActivity stored(7, 2, 1, "m", "p", "2011-09-30 15:04:05", "pc");
    EXPECT_EQ(2011, stored.year());
    EXPECT_EQ(4, stored.minute());
    // The constructor itself parses the date, so a text in another form throws before an object
    // exists.
    EXPECT_THROW(Sync::FSActivity(7, 2, 1, "m", "p", "30.09.2011", "pc"), Poco::SyntaxException);
}
