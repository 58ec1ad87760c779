#pragma once
// BootImageImpl: the decoder behind an Image, holding one libgd picture.

#include "orvane/image/Image.h"

#include <gd.h>

#include <string>

namespace Orvane {
namespace Data {

/// Holds one libgd image (true colour after any resize or rotation) and does what every
/// decoder shares: size, fitting into a box, quarter turns and encoding. Subclasses decode
/// and say which encoding they report.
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
    /// Turns the picture by libgd's exact quarter turns (counter-clockwise for a positive
    /// angle; angles that are no quarter turn leave it as it is); always true. A decoder that
    /// cannot turn overrides it to return false.
    virtual bool rotate(int degrees);
    /// Encodes by the path's extension and replaces the file; see Image::saveToFile.
    virtual bool saveToFile(const std::string& path);
    /// Encodes into a new buffer; see Image::saveToRawData.
    virtual bool saveToRawData(Image::ImageType type, RawDataPtr& out);

protected:
    /// Takes ownership of a decoded picture; throws ImageException with the text `failure`
    /// when the decoder gave none (null).
    BootImageImpl(gdImagePtr image, const char* failure);

private:
    void replace(gdImagePtr image);

    gdImagePtr _image;
};

}  // namespace Data
}  // namespace Orvane
