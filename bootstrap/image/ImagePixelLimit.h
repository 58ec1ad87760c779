#pragma once
// ImagePixelLimit: how many pixels a picture may announce before it is refused.

namespace Orvane {
namespace Data {

/// The setting "MaxImagePixels" (an int; 200,000,000 when it is not set or not a positive
/// number), read at every call so that a change takes effect at once.
unsigned long long maxImagePixels();

}  // namespace Data
}  // namespace Orvane
