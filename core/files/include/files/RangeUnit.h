#pragma once
// RangeUnit: whether a "Range" header asks in a unit other than bytes.
#include <string>

namespace Orvane {
namespace Core {

/// True when the "Range" header `value` names a unit before its first "=" and that unit
/// (trimmed, any case) is not "bytes", as "items=0-1". Such a header is ignored on every road
/// that sends files: the whole file is answered. A value without "=" names no unit and is
/// left to the range readers. Pure; any thread.
bool namesOtherRangeUnit(const std::string& value);

}  // namespace Core
}  // namespace Orvane
