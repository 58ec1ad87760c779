#include "image/ImageDecoder.h"

#include "image/ImageHeader.h"
#include "image/ImagePixelLimit.h"

#include <climits>

namespace Orvane {
namespace Data {

namespace {

typedef bool (*HeaderReader)(const unsigned char*, std::size_t, unsigned&, unsigned&);
typedef gdImagePtr (*GdReader)(int, void*);

gdImagePtr decode(const unsigned char* data, std::size_t size, HeaderReader readHeader, GdReader read)
{
    if (!data || size > static_cast<std::size_t>(INT_MAX)) return nullptr;
    unsigned width = 0;
    unsigned height = 0;
    if (!readHeader(data, size, width, height)) return nullptr;
    if (static_cast<unsigned long long>(width) * height > maxImagePixels()) return nullptr;
    // libgd only reads the bytes; its signature lacks the const.
    return read(static_cast<int>(size), const_cast<unsigned char*>(data));
}

}  // namespace

gdImagePtr decodeJpeg(const unsigned char* data, std::size_t size)
{
    return decode(data, size, jpegDimensions, gdImageCreateFromJpegPtr);
}

gdImagePtr decodePng(const unsigned char* data, std::size_t size)
{
    return decode(data, size, pngDimensions, gdImageCreateFromPngPtr);
}

}  // namespace Data
}  // namespace Orvane
