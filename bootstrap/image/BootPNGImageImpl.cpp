/*
 * Decodes PNG bytes at construction and leaves all later work, including the refusal of a null
 * picture, to the base class.
 */
#include "image/BootPNGImageImpl.h"

#include "image/ImageDecoder.h"

namespace Orvane {
namespace Data {

BootPNGImageImpl::BootPNGImageImpl(const unsigned char* data, std::size_t size)
    : BootImageImpl(decodePng(data, size), "Invalid png image")
{
}

Image::ImageType BootPNGImageImpl::type() const { return Image::PNG; }

}  // namespace Data
}  // namespace Orvane
