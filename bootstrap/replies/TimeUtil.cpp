/*
 * Turns time spans and UTC times into text for display. Ages go through the translation lookup,
 * while clock times are shifted to local time and then formatted.
 */
#include "orvane/replies/TimeUtil.h"

#include "orvane/replies/PoManagerAccessor.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timezone.h>

namespace Orvane {
namespace Util {

namespace {

// Gives text such as "Jan 5, 2024 03:07 PM", on a 12-hour clock.
const char displayFormat[] = "%b %e, %Y %h:%M %A";

// The texts bring their own leading blank, so 3 days become "3 days ago" and a line feed.
std::string age(int count, const char* one, const char* many)
{
    return std::to_string(count) + Orvane::PoManager()->getTranslation(count == 1 ? one : many) +
           "\n";
}

Poco::DateTime toLocal(const Poco::DateTime& utc)
{
    // Timespan counts microseconds: an offset of 3600 seconds becomes 3,600,000,000, too large for
    // 32 bits, hence the cast before the product.
    return utc + Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(Poco::Timezone::tzd()) *
                                Poco::Timespan::SECONDS);
}

}  // namespace

// The largest whole unit wins and the rest is dropped: 90 minutes give "1 hour ago". Zero and
// negative spans give the "few seconds" text.
std::string readableTimeSpan(const Poco::Timespan& span)
{
    if (span.days() > 0) return age(span.days(), " day ago", " days ago");
    if (span.totalHours() > 0) return age(span.totalHours(), " hour ago", " hours ago");
    if (span.totalMinutes() <= 0)
        return Orvane::PoManager()->getTranslation("few seconds ago") + "\n";
    return age(span.totalMinutes(), " minute ago", " minutes ago");
}

std::string localTimeStrFromUTCStr(const std::string& text)
{
    // The parser requires this output, but the text is taken as UTC and the value is not used.
    int zone = 0;
    Poco::DateTime utc =
        Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, text, zone);
    return localTimeStrFromUTCTime(utc);
}

std::string localTimeStrFromUTCTime(const Poco::DateTime& time)
{
    return Poco::DateTimeFormatter::format(toLocal(time), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

std::string localNiceTimeStrFromUTCTime(const Poco::DateTime& time)
{
    return Poco::DateTimeFormatter::format(toLocal(time), displayFormat);
}

}  // namespace Util
}  // namespace Orvane
