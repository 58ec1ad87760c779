#pragma once
// BootRAWImageImpl: the JPEG preview embedded in a camera RAW file.

#include "image/BootImageImpl.h"

#include <string>

namespace Orvane {
namespace Data {

/// The decoded JPEG preview of a camera RAW file (the sensor data is never decoded);
/// reports Image::JPEG and refuses to turn.
class BootRAWImageImpl : public BootImageImpl {
public:
    /// Takes the preview from the file; throws ImageException "Invalid raw image" when there
    /// is none and "Invalid jpeg image" when it cannot be decoded or is too large.
    explicit BootRAWImageImpl(const std::string& path);

    /// Image::JPEG.
    Image::ImageType type() const override;
    /// Refused: false, the picture unchanged.
    bool rotate(int degrees) override;
};

}  // namespace Data
}  // namespace Orvane
