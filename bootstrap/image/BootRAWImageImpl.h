#pragma once
// BootRAWImageImpl: the JPEG preview embedded in a camera RAW file.

#include "image/BootJPEGImageImpl.h"

#include <string>

namespace Orvane {
namespace Data {

/// The JPEG preview of a camera RAW file (the sensor data is never decoded), decoded as any
/// JPEG is; reports Image::JPEG and refuses to turn.
class BootRAWImageImpl : public BootJPEGImageImpl {
public:
    /// Takes the preview from the file; throws ImageException "Invalid raw image" when there
    /// is none and "Invalid jpeg image" when it cannot be decoded or is too large.
    explicit BootRAWImageImpl(const std::string& path);

    /// Refused: false, the picture unchanged.
    bool rotate(int degrees) override;
};

}  // namespace Data
}  // namespace Orvane
