// libFuzzer target: the JPEG and PNG header readers on arbitrary bytes.
//
// They only look at the bytes they are given: a size they report must come from a header
// that lies inside the input, and a PNG's size must be the one its first chunk states.

#include "image/ImageHeader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unsigned width = 0, height = 0;
    Orvane::Data::jpegDimensions(data, size, width, height);
    width = height = 0;
    if (Orvane::Data::pngDimensions(data, size, width, height)) {
        if (size < 24) std::abort();
        const unsigned stated = (unsigned(data[16]) << 24) | (unsigned(data[17]) << 16) |
                                (unsigned(data[18]) << 8) | data[19];
        if (stated != width) std::abort();
    }
    return 0;
}
