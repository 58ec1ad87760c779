// The activity log of the logged-in profile, as the activity page pages through it.

#include "ProfileTestSupport.h"
#include "support/ManualClock.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;
using Data::Activity;
using Data::ActivityPtr;

namespace {

// The profile is laid out and logged in with this same key.
const std::string kKey = keyOf("alice password");

TEST(ActivityManager, PagesNewestFirstWithTheFilteredTotal)
{
    // The clock is driven by hand, so the elapsed texts below do not depend on how long the test
    // runs.
    Util::ManualClock clock;
    DataRoot root;
    layOutProfile(root, {"alice", kKey, "Alice", "hint", "alice@x.org"});
    TestOwner owner;
    Data::ActivityManager& log = owner.activities;

    ActivityPtr early(new Activity(Activity::LEVEL_INFO, Activity::SOURCE_LOGIN, "early"));
    EXPECT_FALSE(log.activityAdd(early));  // nobody logged in: lost
    // The id stays 0 until an entry has been stored.
    EXPECT_EQ(0, early->getID());
    // Without a login the result is an empty string, not an envelope with a total of 0.
    EXPECT_EQ("", log.activityCollectionGetXML(-1, 0, 0));
    EXPECT_EQ("", log.activityCollectionGetXMLByLevel(-1, 0, 0));
    std::vector<ActivityPtr> none;
    EXPECT_FALSE(log.activityCollectionGet(none));

    std::string message;
    ASSERT_TRUE(owner.profiles.loginProfile("alice", kKey, root.path(), false, message)) << message;
    // Left in place, the login's entry would make the unfiltered totals 6 instead of 5.
    ASSERT_TRUE(log.activityDeleteAll());  // the login's own entry
    const struct {
        Activity::Level level;
        Activity::Source source;
        const char* text;
    } entries[] = {
        {Activity::LEVEL_INFO, Activity::SOURCE_GROUP, "group <a> & b"},
        {Activity::LEVEL_WARNING, Activity::SOURCE_PLUGIN, "plug-in failed"},
        {Activity::LEVEL_INFO, Activity::SOURCE_GROUP, "group c"},
        {Activity::LEVEL_INFO, Activity::SOURCE_INVITATION, "invited"},
        {Activity::LEVEL_INFO, Activity::SOURCE_GROUP, "group d"},
    };
    std::vector<int> ids;
    for (const auto& e : entries) {
        ActivityPtr activity(new Activity(e.level, e.source, e.text));
        ASSERT_TRUE(log.activityAdd(activity));
        ids.push_back(activity->getID());
        // Time also moves on after the last entry, so the newest is 120 seconds old when the page
        // is built, which gives the "2 minutes ago" below. The gaps also give every entry a date
        // of its own to sort by.
        clock.advanceSeconds(120);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_GT(ids[0], 0);

    // Everything, newest first.
    const std::string all = log.activityCollectionGetXML(-1, 0, 0);
    ASSERT_TRUE(xmlWellFormed(all)) << all;
    EXPECT_EQ("5", xmlText(all, "/activities/meta/total"));
    EXPECT_EQ("5", xmlText(all, "count(/activities/activity)"));
    EXPECT_EQ("group d", xmlText(all, "/activities/activity[1]/message"));
    EXPECT_EQ(std::to_string(ids[4]), xmlText(all, "/activities/activity[1]/id"));
    EXPECT_EQ("2 minutes ago\n", xmlText(all, "/activities/activity[1]/elapsed"));
    // The oldest entry comes last, and its markup characters read back as they were stored.
    EXPECT_EQ("group <a> & b", xmlText(all, "/activities/activity[5]/message"));
    // A position of 0 means the page starts with exactly this text, including the blank after the
    // meta tag.
    EXPECT_EQ(0u, all.find("<activities><meta> <total>5</total></meta><activity>"));

    // One source, second page of two: the filtered total, the page's entries.
    const std::string page = log.activityCollectionGetXML(Activity::SOURCE_GROUP, 2, 2);
    ASSERT_TRUE(xmlWellFormed(page)) << page;
    // Three entries have this source: "group d", "group c" and "group <a> & b". Skipping two
    // leaves only the last, although the page could hold two, and the total still counts all
    // three.
    EXPECT_EQ("3", xmlText(page, "/activities/meta/total"));
    EXPECT_EQ("1", xmlText(page, "count(/activities/activity)"));
    EXPECT_EQ("group <a> & b", xmlText(page, "/activities/activity[1]/message"));
    EXPECT_EQ("5", xmlText(page, "/activities/activity[1]/source"));

    // Beyond the end: the envelope with the total and no entry.
    const std::string beyond = log.activityCollectionGetXML(-1, 9, 3);
    // Skipping 9 of 5 entries is no error.
    EXPECT_EQ("<activities><meta> <total>5</total></meta></activities>", beyond);

    const std::string warnings = log.activityCollectionGetXMLByLevel(Activity::LEVEL_WARNING, 0, 0);
    ASSERT_TRUE(xmlWellFormed(warnings)) << warnings;
    // The total follows the level filter as well: one warning among five entries.
    EXPECT_EQ("1", xmlText(warnings, "/activities/meta/total"));
    EXPECT_EQ("plug-in failed", xmlText(warnings, "/activities/activity/message"));

    // The other four entries must survive a delete by id.
    EXPECT_TRUE(log.activityDelete(ids[1]));
    std::vector<ActivityPtr> left;
    EXPECT_TRUE(log.activityCollectionGet(left));
    EXPECT_EQ(4u, left.size());
    owner.profiles.logoutProfile();
}

}  // namespace
