/*
 * Checks when a StatsGroup posts its counters, what the update message holds, and how counters
 * behave at their limits. The groups are given a CapturingDispatcher, which stores posted messages
 * in a list, so tests see updates at once without a running dispatcher or service. Counters are
 * bound to a name and an index before use and then changed by index. Values are read back either
 * from a posted update through rowOf() or directly with getStatsXML().
 */
#include "support/DispatchTestSupport.h"
#include "orvane/dispatch/DeferredDispatcher.h"
#include "orvane/dispatch/StatsGroup.h"
#include "support/LogTap.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <mutex>

using namespace Orvane;
using Orvane::Test::LogTap;
using Orvane::Test::hasLine;

namespace {

/// Keeps what is posted to it instead of queueing it.
class CapturingDispatcher : public System::DeferredDispatcher {
public:
    using System::Dispatcher::postMessage;
    // Overriding this overload would hide the base class's others, which the using declaration
    // above keeps callable.
    void postMessage(const Data::MessagePtr& message) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _posted.push_back(message);
    }
    // Returns a copy of the list made under the lock, so the caller can index it while more
    // messages are posted.
    std::vector<Data::MessagePtr> posted()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _posted;
    }

private:
    std::mutex _mutex;
    std::vector<Data::MessagePtr> _posted;
};

/// The group row carried by an update.
Data::VariantRow rowOf(const Data::MessagePtr& update, const std::string& group)
{
    // The counters travel as a serialized table in the message's raw data, so they are parsed back
    // here. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value; after a failed one the lookup still runs.
    Data::VariantTable table;
    EXPECT_TRUE(table.read(
        Data::RawDataPtr(new Data::RawData(update->getRawData(), update->getRawDataLen(), false))));
    EXPECT_TRUE(table.hasRow(group));
    return table[group];
}

}  // namespace

TEST(StatsGroupTest, AutomaticUpdateGoesOutOnTheChangeAfterTheThreshold)
{
    CapturingDispatcher dispatcher;
    // A threshold of 50 changes, two integer counters, no double counters, automatic updates on.
    System::StatsGroup group("Lookup", &dispatcher, 50, 2, 0, true);
    group.bindInt("Sent", 0);
    group.bindInt("Received", 1);
    for (int i = 0; i < 50; ++i) group.incrementInt(0);
    EXPECT_TRUE(dispatcher.posted().empty());
    // The 51st change sends the update and is itself included: Sent is 50 and Received is 1.
    // Changes to different counters add to the same count.
    group.incrementInt(1);
    ASSERT_EQ(1u, dispatcher.posted().size());
    for (int i = 0; i < 50; ++i) group.incrementInt(0);  // the count started again
    EXPECT_EQ(1u, dispatcher.posted().size());
    group.incrementInt(0);
    ASSERT_EQ(2u, dispatcher.posted().size());

    Data::MessagePtr update = dispatcher.posted()[0];
    EXPECT_EQ("bootstatsservice", update->getToService());
    EXPECT_EQ("PUT", update->getOperation());
    // The message's own variant table does not hold the group; only the raw data does.
    EXPECT_TRUE(update->getVariantTable().hasRow("Lookup") == false);
    EXPECT_EQ(Data::AuthKey::AUTH_SOURCE_INTERNAL, update->getAuthKey().authSource());
    EXPECT_EQ(Data::AuthKey::AUTH_ROLE_OWNER, update->getAuthKey().authRole());
    EXPECT_EQ(Data::AuthKey::AUTH_LOCATION_LOCAL, update->getAuthKey().authLocation());
    Data::VariantRow first = rowOf(update, "Lookup");
    EXPECT_EQ(Data::VariantField::TYPE_UINT32, first["Sent"].type());
    EXPECT_EQ(50u, first["Sent"].getUInt32());
    EXPECT_EQ(1u, first["Received"].getUInt32());
    // The second update carries running totals, not the difference since the first: 50 + 50 + 1 =
    // 101.
    EXPECT_EQ(101u, rowOf(dispatcher.posted()[1], "Lookup")["Sent"].getUInt32());
}

TEST(StatsGroupTest, WithoutAutomaticUpdatesOnlySendUpdateSends)
{
    CapturingDispatcher dispatcher;
    System::StatsGroup group("Timers", &dispatcher, 50, 2, 1, false);
    group.bindInt("Started", 0);
    group.bindInt("Stopped", 1);
    group.bindDouble("Load", 0);
    // Twice the threshold, to show that the count alone sends nothing when automatic updates are
    // off.
    for (int i = 0; i < 100; ++i) group.incrementInt(0);
    group.updateInt(1, 7);
    // updateInt() sets the value and addInt() adds to it: 7 + 3 = 10.
    group.addInt(1, 3);
    group.updateDouble(0, 0.25);
    EXPECT_TRUE(dispatcher.posted().empty());

    group.sendUpdate();
    ASSERT_EQ(1u, dispatcher.posted().size());
    Data::VariantRow row = rowOf(dispatcher.posted()[0], "Timers");
    // Two integers and one double share the row, although both kinds are indexed from 0.
    EXPECT_EQ(3, row.getNumFields());
    EXPECT_EQ(100u, row["Started"].getUInt32());
    EXPECT_EQ(10u, row["Stopped"].getUInt32());
    EXPECT_EQ(Data::VariantField::TYPE_DOUBLE, row["Load"].type());
    // 0.25 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(0.25, row["Load"].getDouble());
}

TEST(StatsGroupTest, IndexesOutOfRangeFailAndChangeNothing)
{
    LogTap log("Stats");
    CapturingDispatcher dispatcher;
    System::StatsGroup group("G", &dispatcher, 50, 2, 1, true);
    group.bindInt("A", 0);
    group.bindInt("B", 1);
    group.bindDouble("D", 0);
    group.updateInt(0, 3);
    // The XML holds names as well as values, so comparing it at the end also catches a failed bind
    // that changed a name.
    const std::string before = group.getStatsXML();

    // Two integer counters allow the indexes 0 and 1, so 2 is the first one outside.
    EXPECT_THROW(group.incrementInt(2), Poco::AssertionViolationException);
    EXPECT_TRUE(hasLine(log.lines(), "IncrementInt : 2 ... 2"));
    EXPECT_THROW(group.updateInt(-1, 1), Poco::AssertionViolationException);
    EXPECT_THROW(group.addInt(5, 1), Poco::AssertionViolationException);
    EXPECT_THROW(group.bindInt("C", 2), Poco::AssertionViolationException);
    // There is a single double counter, so index 1 is already outside, though it is valid for
    // integers.
    EXPECT_THROW(group.updateDouble(1, 1.0), Poco::AssertionViolationException);
    EXPECT_THROW(group.bindDouble("E", 1), Poco::AssertionViolationException);
    // Repeats the failing call to look at its message, which must name the broken condition. That
    // it throws was checked above.
    try {
        group.updateDouble(1, 1.0);
    } catch (const Poco::AssertionViolationException& e) {
        EXPECT_NE(std::string::npos, e.message().find("a_index < m_numDoubleStats"));
    }
    EXPECT_EQ(before, group.getStatsXML());
}

TEST(StatsGroupTest, IntegerCountersWrapAtTwoToTheThirtyTwo)
{
    CapturingDispatcher dispatcher;
    System::StatsGroup group("G", &dispatcher, 50, 2, 0, false);
    group.bindInt("A", 0);
    group.bindInt("B", 1);
    // The largest 32-bit value plus 1 wraps to 0. For the other counter, 4294967294 + 5 =
    // 4294967299, less 4294967296 leaves 3.
    group.updateInt(0, 4294967295u);
    group.incrementInt(0);
    group.updateInt(1, 4294967294u);
    group.addInt(1, 5);
    EXPECT_EQ("<A>0</A><B>3</B>", group.getStatsXML());
}

TEST(StatsGroupTest, XmlIsTheBareCountersBackToBack)
{
    CapturingDispatcher dispatcher;
    System::StatsGroup group("G", &dispatcher, 50, 2, 1, false);
    group.bindInt("A", 0);
    group.bindInt("B", 1);
    group.bindDouble("Rate", 0);
    group.updateInt(0, 3);
    group.updateInt(1, 4);
    // Two thirds cannot be written exactly; the expected text is rounded to six digits. The
    // integers come before the double, and no element encloses them.
    group.updateDouble(0, 2.0 / 3.0);
    EXPECT_EQ("<A>3</A><B>4</B><Rate>0.666667</Rate>", group.getStatsXML());
}
