/*
 * Decodes JPEG bytes into a libgd picture that the base class then owns, and leaves turning to the
 * base's quarter turns.
 */
#include "util/BootJPEGImageImpl.h"

#include "util/ImageDecoder.h"

#include "orvane/message/ImageException.h"

namespace Orvane {
namespace Data {

namespace {

// Throws here because the base constructor must not be given null.
gdImagePtr decodeOrThrow(const unsigned char* data, std::size_t size)
{
    gdImagePtr image = decodeJpeg(data, size);
    if (!image) throw ImageException("Invalid jpeg image");
    return image;
}

}  // namespace

BootJPEGImageImpl::BootJPEGImageImpl(const unsigned char* data, std::size_t size)
    : BootImageImpl(decodeOrThrow(data, size))
{
}

Image::ImageType BootJPEGImageImpl::type() const { return Image::JPEG; }

bool BootJPEGImageImpl::rotate(int degrees) { return rotateQuarterTurns(degrees); }

}  // namespace Data
}  // namespace Orvane
