#pragma once
// BootJPEGImageImpl: a picture decoded from JPEG bytes.

#include "image/BootImageImpl.h"

#include <cstddef>
#include <vector>

namespace Orvane {
namespace Data {

/// A JPEG picture; reports Image::JPEG and turns by quarter turns.
///
/// The constructor makes the checks that come before the picture's data
/// (jpegHeaderDecodable) and decodes nothing. The stream is decoded once, when it is first
/// used, at the scale that use needs: fitting into a box much smaller than the picture
/// decodes at 1/8, 1/4 or 1/2 scale (jpegScaleDenominator), so that a thumbnail of a large
/// photo never decodes all of its pixels; anything else decodes the full picture. A fault
/// that only the data shows makes that first use throw ImageException "Invalid jpeg image".
class BootJPEGImageImpl : public BootImageImpl {
public:
    /// Keeps a copy of the bytes; throws ImageException "Invalid jpeg image" when their
    /// header cannot be decoded or announces more pixels than allowed.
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
    /// The stream decoded at 1/denominator scale, its bytes then released; never null.
    gdImagePtr decodeOnce(int denominator);

    std::vector<unsigned char> _bytes;  // the stream, until the picture is decoded
};

}  // namespace Data
}  // namespace Orvane
