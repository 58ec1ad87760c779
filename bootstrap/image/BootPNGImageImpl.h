#pragma once
// BootPNGImageImpl: a picture decoded from PNG bytes.

#include "image/BootImageImpl.h"

namespace Orvane {
namespace Data {

/// A PNG picture; reports Image::PNG and turns by quarter turns.
class BootPNGImageImpl : public BootImageImpl {
public:
    /// Decodes the bytes; throws ImageException "Invalid png image" when they cannot be
    /// decoded or announce more pixels than allowed.
    BootPNGImageImpl(const unsigned char* data, std::size_t size);

    /// Image::PNG.
    Image::ImageType type() const override;
};

}  // namespace Data
}  // namespace Orvane
