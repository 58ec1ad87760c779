#pragma once
// BootJPEGImageImpl: a picture decoded from JPEG bytes.

#include "image/BootImageImpl.h"

#include <cstddef>
#include <vector>

namespace Orvane {
namespace Data {

/// A JPEG picture; reports Image::JPEG and turns by quarter turns.
///
/// The constructor reads the whole stream once, at 1/8 scale: every fault that would stop a
/// full decoding shows there, and the small picture is kept. The full picture is decoded
/// only when its pixels are needed; fitting into a box much smaller than the picture
/// starts from a 1/8, 1/4 or 1/2 scale decoding (jpegScaleDenominator), so that a
/// thumbnail of a large photo never decodes all of its pixels.
class BootJPEGImageImpl : public BootImageImpl {
public:
    /// Decodes a copy of the bytes; throws ImageException "Invalid jpeg image" when they
    /// cannot be decoded or announce more pixels than allowed.
    BootJPEGImageImpl(const unsigned char* data, std::size_t size);
    /// The same, keeping the bytes given.
    explicit BootJPEGImageImpl(std::vector<unsigned char> bytes);
    ~BootJPEGImageImpl() override;

    /// Image::JPEG.
    Image::ImageType type() const override;

protected:
    gdImagePtr decodeFull() override;
    Reduced decodeReduced(int width, int height) override;

private:
    struct Checked;
    BootJPEGImageImpl(Checked checked);
    void release();

    std::vector<unsigned char> _bytes;  // the stream, until the picture is decoded
    gdImagePtr _small;                  // the 1/8 scale decoding, until then too
};

}  // namespace Data
}  // namespace Orvane
