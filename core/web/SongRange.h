#pragma once
// SongRange: what a "Range" header asks of an encoded audio stream.
#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Core {

/// Where an encoded stream is asked to start, and the number of bytes it ends after.
struct SongRange {
    /// The first byte asked for (only 0 can be served: the stream is made from its start).
    Poco::Int64 start = 0;
    /// The number of bytes to send; -1 for the whole stream.
    Poco::Int64 limit = -1;
};

/// "bytes=S-E" (parts trimmed, empty ones dropped): start S, limit E + 1. A part that is
/// missing or not a number ends the reading and leaves what was read before it, so "bytes=0-"
/// gives start 0 and no limit. A unit other than bytes (namesOtherRangeUnit) asks for the whole
/// stream.
SongRange readSongRange(const std::string& value);

/// The limit alone of "bytes=S-E" (E + 1), the start not looked at; -1 when E is missing or
/// not a number, for a suffix "bytes=-N" and for a unit other than bytes (the whole stream).
Poco::Int64 readSongLimit(const std::string& value);

}  // namespace Core
}  // namespace Orvane
