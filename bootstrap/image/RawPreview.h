#pragma once
// RawPreview: the JPEG preview that a camera RAW file carries.

#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// The bytes of the JPEG preview embedded in the camera RAW file at `path`, found by
/// LibRaw; empty when the file cannot be opened or identified, has no preview, or its
/// preview is not stored as JPEG (raw sensor data, bitmaps). Each call uses a LibRaw
/// object of its own, so calls may run on several threads at once.
std::vector<unsigned char> extractEmbeddedJpeg(const std::string& path);

}  // namespace Data
}  // namespace Orvane
