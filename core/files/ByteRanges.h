#pragma once
// ByteRanges: the "Range" header of a file request, read into the positions to send.

#include <Poco/Types.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// What a "Range" header asks of a file of a known size. Positions are inclusive; -1 is
/// "absent".
struct ByteRanges {
    /// The first positions that were read, in the order of the header.
    std::vector<Poco::Int64> firsts;
    /// The last positions that were read (or implied: size - 1 for "N-"), in header order.
    std::vector<Poco::Int64> lasts;
    /// True when the header named more than one range.
    bool multi = false;
    /// True when the header had exactly one "=" with text on both sides.
    bool present = false;
};

/// Reads the value of a "Range" header for a file of `fileSize` bytes: the text after the one
/// "=" split at commas, each range at its hyphen (empty pieces dropped, so "-500" and "500-"
/// both read as 500 to the end). A piece that is not a decimal number is left out of its
/// list. Never allocates more entries than the header holds commas.
ByteRanges parseByteRanges(const std::string& header, Poco::Int64 fileSize);

}  // namespace Core
}  // namespace Orvane
