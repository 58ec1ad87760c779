// The Group, Activity and RemoteAccessHistoryItem records.

#include "orvane/profile/Activity.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/RemoteAccessHistoryItem.h"
#include "support/ManualClock.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

using Orvane::Data::Activity;
using Orvane::Data::Group;
using Orvane::Data::GroupPtr;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Orvane::Data::RemoteAccessHistoryItem;

namespace {

// Checks the defaults, copies and text forms of three small record types. Groups share their
// picture between copies until one is given another, while activities and access history items
// turn dates to and from sortable UTC text. The driven clock fixes the time that records made
// without a date take.
TEST(GroupRecord, EmptyGroupHasAZeroBytePictureAndCopiesShareIt)
{
    Group group;
    EXPECT_TRUE(group.getGroupID().isNull());
    ASSERT_TRUE(group.getImage());
    EXPECT_EQ(0u, group.getImage()->getTotalBytes());
    Group copy(group);
    EXPECT_EQ(group.getImage().get(), copy.getImage().get());
    // Points only the copy at a new picture; the original keeps its zero-byte one.
    copy.setImage(RawDataPtr(new RawData(Poco::UInt64(4))));
    EXPECT_EQ(0u, group.getImage()->getTotalBytes());
    std::vector<GroupPtr> groups{GroupPtr(new Group()), GroupPtr(new Group(copy))};
    EXPECT_EQ(groups[1].get(), Group::getFromCollection(groups, 1).get());
}

TEST(ActivityRecord, DatesAreSortableUTC)
{
    // Has to exist before fresh is made, because that constructor takes the current time.
    Orvane::Util::ManualClock clock;  // 2020-01-01 00:00:00 UTC
    Activity fresh(Activity::LEVEL_INFO, Activity::SOURCE_LOGIN, "in");
    EXPECT_EQ("2020-01-01 00:00:00", fresh.getDateDB());
    EXPECT_EQ(0, fresh.getID());
    Activity stored(12, Activity::LEVEL_WARNING, Activity::SOURCE_STORAGE, "full",
                    "2010-03-07 14:05:09");
    EXPECT_EQ("2010-03-07 14:05:09", stored.getDateDB());
    EXPECT_EQ(14, stored.getDate().hour());
    EXPECT_EQ(12, stored.getID());
    // Month 13, day 45 and hour 99 are out of range, so the constructor throws instead of keeping
    // a bad date.
    EXPECT_THROW(
        Activity(1, Activity::LEVEL_INFO, Activity::SOURCE_LOGIN, "x", "2010-13-45 99:00:00"),
        Poco::SyntaxException);
}

TEST(RemoteAccessHistoryItemRecord, ParsesItsTexts)
{
    RemoteAccessHistoryItem item("bob@host.example", "2010-03-04 05:06:07");
    EXPECT_EQ("bob@host.example", item.getPeerIdDB());
    EXPECT_EQ("bob", item.getPeerID().getUser());
    EXPECT_EQ("2010-03-04 05:06:07", item.getDateDB());
    Orvane::Util::ManualClock clock;
    EXPECT_EQ("2020-01-01 00:00:00", RemoteAccessHistoryItem().getDateDB());
    // User and host are both empty, which leaves only the separator.
    EXPECT_EQ("@", RemoteAccessHistoryItem().getPeerIdDB());
}

}  // namespace
