#pragma once
// BootJPEGImageImpl: a picture decoded from JPEG bytes.

#include "image/BootImageImpl.h"

namespace Orvane {
namespace Data {

/// A JPEG picture; reports Image::JPEG and turns by quarter turns.
class BootJPEGImageImpl : public BootImageImpl {
public:
    /// Decodes the bytes; throws ImageException "Invalid jpeg image" when they cannot be
    /// decoded or announce more pixels than allowed.
    BootJPEGImageImpl(const unsigned char* data, std::size_t size);

    /// Image::JPEG.
    Image::ImageType type() const override;
};

}  // namespace Data
}  // namespace Orvane
