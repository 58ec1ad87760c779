#include "ByteRanges.h"

#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>

namespace Orvane {
namespace Core {

namespace {

const int SPLIT = Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY;

Poco::Int64 readNumber(const std::string& text)
{
    Poco::Int64 value = -1;
    if (!Poco::NumberParser::tryParse64(text, value)) return -1;
    return value;
}

}  // namespace

ByteRanges parseByteRanges(const std::string& header, Poco::Int64 fileSize)
{
    ByteRanges result;
    Poco::StringTokenizer unitAndRanges(header, "=", SPLIT);
    if (unitAndRanges.count() != 2) return result;
    result.present = true;

    Poco::StringTokenizer ranges(unitAndRanges[1], ",", SPLIT);
    result.multi = ranges.count() > 1;
    for (const std::string& range : ranges) {
        Poco::StringTokenizer ends(range, "-", SPLIT);
        Poco::Int64 first = -1;
        Poco::Int64 last = -1;
        if (ends.count() >= 1) first = readNumber(ends[0]);
        if (ends.count() < 2)
            last = fileSize - 1;
        else
            last = readNumber(ends[1]);
        if (first != -1) result.firsts.push_back(first);
        if (last != -1) result.lasts.push_back(last);
    }
    return result;
}

}  // namespace Core
}  // namespace Orvane
