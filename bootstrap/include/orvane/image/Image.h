#pragma once
// Image: the picture facade behind thumbnails, slide views, profile pictures and rotation.

#include "orvane/message/RawData.h"

#include <memory>
#include <string>

namespace Orvane {
namespace Data {

class BootImageImpl;

/// A decoded JPEG or PNG picture, or the JPEG preview embedded in a camera RAW file, held
/// in memory in one piece. It can be fitted into a box, turned by quarter turns and encoded
/// again as JPEG (quality 90) or PNG. Pictures whose header announces more pixels than the
/// setting "MaxImagePixels" (default 200,000,000) are refused before they are decoded.
/// A JPEG is read whole when it is opened, so that a broken one is refused there, but
/// decoded at full size only when its pixels are needed: fitting it into a smaller box
/// starts from libjpeg's 1/2, 1/4 or 1/8 scale decoding when that still covers the box.
/// Not copied; no lock: an image belongs to one thread at a time.
class Image {
public:
    /// The encodings. Its underlying type is int, so that any int code a caller converts is
    /// a value of the type, which the members that take one refuse when it is neither.
    enum ImageType : int { JPEG = 0, PNG = 1 };

    /// Opens the file; the lower-cased extension picks the decoder: "png", "jpg"/"jpeg",
    /// or the RAW kinds "cr2", "nef", "crw", "raf", "pef", "arw" (their embedded JPEG
    /// preview). Throws ImageException "Invalid png image", "Invalid jpeg image", "Invalid
    /// raw image" (no preview) or "Image: unknown image format"; an unreadable PNG or JPEG
    /// file throws the RawData file loader's exception.
    explicit Image(const std::string& path);
    /// Decodes bytes held in memory as `type`; throws ImageException "Invalid png image",
    /// "Invalid jpeg image", or "Image: unknown image format" for another type value. The
    /// buffer must be present (a missing one fails POCO's assertion).
    Image(ImageType type, const RawDataPtr& data);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    /// Width in pixels.
    int getImageWidth() const;
    /// Height in pixels.
    int getImageHeight() const;
    /// The decoder's type (JPEG for a RAW preview).
    ImageType getImageType() const;

    /// Fits the picture into width x height keeping its proportions, never enlarging it
    /// (each side at least 1); resamples even when the size stays. Always true.
    bool resizeImage(int width, int height);
    /// Turns the picture by a multiple of 90 degrees (libgd's direction for a positive
    /// angle); other angles change nothing. True for JPEG and PNG, false for a RAW preview.
    bool rotateImage(int degrees);
    /// Encodes by the lower-cased extension ("jpg"/"jpeg": JPEG quality 90, "png": PNG) and
    /// replaces the file through a temporary file beside it, so the target is never left
    /// half written. False when the file cannot be written; another extension throws
    /// ImageException with no text.
    bool saveToFile(const std::string& path);
    /// Encodes as `type` into a new buffer set in `out`; true. Another type, or an encoder
    /// that produces nothing, throws ImageException with no text.
    bool saveToRawData(ImageType type, RawDataPtr& out);

private:
    std::string _path;                     // where it was opened from; empty for bytes
    std::unique_ptr<BootImageImpl> _impl;  // the decoder, owned
};

}  // namespace Data
}  // namespace Orvane
