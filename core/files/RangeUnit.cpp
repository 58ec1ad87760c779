/*
 * Tells whether a "Range" header names a foreign unit by the trimmed text before "="; "=0-1" has
 * an empty unit, hence true.
 */
#include "files/RangeUnit.h"

#include <Poco/String.h>

namespace Orvane {
namespace Core {

bool namesOtherRangeUnit(const std::string& value)
{
    const std::string::size_type equals = value.find('=');
    if (equals == std::string::npos) return false;
    return Poco::icompare(Poco::trim(value.substr(0, equals)), "bytes") != 0;
}

}  // namespace Core
}  // namespace Orvane
