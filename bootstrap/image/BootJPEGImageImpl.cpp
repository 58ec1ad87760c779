#include "image/BootJPEGImageImpl.h"

#include "image/ImageDecoder.h"
#include "image/ImageHeader.h"

#include "orvane/image/Exceptions.h"

#include <new>
#include <utility>

namespace Orvane {
namespace Data {

namespace {

const char* const invalidJpeg = "Invalid jpeg image";
const int smallestScale = 8;

}  // namespace

/// The bytes with their size and 1/8 scale decoding, once they have decoded.
struct BootJPEGImageImpl::Checked {
    std::vector<unsigned char> bytes;
    unsigned width = 0;
    unsigned height = 0;
    gdImagePtr small = nullptr;

    explicit Checked(std::vector<unsigned char> stream) : bytes(std::move(stream))
    {
        small = decodeJpeg(bytes.data(), bytes.size(), smallestScale);
        if (!small || !jpegDimensions(bytes.data(), bytes.size(), width, height)) {
            if (small) gdImageDestroy(small);
            throw ImageException(invalidJpeg);
        }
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
      _bytes(std::move(checked.bytes)),
      _small(checked.small)
{
}

BootJPEGImageImpl::~BootJPEGImageImpl() { release(); }

Image::ImageType BootJPEGImageImpl::type() const { return Image::JPEG; }

gdImagePtr BootJPEGImageImpl::decodeFull()
{
    gdImagePtr image = decodeJpeg(_bytes.data(), _bytes.size(), 1);
    // The stream decoded at 1/8 scale, so only memory can be missing here.
    if (!image) throw std::bad_alloc();
    release();
    return image;
}

BootImageImpl::Reduced BootJPEGImageImpl::decodeReduced(int width, int height)
{
    const int fullWidth = BootImageImpl::width();
    const int fullHeight = BootImageImpl::height();
    const int denominator = jpegScaleDenominator(static_cast<unsigned>(fullWidth),
                                                 static_cast<unsigned>(fullHeight), width, height);
    Reduced reduced;
    if (denominator == 1) return reduced;
    if (denominator == smallestScale) {
        std::swap(reduced.image, _small);
    } else {
        reduced.image = decodeJpeg(_bytes.data(), _bytes.size(), denominator);
        if (!reduced.image) throw std::bad_alloc();
    }
    release();
    // Each side was rounded up to whole pixels; the picture itself ends inside the last.
    reduced.width = static_cast<double>(fullWidth) / denominator;
    reduced.height = static_cast<double>(fullHeight) / denominator;
    return reduced;
}

void BootJPEGImageImpl::release()
{
    if (_small) gdImageDestroy(_small);
    _small = nullptr;
    std::vector<unsigned char>().swap(_bytes);
}

}  // namespace Data
}  // namespace Orvane
