#include "SongRange.h"

#include "files/RangeUnit.h"

#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>

#include <limits>

namespace Orvane {
namespace Core {

namespace {

/// The parts of `text` between `separators`, trimmed, empty ones dropped.
Poco::StringTokenizer parts(const std::string& text, const std::string& separators)
{
    return Poco::StringTokenizer(text, separators,
                                 Poco::StringTokenizer::TOK_TRIM |
                                     Poco::StringTokenizer::TOK_IGNORE_EMPTY);
}

/// E + 1 for the text of E; -1 when it is not a number that is 0 or more.
Poco::Int64 limitAfter(const std::string& text)
{
    Poco::Int64 end = 0;
    if (!Poco::NumberParser::tryParse64(text, end) || end < 0) return -1;
    return end == std::numeric_limits<Poco::Int64>::max() ? end : end + 1;
}

}  // namespace

SongRange readSongRange(const std::string& value)
{
    SongRange range;
    if (namesOtherRangeUnit(value)) return range;
    const Poco::StringTokenizer dash = parts(value, "-");
    if (dash.count() == 0) return range;
    const Poco::StringTokenizer equals = parts(dash[0], "=");
    if (equals.count() > 0) {
        Poco::Int64 start = 0;
        if (equals.count() < 2 || !Poco::NumberParser::tryParse64(equals[1], start)) return range;
        range.start = start;
    }
    if (dash.count() >= 2) range.limit = limitAfter(dash[1]);
    return range;
}

Poco::Int64 readSongLimit(const std::string& value)
{
    if (namesOtherRangeUnit(value)) return -1;
    // A suffix ("bytes=-N") asks for the end of a stream whose length is not known yet.
    const std::string::size_type equals = value.find('=');
    if (equals != std::string::npos) {
        const std::string::size_type first = value.find_first_not_of(" \t", equals + 1);
        if (first != std::string::npos && value[first] == '-') return -1;
    }
    const Poco::StringTokenizer dash = parts(value, "-");
    return dash.count() < 2 ? -1 : limitAfter(dash[1]);
}

}  // namespace Core
}  // namespace Orvane
