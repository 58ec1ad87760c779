/*
 * Builds activity log entries and converts their time to and from the text kept in the ACTIVITY
 * table.
 */
#include "orvane/profile/Activity.h"

#include "orvane/message/Clock.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>

namespace Orvane {
namespace Data {

// Id 0 stands until ConfigDb::activityAdd stores the entry and sets the row's number.
Activity::Activity()
    : _date(Util::Clock::now()), _level(LEVEL_INFO), _source(SOURCE_STORAGE), _id(0)
{
}

Activity::Activity(Level level, Source source, const std::string& message)
    : _date(Util::Clock::now()), _level(level), _source(source), _message(message), _id(0)
{
}

Activity::Activity(int id, Level level, Source source, const std::string& message,
                   const std::string& date)
    : _level(level), _source(source), _message(message), _id(id)
{
    // Required by the parser; the offset it yields is not used.
    int timeZoneDifference = 0;
    Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, date, _date,
                                timeZoneDifference);
}

// Gives text such as "2024-03-05 14:07:09", whose alphabetical order is also time order, as the
// sorted listings need.
std::string Activity::getDateDB() const
{
    return Poco::DateTimeFormatter::format(_date, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

}  // namespace Data
}  // namespace Orvane
