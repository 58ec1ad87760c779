#pragma once
// Resample: area-averaging from a source extent that need not be a whole number of pixels.

#include <gd.h>

namespace Orvane {
namespace Data {

/// Fills the whole of `target` (true colour) with the top-left sourceWidth x sourceHeight
/// area of `source`, each target pixel the mean of the source area it covers, partly covered
/// pixels weighted by their covered part: libgd's gdImageCopyResampled for opaque pictures,
/// but with a source extent in fractions of a pixel (at most the source's own size). Used
/// for a picture decoded at a reduced scale, whose last column and row may stand for only
/// part of a pixel of the picture.
void resampleArea(gdImagePtr target, gdImagePtr source, double sourceWidth, double sourceHeight);

}  // namespace Data
}  // namespace Orvane
