// The activity log commands on a real profile database, through the real dispatcher and
// sync proxy: pages by source and by level over a log of 25 entries, ages on the driven
// clock, and the delete commands.

#include "usermanager/PeerProfileFixture.h"

#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// Sends text queries to the activity operations and checks the XML that comes back against a log
// whose contents are known exactly. SetUp fills that log anew for each test and keeps the id the
// store gave each entry; newest() turns ranges of entry numbers into the id lists a page should
// hold. activityIdsOf() and activityTotalOf() read the same two facts out of an answer, so a test
// compares expected and returned pages directly. The tests depend on the fixture's order: old
// entries go first, then the clock moves before each add.
const int kActivityEntries = 25;

/// The ids of the activity elements, in document order.
std::vector<std::string> activityIdsOf(const std::string& xml)
{
    // EXPECT and not ASSERT, because gtest's fatal checks can only return from a void function. A
    // malformed answer is reported with its text and the reading goes on.
    EXPECT_TRUE(xmlWellFormed(xml)) << xml;
    std::vector<std::string> ids;
    const int count = std::atoi(xmlText(xml, "count(/activities/activity)").c_str());
    // XPath positions start at 1, so the loop runs from 1 up to and including the count.
    for (int i = 1; i <= count; ++i)
        ids.push_back(xmlText(xml, "/activities/activity[" + std::to_string(i) + "]/id"));
    return ids;
}

// The total counts what the filter matches in the whole log, not what the page holds: a page of 10
// still says 25.
std::string activityTotalOf(const std::string& xml)
{
    return xmlText(xml, "/activities/meta/total");
}

// 25 entries a minute apart, the newest last: every fifth a failure (level 3), the odd ones
// of groups (source 5), the others of invitations (source 9).
class ActivityCommandsTest : public PeerProfileTest {
protected:
    // Leaves exactly 25 entries whose index decides source and level. Odd numbers 1 to 23 make 12
    // group entries and the even ones 13 invitations; 0, 5, 10, 15 and 20 make the 5 warnings.
    void SetUp() override
    {
        PeerProfileTest::SetUp();
        // Without this the totals would count one entry more than the tests expect.
        ASSERT_TRUE(db().activityDeleteAll());  // the log-in's entry
        for (int i = 0; i < kActivityEntries; ++i) {
            // The clock moves before the add, so the last entry has an age of zero when SetUp
            // ends.
            clock.advanceSeconds(60);
            // The message carries markup characters on purpose: they must be escaped in the XML
            // and come back unchanged when it is parsed.
            Data::ActivityPtr entry(new Data::Activity(
                i % 5 == 0 ? Data::Activity::LEVEL_WARNING : Data::Activity::LEVEL_INFO,
                i % 2 ? Data::Activity::SOURCE_GROUP : Data::Activity::SOURCE_INVITATION,
                "entry <" + std::to_string(i) + "> & co"));
            ASSERT_TRUE(db().activityAdd(entry));
            // The id is read after the add, since it is the store that assigns it.
            ids.push_back(std::to_string(entry->getID()));
        }
    }

    /// The ids of the entries `from`, `from` - 1, ... down to `to` (newest first).
    std::vector<std::string> newest(int from, int to, int step = 1) const
    {
        // With a step of 2, newest(23, 19, 2) gives entries 23, 21 and 19, the three latest of
        // groups.
        std::vector<std::string> page;
        for (int i = from; i >= to; i -= step) page.push_back(ids[i]);
        return page;
    }

    // Indexed by entry number, so ids[3] belongs to "entry <3>"; kept as text to compare with XML
    // values.
    std::vector<std::string> ids;
};

}  // namespace

TEST_F(ActivityCommandsTest, PagesBySourceAndByLevelNewestFirst)
{
    struct Case {
        std::string operation;
        std::string query;
        std::string total;
        std::vector<std::string> ids;
    };
    // The cases cover the paging edges: start 20 of 25 leaves a short page of 5, a negative start
    // counts as 0, and num 0 means no limit. A filter of -1 takes all entries, while a source that
    // is not a number matches none but still gets a total.
    const Case cases[] = {
        {"getactivity", "source=-1&start=0&num=10", "25", newest(24, 15)},
        {"getactivity", "source=-1&start=20&num=10", "25", newest(4, 0)},
        {"getactivity", "source=-1&start=-4&num=0", "25", newest(24, 0)},
        {"getactivity", "source=5&start=0&num=3", "12", newest(23, 19, 2)},
        {"getactivity", "source=x&start=0&num=3", "0", {}},
        {"getactivitybylevel", "level=3&start=0&num=0", "5", newest(20, 0, 5)},
        {"getactivitybylevel", "level=-1&start=24&num=1", "25", newest(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation + "?" + c.query);
        const std::string xml = askWith(c.operation, c.query);
        EXPECT_EQ(c.total, activityTotalOf(xml)) << xml;
        EXPECT_EQ(c.ids, activityIdsOf(xml));
    }
    // Leaving out any one of the three parameters gives a bare root element without a total,
    // unlike a filter that matches nothing.
    for (const char* query : {"start=0&num=10", "source=-1&num=10", "source=-1&start=0"})
        EXPECT_EQ("<activities></activities>", askWith("getactivity", query)) << query;
    EXPECT_EQ("<activities></activities>", askWith("getactivitybylevel", "start=0&num=10"));

    const std::string xml = askWith("getactivity", "source=-1&start=0&num=1");
    // A find result of 0 means the answer begins with this text, which pins the exact layout of
    // the head, its space included.
    EXPECT_EQ(0u, xml.find("<activities><meta> <total>25</total></meta><activity>")) << xml;
    EXPECT_EQ("elapsed,source,level,id,message", childNames(xml, "/activities/activity"));
    std::vector<std::string> texts;
    ASSERT_TRUE(xmlTexts(xml,
                         {"/activities/activity/source", "/activities/activity/level",
                          "/activities/activity/message"},
                         texts));
    // Entry 24 is even, so its source is 9, and 24 % 5 is 4, so its level is 2.
    EXPECT_EQ((std::vector<std::string>{"9", "2", "entry <24> & co"}), texts);
}

TEST_F(ActivityCommandsTest, AgesAreReadOnTheDrivenClock)
{
    const std::string query = "source=-1&start=0&num=1";
    // Only the start of the text is checked; the newest entry was added at the current clock time.
    EXPECT_EQ(0u, xmlText(askWith("getactivity", query), "/activities/activity/elapsed")
                      .find("few seconds ago"));
    // 27 hours is one day and three hours, so the age must be cut down to whole days.
    clock.advanceSeconds(27 * 3600);
    EXPECT_EQ(
        0u,
        xmlText(askWith("getactivity", query), "/activities/activity/elapsed").find("1 day ago"));
}

TEST_F(ActivityCommandsTest, DeletesReportWhatTheStoreReports)
{
    struct Case {
        std::string query;
        std::string result;
    };
    // Only an id that is missing or empty is refused; the result does not tell whether an entry
    // was there.
    const Case cases[] = {
        {"itemid=" + ids[3], "1"},
        {"itemid=999999", "1"},  // no such entry: the store still reports true
        {"itemid=", "0"},
        {"", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Result deleted = resultOf(askWith("deleteactivity", c.query));
        EXPECT_EQ("deleteactivity", deleted.type);
        EXPECT_EQ(c.result, deleted.result);
        EXPECT_EQ("", deleted.message);
    }
    // Just one of the four requests removed an entry, 25 - 1 = 24.
    EXPECT_EQ("24", activityTotalOf(askWith("getactivity", "source=-1&start=0&num=1")));

    const Result all = resultOf(askWith("deleteallactivity", ""));
    EXPECT_EQ("deleteallactivity", all.type);
    EXPECT_EQ("1", all.result);
    EXPECT_EQ("0", activityTotalOf(askWith("getactivity", "source=-1&start=0&num=0")));
    // The table's sequence goes on after a delete of everything.
    Data::ActivityPtr next(
        new Data::Activity(Data::Activity::LEVEL_INFO, Data::Activity::SOURCE_LOGIN, "next"));
    ASSERT_TRUE(service->getActivityManager()->activityAdd(next));
    // The last id of SetUp plus one: ids are not handed out again although the table was emptied
    // in between.
    EXPECT_EQ(std::stoi(ids.back()) + 1, next->getID());
}
