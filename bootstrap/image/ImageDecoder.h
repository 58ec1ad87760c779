#pragma once
// ImageDecoder: JPEG and PNG bytes to a libgd image, refusing oversized pictures unread.

#include <gd.h>

#include <cstddef>

namespace Orvane {
namespace Data {

/// The libgd image that JPEG bytes decode to; null when the header cannot be read, when it
/// announces more pixels than the setting "MaxImagePixels" allows (the pixels are then
/// never decoded), or when libgd cannot decode the bytes. The caller owns the result.
gdImagePtr decodeJpeg(const unsigned char* data, std::size_t size);

/// The same for PNG bytes.
gdImagePtr decodePng(const unsigned char* data, std::size_t size);

}  // namespace Data
}  // namespace Orvane
