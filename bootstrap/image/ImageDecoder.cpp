#include "image/ImageDecoder.h"

#include "image/ImageHeader.h"
#include "image/ImagePixelLimit.h"

#include <climits>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace Orvane {
namespace Data {

namespace {

typedef bool (*HeaderReader)(const unsigned char*, std::size_t, unsigned&, unsigned&);

// True when the header can be read and announces no more pixels than allowed.
bool headerAllowed(const unsigned char* data, std::size_t size, HeaderReader readHeader)
{
    if (!data || size > static_cast<std::size_t>(INT_MAX)) return false;
    unsigned width = 0;
    unsigned height = 0;
    if (!readHeader(data, size, width, height)) return false;
    return static_cast<unsigned long long>(width) * height <= maxImagePixels();
}

// libjpeg's error manager, leaving the decoder by a long jump on an unrecoverable error.
struct JpegErrors {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is one to this
    std::jmp_buf unrecoverable;
};

[[noreturn]] void leaveDecoder(j_common_ptr decoder)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(decoder->err)->unrecoverable, 1);
}

// Warnings and traces are passed over, as libgd's reader passes them over.
void passOver(j_common_ptr, int) {}

// Whether the picture carries the APP14 "Adobe" marker, whose CMYK values are stored
// inverted (libgd's rule).
bool hasAdobeMarker(j_decompress_ptr decoder)
{
    for (jpeg_saved_marker_ptr marker = decoder->marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 14 && marker->data_length >= 12 &&
            std::strncmp(reinterpret_cast<const char*>(marker->data), "Adobe", 5) == 0)
            return true;
    }
    return false;
}

// libgd's CMYK to RGB conversion.
int cmykToTrueColor(int c, int m, int y, int k, bool inverted)
{
    if (inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
    }
    return gdTrueColor((255 - c) * (255 - k) / 255, (255 - m) * (255 - k) / 255,
                       (255 - y) * (255 - k) / 255);
}

// RGB pictures are decoded straight into libgd's rows: a true-colour pixel is an int
// 0x00RRGGBB, whose bytes in memory are one of these layouts; the fourth byte is cleared.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const J_COLOR_SPACE trueColorLayout = JCS_EXT_XRGB;
#else
const J_COLOR_SPACE trueColorLayout = JCS_EXT_BGRX;
#endif

// The decoding itself into `*result`; with no result, only as far as libjpeg goes without
// reading the picture's data: the header, and for a picture of one scan the decoder's set-up.
// False on an unrecoverable error. Nothing with a destructor lives in this frame: such an
// error jumps back to the setjmp below, past every libjpeg frame.
bool runLibjpeg(const unsigned char* data, std::size_t size, int denominator, gdImagePtr* result)
{
    jpeg_decompress_struct decoder;
    std::memset(&decoder, 0, sizeof decoder);  // so that a failed creation destroys nothing
    JpegErrors errors;
    decoder.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveDecoder;
    errors.manager.emit_message = passOver;
    gdImagePtr volatile image = nullptr;
    JSAMPLE* volatile row = nullptr;
    if (setjmp(errors.unrecoverable) != 0) {
        jpeg_destroy_decompress(&decoder);
        std::free(row);
        if (image) gdImageDestroy(image);
        return false;
    }
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&decoder, JPEG_APP0 + 14, 256);
    jpeg_read_header(&decoder, TRUE);
    // Setting up a picture of several scans reads them all.
    if (!result && jpeg_has_multiple_scans(&decoder)) {
        jpeg_destroy_decompress(&decoder);
        return true;
    }
    const bool cmyk = decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
    decoder.out_color_space = cmyk ? JCS_CMYK : trueColorLayout;
    decoder.scale_num = 1;
    decoder.scale_denom = static_cast<unsigned>(denominator);
    jpeg_start_decompress(&decoder);
    const JDIMENSION width = decoder.output_width;
    if (decoder.output_components != 4 || width > INT_MAX || decoder.output_height > INT_MAX)
        errors.manager.error_exit(reinterpret_cast<j_common_ptr>(&decoder));
    if (!result) {
        jpeg_destroy_decompress(&decoder);
        return true;
    }
    image =
        gdImageCreateTrueColor(static_cast<int>(width), static_cast<int>(decoder.output_height));
    if (!image) errors.manager.error_exit(reinterpret_cast<j_common_ptr>(&decoder));
    if (decoder.density_unit == 1) {
        image->res_x = decoder.X_density;
        image->res_y = decoder.Y_density;
    } else if (decoder.density_unit == 2) {  // dots per centimetre, as libgd rounds them
        image->res_x = static_cast<unsigned>(decoder.X_density * 2.54 + 0.5);
        image->res_y = static_cast<unsigned>(decoder.Y_density * 2.54 + 0.5);
    }
    const bool inverted = cmyk && hasAdobeMarker(&decoder);
    if (cmyk) {
        row = static_cast<JSAMPLE*>(std::malloc(static_cast<std::size_t>(width) * 4));
        if (!row) errors.manager.error_exit(reinterpret_cast<j_common_ptr>(&decoder));
    }
    while (decoder.output_scanline < decoder.output_height) {
        int* pixels = image->tpixels[decoder.output_scanline];
        JSAMPROW target = cmyk ? row : reinterpret_cast<JSAMPROW>(pixels);
        if (jpeg_read_scanlines(&decoder, &target, 1) != 1)
            errors.manager.error_exit(reinterpret_cast<j_common_ptr>(&decoder));
        if (cmyk) {
            const JSAMPLE* p = row;
            for (JDIMENSION x = 0; x < width; ++x, p += 4)
                pixels[x] = cmykToTrueColor(p[0], p[1], p[2], p[3], inverted);
        } else {
            for (JDIMENSION x = 0; x < width; ++x) pixels[x] &= 0x00FFFFFF;
        }
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    std::free(row);
    *result = image;
    return true;
}

}  // namespace

gdImagePtr decodeJpeg(const unsigned char* data, std::size_t size, int denominator)
{
    if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)
        return nullptr;
    if (!headerAllowed(data, size, jpegDimensions)) return nullptr;
    gdImagePtr image = nullptr;
    return runLibjpeg(data, size, denominator, &image) ? image : nullptr;
}

bool jpegHeaderDecodable(const unsigned char* data, std::size_t size)
{
    return headerAllowed(data, size, jpegDimensions) && runLibjpeg(data, size, 8, nullptr);
}

gdImagePtr decodePng(const unsigned char* data, std::size_t size)
{
    if (!headerAllowed(data, size, pngDimensions)) return nullptr;
    // libgd only reads the bytes; its signature lacks the const.
    return gdImageCreateFromPngPtr(static_cast<int>(size), const_cast<unsigned char*>(data));
}

int jpegScaleDenominator(unsigned width, unsigned height, int targetWidth, int targetHeight)
{
    const unsigned long long wantedWidth = targetWidth < 1 ? 1u
                                                           : static_cast<unsigned>(targetWidth);
    const unsigned long long wantedHeight = targetHeight < 1 ? 1u
                                                             : static_cast<unsigned>(targetHeight);
    for (unsigned long long denominator = 8; denominator > 1; denominator /= 2) {
        if (width >= 2 * denominator * wantedWidth && height >= 2 * denominator * wantedHeight)
            return static_cast<int>(denominator);
    }
    return 1;
}

}  // namespace Data
}  // namespace Orvane
