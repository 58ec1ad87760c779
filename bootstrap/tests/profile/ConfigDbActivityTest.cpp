// The activity log: rows, the XML pages (parsed with libxml2 and Python), deletes.

#include "ConfigDbFixture.h"

#include "support/ManualClock.h"
#include "support/XmlLint.h"

#include <Poco/DateTime.h>
#include <gtest/gtest.h>

using Orvane::Data::Activity;
using Orvane::Data::ActivityPtr;
using Orvane::Test::ConfigDbFixture;
using Orvane::Test::runTool;

namespace {

// Poco counts both time spans and timestamp differences in microseconds, so this can be subtracted
// from a timestamp directly.
const Poco::Timestamp::TimeDiff kDay = Poco::Timespan::DAYS;

// The text of an XPath expression over the XML, as libxml2 evaluates it; a page it cannot
// read fails the test.
std::string xpath(const std::string& xml, const std::string& expression)
{
    // EXPECT is used because gtest's ASSERT macros return without a value and so only fit
    // functions returning void.
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(xml)) << xml;
    return Orvane::Test::xmlText(xml, expression);
}

// For each page (one Python run for all): the total and the listed ids in order,
// "total:id,id,...".
std::vector<std::string> listedIds(const std::vector<std::string>& pages)
{
    // Each page is followed by the character 0x1E, which XML 1.0 does not allow in a document, so
    // it cannot occur inside a page. The script drops the empty piece after the last separator.
    std::string input;
    for (const std::string& page : pages) input += page + '\x1e';
    const Orvane::Test::ToolResult result =
        runTool("python3",
                {"-c", "import sys, xml.etree.ElementTree as E\n"
                       "for page in sys.stdin.read().split('\\x1e')[:-1]:\n"
                       "    r = E.fromstring(page)\n"
                       "    print(r.find('meta/total').text + ':' + "
                       "','.join(a.find('id').text for a in r.findall('activity')))"},
                input);
    EXPECT_EQ(0, result.exitCode) << result.err << input;
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // Takes only lines ended by a line break, which print writes after each page. An output of
    // "5:4,3" and "2:3" on two lines gives two elements, in the order of the pages.
    for (std::string::size_type end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(result.out.substr(start, end - start));
    }
    return lines;
}

class ConfigDbActivityTest : public ConfigDbFixture {
protected:
    // Adds an entry dated `daysAgo` days before the driven now; returns its id.
    int add(int daysAgo, Activity::Level level, Activity::Source source, const std::string& message)
    {
        // An entry takes its date when it is built, not when it is stored. The clock is therefore
        // set back just for the constructor and restored before the add, so that later ages count
        // from the same now.
        const Poco::Timestamp now = clock.now();
        clock.set(now - daysAgo * kDay);
        ActivityPtr activity(new Activity(level, source, message));
        clock.set(now);
        EXPECT_TRUE(db.activityAdd(activity));
        return activity->getID();
    }

    // Stands still unless a test moves it; it starts at the 2020-01-01 00:00:00 that the stored
    // row below shows.
    Orvane::Util::ManualClock clock;
};

TEST_F(ConfigDbActivityTest, EmptyLogPage)
{
    // An empty log still reports a total of 0, which sets it apart from the bare envelope given on
    // an error.
    EXPECT_EQ("<activities><meta> <total>0</total></meta></activities>",
              db.activityCollectionGetXML(-1, 0, 10));
    EXPECT_EQ("<activities><meta> <total>0</total></meta></activities>",
              db.activityCollectionGetXMLByLevel(-1, 0, 10));
}

TEST_F(ConfigDbActivityTest, StoredRowAndReadBack)
{
    const int id = add(0, Activity::LEVEL_WARNING, Activity::SOURCE_GROUP, "it's <b> & more");
    // The message is stored raw, with quote and markup characters intact; escaping belongs to the
    // XML page. Level and source are stored as their numbers, here 3 and 5.
    EXPECT_EQ(std::to_string(id) + "|2020-01-01 00:00:00|3|5|it's <b> & more\n",
              query("SELECT ITEMID, DATE, LEVEL, SOURCE, MESSAGE FROM ACTIVITY;"));
    std::vector<ActivityPtr> activities;
    ASSERT_TRUE(db.activityCollectionGet(activities));
    ASSERT_EQ(1u, activities.size());
    EXPECT_EQ(id, activities[0]->getID());
    EXPECT_EQ(Activity::LEVEL_WARNING, activities[0]->getLevel());
    EXPECT_EQ(Activity::SOURCE_GROUP, activities[0]->getSource());
    EXPECT_EQ("it's <b> & more", activities[0]->getMessage());
    EXPECT_EQ("2020-01-01 00:00:00", activities[0]->getDateDB());
}

TEST_F(ConfigDbActivityTest, PageIsWellFormedAndMessagesReadBackEqual)
{
    add(2, Activity::LEVEL_INFO, Activity::SOURCE_GROUP, "older");
    const int id = add(0, Activity::LEVEL_WARNING, Activity::SOURCE_GROUP, "a < b && \"c\" > 'd'");
    // The 5 is the number of SOURCE_GROUP, so both entries match and the newer one comes first.
    const std::string xml = db.activityCollectionGetXML(5, 0, 10);
    EXPECT_EQ("a < b && \"c\" > 'd'", xpath(xml, "string(/activities/activity[1]/message)"));
    EXPECT_EQ(std::to_string(id), xpath(xml, "string(/activities/activity[1]/id)"));
    EXPECT_EQ("3", xpath(xml, "string(/activities/activity[1]/level)"));
    EXPECT_EQ("5", xpath(xml, "string(/activities/activity[1]/source)"));
    EXPECT_EQ("2", xpath(xml, "string(/activities/meta/total)"));
    EXPECT_NE(std::string::npos,
              xpath(xml, "string(/activities/activity[2]/elapsed)").find("2 days ago"));
    EXPECT_EQ("older", xpath(xml, "string(/activities/activity[2]/message)"));
}

TEST_F(ConfigDbActivityTest, PagingAndFilters)
{
    // ids 1..5, newest last; sources 5,5,9,5,9; levels 2,3,2,3,2.
    add(5, Activity::LEVEL_INFO, Activity::SOURCE_GROUP, "1");
    add(4, Activity::LEVEL_WARNING, Activity::SOURCE_GROUP, "2");
    add(3, Activity::LEVEL_INFO, Activity::SOURCE_INVITATION, "3");
    add(2, Activity::LEVEL_WARNING, Activity::SOURCE_GROUP, "4");
    add(1, Activity::LEVEL_INFO, Activity::SOURCE_INVITATION, "5");
    // The expected text is the total, a colon and the listed ids.
    struct Case {
        int source, start, count;
        const char* expected;
    };
    // A source of -1 means all, start skips entries from the newest, and a count of 0 or less sets
    // no limit: start 1 with count -3 lists 4,3,2,1. The total is taken after the filter but
    // before paging, so source 9 has ids 5 and 3, skips 5 and gives "2:3".
    const std::vector<Case> cases = {Case{-1, 0, 10, "5:5,4,3,2,1"}, Case{-1, 0, 0, "5:5,4,3,2,1"},
                                     Case{-1, 1, -3, "5:4,3,2,1"},   Case{-1, 1, 2, "5:4,3"},
                                     Case{-1, 7, 2, "5:"},           Case{5, 0, 10, "3:4,2,1"},
                                     Case{9, 1, 10, "2:3"},          Case{7, 0, 10, "0:"}};
    std::vector<std::string> pages;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        pages.push_back(db.activityCollectionGetXML(c.source, c.start, c.count));
        expected.push_back(c.expected);
    }
    pages.push_back(db.activityCollectionGetXMLByLevel(3, 0, 10));
    // Level 3 belongs to ids 2 and 4.
    expected.push_back("2:4,2");
    EXPECT_EQ(expected, listedIds(pages));
}

TEST_F(ConfigDbActivityTest, ByLevelStopsAtTheFirstEntryOlderThanAWeek)
{
    // Ids 1 to 5 go to the ages 10, 9, 3, 2 and 1 days, so here a higher id means a newer entry.
    for (int days : {10, 9, 3, 2, 1}) add(days, Activity::LEVEL_INFO, Activity::SOURCE_GROUP, "x");
    // Exactly 7 whole days old still counts as within the week.
    add(7, Activity::LEVEL_WARNING, Activity::SOURCE_GROUP, "seven");
    // Level 2 and all levels stop at the first older entry (the total still counts them);
    // the source listing has no such cut.
    EXPECT_EQ((std::vector<std::string>{"6:5,4,3,6", "5:5,4,3", "6:5,4,3,6,2,1"}),
              listedIds({db.activityCollectionGetXMLByLevel(-1, 0, 10),
                         db.activityCollectionGetXMLByLevel(2, 0, 10),
                         db.activityCollectionGetXML(-1, 0, 10)}));
}

TEST_F(ConfigDbActivityTest, DeletesReportDatabaseErrors)
{
    const int id = add(0, Activity::LEVEL_INFO, Activity::SOURCE_GROUP, "a");
    add(0, Activity::LEVEL_INFO, Activity::SOURCE_GROUP, "b");
    // An id that does not exist is no error.
    EXPECT_TRUE(db.activityDelete(999));
    EXPECT_TRUE(db.activityDelete(id));
    EXPECT_EQ("b\n", query("SELECT MESSAGE FROM ACTIVITY;"));
    // Makes the deletion of any row fail inside SQLite, to tell a database error from a delete
    // that matches nothing.
    sql("CREATE TRIGGER keep BEFORE DELETE ON ACTIVITY BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    // The id must be that of the remaining entry "b", because the trigger fires only for a row
    // that is really being deleted.
    EXPECT_FALSE(db.activityDelete(id + 1));
    EXPECT_FALSE(db.activityDeleteAll());
    // Each of the two refused deletes logs one error.
    EXPECT_EQ(2, errorCount());
    sql("DROP TRIGGER keep;");
    EXPECT_TRUE(db.activityDeleteAll());
    EXPECT_EQ("0\n", query("SELECT count(*) FROM ACTIVITY;"));
}

TEST_F(ConfigDbActivityTest, QueryErrorGivesTheEmptyEnvelope)
{
    // The new table lacks the date, level, source and message columns, so the statements fail
    // although a table of that name exists.
    sql("DROP TABLE ACTIVITY; CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY, WHEN_ TEXT);",
        false);
    ASSERT_TRUE(db.openDB(path, ""));
    // The envelope without a meta element marks a failed query.
    EXPECT_EQ("<activities></activities>", db.activityCollectionGetXML(-1, 0, 10));
    EXPECT_EQ("<activities></activities>", db.activityCollectionGetXMLByLevel(2, 0, 10));
    EXPECT_FALSE(db.activityAdd(
        ActivityPtr(new Activity(Activity::LEVEL_INFO, Activity::SOURCE_GROUP, "x"))));
}

TEST(ConfigDbActivityUnopened, AnswersEmpty)
{
    // Made without the fixture, so this database has never been opened; the calls must answer as
    // they do after an error and not crash.
    Orvane::Misc::ConfigDb db;
    std::vector<ActivityPtr> activities;
    ActivityPtr activity(new Activity(Activity::LEVEL_INFO, Activity::SOURCE_GROUP, "x"));
    EXPECT_FALSE(db.activityAdd(activity));
    // A failed add leaves the entry without an id.
    EXPECT_EQ(0, activity->getID());
    EXPECT_FALSE(db.activityCollectionGet(activities));
    EXPECT_EQ("<activities></activities>", db.activityCollectionGetXML(-1, 0, 10));
    EXPECT_EQ("<activities></activities>", db.activityCollectionGetXMLByLevel(-1, 0, 10));
    EXPECT_FALSE(db.activityDelete(1));
    EXPECT_FALSE(db.activityDeleteAll());
}

}  // namespace
