#pragma once
// ByteRanges: the "Range" header of a file request, read as it is written.

#include <Poco/Types.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// One range of a "Range" header as written; positions are inclusive, -1 is "absent".
struct ByteRange {
    /// The first position ("500" of "500-" and "500-999"); -1 for a suffix or a start that
    /// did not read.
    Poco::Int64 first = -1;
    /// The last position ("999" of "500-999"), or the length of a suffix ("500" of "-500");
    /// -1 when the range is open ("500-") or the number did not read.
    Poco::Int64 last = -1;
    /// True for "-N": the last N bytes of the file.
    bool suffix = false;
    /// False when a number of the range did not read as a decimal number of 0 or more.
    bool readable = true;
};

/// What a "Range" header asks, before it meets a file.
struct ByteRanges {
    /// The ranges, in the order of the header.
    std::vector<ByteRange> ranges;
    /// True when the header had exactly one "=" with text on both sides and no range in it
    /// ends before it starts.
    bool present = false;

    /// True when the header named more than one range.
    bool multi() const { return ranges.size() > 1; }
};

/// Reads the value of a "Range" header: nothing for a unit other than bytes
/// (namesOtherRangeUnit), else the text after the one "=" split at commas, each range at its
/// hyphens; pieces are trimmed and empty ones dropped. A range that begins with a hyphen is a
/// suffix. A header with a range whose last position is before its first ("2-1") is invalid
/// and asks nothing. Never allocates more entries than the header holds commas.
ByteRanges parseByteRanges(const std::string& header);

}  // namespace Core
}  // namespace Orvane
