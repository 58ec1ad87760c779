#pragma once
// TimeUtil: ages and local-time texts.
//
// Local time is the UTC time plus the time-zone difference in force at the moment of the
// call (standard offset plus the current daylight-saving offset), whatever the date being
// converted. The sortable form is "2011-09-30 15:04:05"; the display form is
// "Sep 30, 2011 03:04 PM" (day without a leading zero, hour 01-12, 12 AM for midnight).

#include <Poco/DateTime.h>
#include <Poco/Timespan.h>

#include <string>

namespace Orvane {
namespace Util {

/// The age in the largest whole unit, translated: "N day(s) ago", else "N hour(s) ago",
/// else "N minute(s) ago" (the number, then the translation of " day ago"/" days ago" and
/// so on, the singular exactly for 1), else the translation of "few seconds ago" (also for
/// negative spans); always followed by a line break.
std::string readableTimeSpan(const Poco::Timespan& span);

/// The sortable UTC text converted to local time, in the sortable form. A time-zone part
/// of the text is ignored. Throws Poco::SyntaxException when the text does not parse.
std::string localTimeStrFromUTCStr(const std::string& text);

/// The UTC time converted to local time, in the sortable form.
std::string localTimeStrFromUTCTime(const Poco::DateTime& time);

/// The UTC time converted to local time, in the display form.
std::string localNiceTimeStrFromUTCTime(const Poco::DateTime& time);

}  // namespace Util
}  // namespace Orvane
