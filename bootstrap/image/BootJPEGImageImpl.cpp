#include "image/BootJPEGImageImpl.h"

#include "image/ImageDecoder.h"
#include "image/ImageHeader.h"

#include "orvane/image/Exceptions.h"

#include <utility>

namespace Orvane {
namespace Data {

namespace {

const char* const invalidJpeg = "Invalid jpeg image";

}  // namespace

/// The bytes with their size, once they have passed the checks made before decoding.
struct BootJPEGImageImpl::Checked {
    std::vector<unsigned char> bytes;
    unsigned width = 0;
    unsigned height = 0;

    explicit Checked(std::vector<unsigned char> stream) : bytes(std::move(stream))
    {
        if (!jpegHeaderDecodable(bytes.data(), bytes.size()) ||
            !jpegDimensions(bytes.data(), bytes.size(), width, height))
            throw ImageException(invalidJpeg);
    }
};

BootJPEGImageImpl::BootJPEGImageImpl(const unsigned char* data, std::size_t size)
    : BootJPEGImageImpl(std::vector<unsigned char>(data, data + (data ? size : 0)))
{
}

BootJPEGImageImpl::BootJPEGImageImpl(std::vector<unsigned char> bytes)
    : BootJPEGImageImpl(Checked(std::move(bytes)))
{
}

BootJPEGImageImpl::BootJPEGImageImpl(Checked checked)
    : BootImageImpl(static_cast<int>(checked.width), static_cast<int>(checked.height)),
      _bytes(std::move(checked.bytes))
{
}

BootJPEGImageImpl::~BootJPEGImageImpl() = default;

Image::ImageType BootJPEGImageImpl::type() const { return Image::JPEG; }

gdImagePtr BootJPEGImageImpl::decodeFull() { return decodeOnce(1); }

BootImageImpl::Reduced BootJPEGImageImpl::decodeReduced(int width, int height)
{
    const int fullWidth = BootImageImpl::width();
    const int fullHeight = BootImageImpl::height();
    const int denominator = jpegScaleDenominator(static_cast<unsigned>(fullWidth),
                                                 static_cast<unsigned>(fullHeight), width, height);
    Reduced reduced;
    if (denominator == 1) return reduced;
    reduced.image = decodeOnce(denominator);
    // Each side was rounded up to whole pixels; the picture itself ends inside the last.
    reduced.width = static_cast<double>(fullWidth) / denominator;
    reduced.height = static_cast<double>(fullHeight) / denominator;
    return reduced;
}

gdImagePtr BootJPEGImageImpl::decodeOnce(int denominator)
{
    gdImagePtr image = decodeJpeg(_bytes.data(), _bytes.size(), denominator);
    // The checks before decoding passed; a fault that only the picture's data shows is
    // reported now, as it would have been when opening.
    if (!image) throw ImageException(invalidJpeg);
    std::vector<unsigned char>().swap(_bytes);
    return image;
}

}  // namespace Data
}  // namespace Orvane
