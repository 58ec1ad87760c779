// libFuzzer target: the "Range" header of a file request on arbitrary text.
//
// Every header reads into position lists no longer than its ranges, each position read or
// absent; nothing may read out of bounds or throw. The first byte picks the file size.

#include "files/ByteRanges.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const Poco::Int64 sizes[] = {0, 1, 1000, 3221225472LL};
    const Poco::Int64 fileSize = sizes[data[0] % 4];
    const std::string header(reinterpret_cast<const char*>(data + 1), size - 1);
    Orvane::Core::ByteRanges ranges = Orvane::Core::parseByteRanges(header, fileSize);
    if (ranges.firsts.size() > header.size() + 1 || ranges.lasts.size() > header.size() + 1)
        std::abort();
    if (!ranges.present && (!ranges.firsts.empty() || !ranges.lasts.empty())) std::abort();
    return 0;
}
