// The encoded stream's "Range" reader on any text.
#include "SongRange.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    const Orvane::Core::SongRange range = Orvane::Core::readSongRange(value);
    const Poco::Int64 limit = Orvane::Core::readSongLimit(value);
    // Both readers may answer -1 for a text but nothing lower; -1 and 0 pass here, while -2 from
    // either makes the result 1.
    return range.limit >= -1 && limit >= -1 ? 0 : 1;
}
