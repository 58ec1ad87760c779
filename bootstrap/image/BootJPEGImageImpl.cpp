#include "image/BootJPEGImageImpl.h"

#include "image/ImageDecoder.h"

namespace Orvane {
namespace Data {

BootJPEGImageImpl::BootJPEGImageImpl(const unsigned char* data, std::size_t size)
    : BootImageImpl(decodeJpeg(data, size), "Invalid jpeg image")
{
}

Image::ImageType BootJPEGImageImpl::type() const { return Image::JPEG; }

}  // namespace Data
}  // namespace Orvane
