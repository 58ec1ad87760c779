/*
 * Checks how UTC times are written as local time, in a display form and a sortable form, and how a
 * time span becomes a phrase. The local time tests run under a fixture that fixes the zone, since
 * their expected texts depend on it; the time span test needs no zone.
 */
#include "orvane/replies/TimeUtil.h"
#include "support/ScopedEnv.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

namespace U = Orvane::Util;

namespace {

/// Runs the test with the local time zone fixed two hours ahead of UTC, without daylight
/// saving (POSIX writes the offset with the opposite sign).
class TwoHoursAhead : public ::testing::Test {
protected:
    TwoHoursAhead() : env(new Orvane::Test::ScopedEnv)
    {
        env->set("TZ", "UTC-2");
        // The C library keeps the zone it last read, so a changed TZ takes effect reliably only
        // after tzset().
        tzset();
    }
    ~TwoHoursAhead() override
    {
        // Released by hand so that tzset() runs after the ScopedEnv is gone; a plain member would
        // be destroyed after this body, too late for that.
        env.reset();
        tzset();
    }
    std::unique_ptr<Orvane::Test::ScopedEnv> env;
};

}  // namespace

TEST_F(TwoHoursAhead, DisplayFormUsesTwelveHourClockAndDayWithoutZero)
{
    // The cases cross the clock's edges: 22:30 UTC becomes 00:30 the next day, shown as 12:30 AM,
    // 10:00 becomes noon, shown as 12:00 PM, and the last one rolls over into a new year.
    const struct {
        Poco::DateTime utc;
        std::string expected;
    } cases[] = {
        {Poco::DateTime(2011, 9, 30, 15, 4, 0), "Sep 30, 2011 05:04 PM"},
        {Poco::DateTime(2011, 9, 29, 22, 30, 0), "Sep 30, 2011 12:30 AM"},
        {Poco::DateTime(2011, 3, 5, 10, 0, 59), "Mar 5, 2011 12:00 PM"},
        {Poco::DateTime(2011, 12, 31, 23, 59, 0), "Jan 1, 2012 01:59 AM"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, U::localNiceTimeStrFromUTCTime(c.utc));
}

TEST_F(TwoHoursAhead, SortableForms)
{
    EXPECT_EQ("2011-09-30 17:04:05",
              U::localTimeStrFromUTCTime(Poco::DateTime(2011, 9, 30, 15, 4, 5)));
    EXPECT_EQ("2011-10-01 01:00:00", U::localTimeStrFromUTCStr("2011-09-30 23:00:00"));
    // Out-of-range fields must be refused, not carried over into a later date.
    EXPECT_THROW(U::localTimeStrFromUTCStr("2011-13-40 25:61:00"), Poco::SyntaxException);
}

TEST(TimeUtilTest, ReadableTimeSpanPicksTheLargestWholeUnit)
{
    // Units are cut, not rounded: 150 seconds is 2 minutes. Negative spans count as a few seconds,
    // days are the largest unit, and each text ends with a line feed.
    const Poco::Timespan::TimeDiff s = Poco::Timespan::SECONDS;
    const struct {
        Poco::Timespan span;
        std::string expected;
    } cases[] = {
        {Poco::Timespan(30 * s), "few seconds ago\n"},
        {Poco::Timespan(59 * s), "few seconds ago\n"},
        {Poco::Timespan(-600 * s), "few seconds ago\n"},
        {Poco::Timespan(60 * s), "1 minute ago\n"},
        {Poco::Timespan(90 * s), "1 minute ago\n"},
        {Poco::Timespan(150 * s), "2 minutes ago\n"},
        {Poco::Timespan(3600 * s), "1 hour ago\n"},
        {Poco::Timespan(23 * 3600 * s + 59 * 60 * s), "23 hours ago\n"},
        {Poco::Timespan(25 * 3600 * s), "1 day ago\n"},
        {Poco::Timespan(1, 5, 0, 0, 0), "1 day ago\n"},
        {Poco::Timespan(400, 0, 0, 0, 0), "400 days ago\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, U::readableTimeSpan(c.span));
}
