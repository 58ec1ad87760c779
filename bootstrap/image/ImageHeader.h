#pragma once
// ImageHeader: the picture size that a JPEG or PNG header announces, read without decoding.

#include <cstddef>

namespace Orvane {
namespace Data {

/// Width and height from the first frame header (SOF0..SOF15, not DHT, JPG or DAC) of a
/// JPEG stream; false when the bytes do not start with SOI, a segment runs past the end,
/// or no frame header comes before the first scan. Reads only within [data, data + size).
bool jpegDimensions(const unsigned char* data, std::size_t size, unsigned& width, unsigned& height);

/// Width and height from the IHDR chunk that must follow the PNG signature; false when the
/// signature or the IHDR chunk is missing.
bool pngDimensions(const unsigned char* data, std::size_t size, unsigned& width, unsigned& height);

}  // namespace Data
}  // namespace Orvane
