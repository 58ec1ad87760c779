#pragma once
// ImageDecoder: JPEG and PNG bytes to a libgd image, refusing oversized pictures unread.

#include <gd.h>

#include <cstddef>

namespace Orvane {
namespace Data {

/// The libgd true-colour image that JPEG bytes decode to, at 1/`denominator` of the picture's
/// width and height (1, 2, 4 or 8; libjpeg's scaled decoding, each side rounded up). Null
/// when the header cannot be read, when it announces more pixels than the setting
/// "MaxImagePixels" allows (the pixels are then never decoded; the full size counts, not
/// the scaled one), or when libjpeg reports an error it cannot recover from. Damage it can
/// recover from (corrupt data, a stream cut short) is passed over. At denominator 1 the
/// pixels and the resolution are those that libgd's own JPEG reader gives: RGB, grey and
/// CMYK pictures, with CMYK turned into RGB as libgd does. The caller owns the result.
gdImagePtr decodeJpeg(const unsigned char* data, std::size_t size, int denominator = 1);

/// The same for PNG bytes (libgd's reader; full size only).
gdImagePtr decodePng(const unsigned char* data, std::size_t size);

/// Whether JPEG bytes pass every check that comes before their picture data is read, as
/// cheaply as a header: decodeJpeg's size and pixel-limit checks, libjpeg's reading of the
/// header up to the first scan and, for a picture of one scan, its set-up of the decoding.
/// What only decoding the data shows (a second scan in a picture of one, a fault in a later
/// scan of a picture of several) is left to decodeJpeg.
bool jpegHeaderDecodable(const unsigned char* data, std::size_t size);

/// The denominator at which a width x height JPEG is decoded for resampling into
/// targetWidth x targetHeight: the largest of 8, 4 and 2 at which the picture is still at
/// least twice the target in each direction, else 1. Leaving the final resampling a factor
/// of two keeps the thumbnail close to one resampled from the full picture: a scaled
/// decoding is a little sharper than the area average, and the resampling evens that out.
int jpegScaleDenominator(unsigned width, unsigned height, int targetWidth, int targetHeight);

}  // namespace Data
}  // namespace Orvane
