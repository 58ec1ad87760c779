#pragma once
// BootImageImpl: the decoder behind an Image, holding one libgd picture.

#include "orvane/util/Image.h"

#include <gd.h>

#include <string>

namespace Orvane {
namespace Data {

/// Holds one libgd image (true colour after any resize or rotation) and does what every
/// decoder shares: size, fitting into a box and encoding. Subclasses decode and say how
/// they turn.
class BootImageImpl {
public:
    /// Destroys the picture.
    virtual ~BootImageImpl();
    BootImageImpl(const BootImageImpl&) = delete;
    BootImageImpl& operator=(const BootImageImpl&) = delete;

    /// Height in pixels.
    virtual int height() const;
    /// Width in pixels.
    virtual int width() const;
    /// The encoding this decoder reports.
    virtual Image::ImageType type() const = 0;
    /// Fits the picture into the box (see Image::resizeImage); always true.
    virtual bool resize(int boxWidth, int boxHeight);
    /// Turns the picture; false when this decoder cannot.
    virtual bool rotate(int degrees) = 0;
    /// Encodes by the path's extension and replaces the file; see Image::saveToFile.
    virtual bool saveToFile(const std::string& path);
    /// Encodes into a new buffer; see Image::saveToRawData.
    virtual bool saveToRawData(Image::ImageType type, RawDataPtr& out);

protected:
    /// Takes ownership of a decoded picture (not null).
    explicit BootImageImpl(gdImagePtr image);
    /// Quarter turns by libgd for the JPEG and PNG decoders; always true.
    bool rotateQuarterTurns(int degrees);

private:
    void replace(gdImagePtr image);

    gdImagePtr _image;
};

}  // namespace Data
}  // namespace Orvane
