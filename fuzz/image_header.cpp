// libFuzzer target: the JPEG and PNG header readers on arbitrary bytes, and the checks a JPEG
// passes before it is decoded, with the decoding at the smallest scale.
//
// They only look at the bytes they are given: a size they report must come from a header
// that lies inside the input, and a PNG's size must be the one its first chunk states. A
// stream that decodes has passed the checks made before decoding, at the size its header
// announces.

#include "image/ImageDecoder.h"
#include "image/ImageHeader.h"

#include <gd.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unsigned width = 0, height = 0;
    const bool sized = Orvane::Data::jpegDimensions(data, size, width, height);
    const bool passes = Orvane::Data::jpegHeaderDecodable(data, size);
    if (passes && !sized) std::abort();
    gdImagePtr small = Orvane::Data::decodeJpeg(data, size, 8);
    if (small) {
        if (!passes || unsigned(gdImageSX(small)) != (width + 7) / 8 ||
            unsigned(gdImageSY(small)) != (height + 7) / 8)
            std::abort();
        gdImageDestroy(small);
    }
    width = height = 0;
    if (Orvane::Data::pngDimensions(data, size, width, height)) {
        if (size < 24) std::abort();
        const unsigned stated = (unsigned(data[16]) << 24) | (unsigned(data[17]) << 16) |
                                (unsigned(data[18]) << 8) | data[19];
        if (stated != width) std::abort();
    }
    return 0;
}
