/*
 * Builds a picture from the JPEG preview embedded in a raw file, not from the sensor data, which
 * is why it reports JPEG as its type. A missing preview and an undecodable one both throw before
 * the base takes ownership. Rotation is refused.
 */
#include "util/BootRAWImageImpl.h"

#include "util/ImageDecoder.h"
#include "util/RawPreview.h"

#include "orvane/message/ImageException.h"

namespace Orvane {
namespace Data {

namespace {

gdImagePtr decodePreview(const std::string& path)
{
    // The preview's bytes are released when this returns.
    const std::vector<unsigned char> preview = extractEmbeddedJpeg(path);
    if (preview.empty()) throw ImageException("Invalid raw image");
    gdImagePtr image = decodeJpeg(preview.data(), preview.size());
    if (!image) throw ImageException("Invalid jpeg image");
    return image;
}

}  // namespace

BootRAWImageImpl::BootRAWImageImpl(const std::string& path) : BootImageImpl(decodePreview(path)) {}

Image::ImageType BootRAWImageImpl::type() const { return Image::JPEG; }

bool BootRAWImageImpl::rotate(int) { return false; }

}  // namespace Data
}  // namespace Orvane
