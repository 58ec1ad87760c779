#pragma once
// SizeUtil: byte counts as people read them.

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Util {

/// The size with a unit of powers of 1024: from 1073741824 bytes "x GB", from 1048576
/// "x MB", from 1024 "x KB" (x in fixed notation with `precision` decimals, so 0 gives the
/// nearest whole number), 1 to 1023 the count and " B", 0 or less "0 B".
std::string readableFileSize(Poco::Int64 size, int precision);

}  // namespace Util
}  // namespace Orvane
