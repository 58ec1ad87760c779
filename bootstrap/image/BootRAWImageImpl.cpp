/*
 * Opens a camera RAW file by extracting its embedded JPEG and passing those bytes to the JPEG
 * decoder.
 */
#include "image/BootRAWImageImpl.h"

#include "image/RawPreview.h"

#include "orvane/image/Exceptions.h"

namespace Orvane {
namespace Data {

namespace {

std::vector<unsigned char> previewOf(const std::string& path)
{
    std::vector<unsigned char> preview = extractEmbeddedJpeg(path);
    // Checked here so that a missing preview is reported as a raw fault, not a jpeg one.
    if (preview.empty()) throw ImageException("Invalid raw image");
    return preview;
}

}  // namespace

BootRAWImageImpl::BootRAWImageImpl(const std::string& path) : BootJPEGImageImpl(previewOf(path)) {}

bool BootRAWImageImpl::rotate(int) { return false; }

}  // namespace Data
}  // namespace Orvane
