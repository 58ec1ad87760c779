/*
 * Turns the text of a range header into positions without knowing the file's size. parseByteRanges
 * cuts the header at "=" and then at commas, readRange cuts each piece at its hyphens, and
 * readNumber gives a value or -1. A piece that does not read stays in the list, marked unreadable,
 * while one reversed range empties the whole result.
 */
#include "ByteRanges.h"

#include "files/RangeUnit.h"

#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

namespace Orvane {
namespace Core {

namespace {

const int kSplit = Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY;

/// The decimal number of `text`, or -1 when it is not one of 0 or more.
Poco::Int64 readNumber(const std::string& text)
{
    Poco::Int64 value = -1;
    if (!Poco::NumberParser::tryParse64(text, value) || value < 0) return -1;
    return value;
}

ByteRange readRange(const std::string& text)
{
    ByteRange range;
    Poco::StringTokenizer ends(text, "-", kSplit);
    // A piece made of hyphens alone leaves no token, so ends[0] must not be touched.
    if (ends.count() == 0) {
        range.readable = false;
        return range;
    }
    // The split drops the hyphen, so only the first character tells "-500" from "500-": both give
    // the single token "500".
    if (text[0] == '-') {
        range.suffix = true;
        range.last = readNumber(ends[0]);
        range.readable = range.last != -1;
        return range;
    }
    range.first = readNumber(ends[0]);
    if (ends.count() >= 2) range.last = readNumber(ends[1]);
    range.readable = range.first != -1 && (ends.count() < 2 || range.last != -1);
    return range;
}

/// True for a range that names both its positions and ends before it starts.
bool endsBeforeItStarts(const ByteRange& range)
{
    // As -1 means absent, "500-" (first 500, last -1) would count as reversed without these tests.
    return !range.suffix && range.first != -1 && range.last != -1 && range.last < range.first;
}

}  // namespace

ByteRanges parseByteRanges(const std::string& header)
{
    ByteRanges result;
    if (namesOtherRangeUnit(header)) return result;
    Poco::StringTokenizer unitAndRanges(header, "=", kSplit);
    if (unitAndRanges.count() != 2) return result;
    result.present = true;

    Poco::StringTokenizer ranges(unitAndRanges[1], ",", kSplit);
    result.ranges.reserve(ranges.count());
    for (const std::string& range : ranges) {
        result.ranges.push_back(readRange(range));
        // The fresh result also drops the ranges read so far: "0-4,2-1" yields none.
        if (endsBeforeItStarts(result.ranges.back())) return ByteRanges();
    }
    return result;
}

}  // namespace Core
}  // namespace Orvane
