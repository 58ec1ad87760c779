/*
 * Holds a libgd picture, or just its size until the pixels are needed, and resizes, turns and
 * encodes it. Pixel access goes through picture(), which decodes on demand; resize() first asks
 * the subclass for a smaller decoding that would do. Results take the old picture's place through
 * replace(), which frees it. Encoded bytes belong to libgd and are held by an owner that calls
 * gdFree.
 */
#include "image/BootImageImpl.h"

#include "image/Resample.h"

#include "orvane/message/FileReplace.h"
#include "orvane/image/Exceptions.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>

namespace Orvane {
namespace Data {

namespace {

struct GdFree {
    void operator()(void* bytes) const { gdFree(bytes); }
};
typedef std::unique_ptr<void, GdFree> GdBytes;

// Encodes as JPEG quality 90 or PNG with libgd's default compression; empty (null) when
// the type is neither or libgd produced nothing.
GdBytes encode(gdImagePtr image, Image::ImageType type, int& size)
{
    size = 0;
    void* bytes = nullptr;
    if (type == Image::JPEG)
        bytes = gdImageJpegPtr(image, &size, 90);
    else if (type == Image::PNG)
        bytes = gdImagePngPtr(image, &size);
    GdBytes owned(bytes);
    // An encoder that reports no bytes counts as failed, so callers need only test the pointer.
    if (size <= 0) owned.reset();
    return owned;
}

gdImagePtr newTrueColor(int width, int height)
{
    gdImagePtr image = gdImageCreateTrueColor(width, height);
    if (!image) throw std::bad_alloc();
    // With blending off, drawing stores the source's alpha values instead of mixing colours into
    // the empty canvas.
    gdImageAlphaBlending(image, 0);
    return image;
}

struct GdImageDestroy {
    void operator()(gdImagePtr image) const { gdImageDestroy(image); }
};
typedef std::unique_ptr<gdImage, GdImageDestroy> GdImage;

}  // namespace

BootImageImpl::BootImageImpl(gdImagePtr image, const char* failure)
    : _image(image), _width(0), _height(0)
{
    // Null is refused here, so a picture passed in decoded never reaches decodeFull().
    if (!_image) throw ImageException(failure);
}

BootImageImpl::BootImageImpl(int width, int height)
    : _image(nullptr), _width(width), _height(height)
{
}

BootImageImpl::~BootImageImpl()
{
    if (_image) gdImageDestroy(_image);
}

int BootImageImpl::height() const { return _image ? gdImageSY(_image) : _height; }

int BootImageImpl::width() const { return _image ? gdImageSX(_image) : _width; }

gdImagePtr BootImageImpl::decodeFull()
{
    // Reached only when a subclass gives just a size without overriding this.
    throw std::logic_error("BootImageImpl: no picture to decode");
}

BootImageImpl::Reduced BootImageImpl::decodeReduced(int, int) { return Reduced(); }

gdImagePtr BootImageImpl::picture()
{
    // If decoding throws, _image stays null and the next use tries again.
    if (!_image) _image = decodeFull();
    return _image;
}

bool BootImageImpl::resize(int boxWidth, int boxHeight)
{
    const int w = width();
    const int h = height();
    int newWidth = w;
    int newHeight = h;
    // A picture that already fits keeps its size, as nothing is enlarged, but is still copied into
    // a true colour image below.
    if (w > boxWidth || h > boxHeight) {
        const double boxRatio = static_cast<double>(boxHeight) / boxWidth;
        const double ratio = static_cast<double>(h) / w;
        // The side that overshoots the box more sets the scale. For 1000x500 in 250x250 the box
        // ratio 1 is not below 0.5, so the width decides: scale 0.25, giving 250x125.
        const double scale = boxRatio < ratio ? static_cast<double>(boxHeight) / h
                                              : static_cast<double>(boxWidth) / w;
        newWidth = static_cast<int>(w * scale);
        newHeight = static_cast<int>(h * scale);
    }
    // Truncation can reach zero for extreme shapes: 5000x2 in 100x100 scales by 0.02, and the
    // height 0.04 becomes 0, then 1.
    if (newWidth < 1) newWidth = 1;
    if (newHeight < 1) newHeight = 1;
    GdImage resized(newTrueColor(newWidth, newHeight));
    // Only a picture not decoded yet can start from a reduced decoding; once pixels are held, they
    // are the source.
    const Reduced reduced = _image ? Reduced() : decodeReduced(newWidth, newHeight);
    if (reduced.image) {
        const GdImage owned(reduced.image);
        resampleArea(resized.get(), owned.get(), reduced.width, reduced.height);
    } else {
        gdImageCopyResampled(resized.get(), picture(), 0, 0, 0, 0, newWidth, newHeight, w, h);
    }
    // Swapped in last, so a decoding that throws above leaves the current state untouched and
    // frees the canvas.
    replace(resized.release());
    return true;
}

bool BootImageImpl::rotate(int degrees)
{
    while (degrees >= 360) degrees -= 360;
    while (degrees < 0) degrees += 360;
    // The angle is now within 0 to 359: 450 has become 90 and -90 has become 270. Other angles
    // return before anything is decoded.
    if (degrees != 90 && degrees != 180 && degrees != 270) return true;
    // libgd's exact quarter turns (counter-clockwise for a positive angle): every pixel is
    // moved, none resampled, none lost. The background colour is never used by them.
    gdImagePtr rotated = gdImageRotateInterpolated(picture(), static_cast<float>(degrees), 0);
    if (!rotated) throw std::bad_alloc();
    gdImageAlphaBlending(rotated, 0);
    replace(rotated);
    return true;
}

bool BootImageImpl::saveToFile(const std::string& path)
{
    // Lower-cased, so "JPG" and "jpg" choose the same encoder; an unknown extension throws before
    // any decoding.
    const std::string extension = Poco::toLower(Poco::Path(path).getExtension());
    Image::ImageType type;
    if (extension == "jpg" || extension == "jpeg")
        type = Image::JPEG;
    else if (extension == "png")
        type = Image::PNG;
    else
        throw ImageException();
    int size = 0;
    const GdBytes bytes = encode(picture(), type, size);
    if (!bytes) return false;
    try {
        return Util::replaceFile(path, [&bytes, size](const std::string& temporary) {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(static_cast<const char*>(bytes.get()), size);
            out.close();
            // Tested after close(), so that a failed final flush is reported too.
            return static_cast<bool>(out);
        });
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool BootImageImpl::saveToRawData(Image::ImageType type, RawDataPtr& out)
{
    int size = 0;
    const GdBytes bytes = encode(picture(), type, size);
    // A failed encoding throws here, whereas saveToFile() returns false for it.
    if (!bytes) throw ImageException();
    out.reset(new RawData(static_cast<const unsigned char*>(bytes.get()),
                          static_cast<Poco::UInt64>(size), true));
    return true;
}

void BootImageImpl::replace(gdImagePtr image)
{
    // The old picture dies here, so the new one must be a separate image, never the one already
    // held.
    if (_image) gdImageDestroy(_image);
    _image = image;
}

}  // namespace Data
}  // namespace Orvane
