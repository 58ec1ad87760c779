#pragma once
// BootImageImpl: the decoder behind an Image, holding one libgd picture.

#include "orvane/image/Image.h"

#include <gd.h>

#include <string>

namespace Orvane {
namespace Data {

/// Holds one libgd image (true colour after any resize or rotation) and does what every
/// decoder shares: size, fitting into a box, quarter turns and encoding. Subclasses decode
/// and say which encoding they report. A subclass may put off decoding the full picture
/// until its pixels are needed (see the protected members), so that fitting a large picture
/// into a small box can start from a smaller decoding.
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
    /// A width x height picture not decoded yet: decodeFull is called when its pixels are
    /// first needed, decodeReduced when it is first fitted into a box.
    BootImageImpl(int width, int height);

    /// A picture decoded smaller than its full size: the top-left width x height area of
    /// `image` (in fractions of a pixel) shows the whole picture.
    struct Reduced {
        gdImagePtr image = nullptr;  ///< owned by the receiver; null for none
        double width = 0;
        double height = 0;
    };

    /// The whole picture at full size, for a picture made not decoded; called at most once
    /// (again only after it threw). Never null (it throws instead).
    virtual gdImagePtr decodeFull();
    /// For a picture made not decoded, called at most once (again only after it threw), by
    /// the first resize into width x height: the picture decoded at a reduced size that still
    /// serves for that, or none (null image) when only the full size will do.
    virtual Reduced decodeReduced(int width, int height);

private:
    gdImagePtr picture();
    void replace(gdImagePtr image);

    gdImagePtr _image;  // null until a picture made not decoded is decoded
    int _width;         // the size of a picture not decoded yet
    int _height;
};

}  // namespace Data
}  // namespace Orvane
