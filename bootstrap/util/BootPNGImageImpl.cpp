/*
 * Decodes PNG bytes into a libgd picture that the base class then owns, and leaves turning to the
 * base's quarter turns.
 */
#include "util/BootPNGImageImpl.h"

#include "util/ImageDecoder.h"

#include "orvane/message/ImageException.h"

namespace Orvane {
namespace Data {

namespace {

// Throws here because the base constructor must not be given null.
gdImagePtr decodeOrThrow(const unsigned char* data, std::size_t size)
{
    gdImagePtr image = decodePng(data, size);
    if (!image) throw ImageException("Invalid png image");
    return image;
}

}  // namespace

BootPNGImageImpl::BootPNGImageImpl(const unsigned char* data, std::size_t size)
    : BootImageImpl(decodeOrThrow(data, size))
{
}

Image::ImageType BootPNGImageImpl::type() const { return Image::PNG; }

bool BootPNGImageImpl::rotate(int degrees) { return rotateQuarterTurns(degrees); }

}  // namespace Data
}  // namespace Orvane
