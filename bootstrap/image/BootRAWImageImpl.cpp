#include "image/BootRAWImageImpl.h"

#include "image/ImageDecoder.h"
#include "image/RawPreview.h"

#include "orvane/image/Exceptions.h"

namespace Orvane {
namespace Data {

namespace {

// The decoded preview, null when it cannot be decoded.
gdImagePtr decodePreview(const std::string& path)
{
    // The preview's bytes are released when this returns.
    const std::vector<unsigned char> preview = extractEmbeddedJpeg(path);
    if (preview.empty()) throw ImageException("Invalid raw image");
    return decodeJpeg(preview.data(), preview.size());
}

}  // namespace

BootRAWImageImpl::BootRAWImageImpl(const std::string& path)
    : BootImageImpl(decodePreview(path), "Invalid jpeg image")
{
}

Image::ImageType BootRAWImageImpl::type() const { return Image::JPEG; }

bool BootRAWImageImpl::rotate(int) { return false; }

}  // namespace Data
}  // namespace Orvane
