/*
 * Finds the announced size by stepping through JPEG segments until a frame header turns up, or at
 * fixed offsets in a PNG. Both readers compare with size before they touch a byte, and set width
 * and height only when they return true. Both formats store numbers high byte first, so the
 * helpers build them with shifts, whatever the machine's byte order.
 */
#include "image/ImageHeader.h"

#include <cstring>

namespace Orvane {
namespace Data {

namespace {

unsigned bigEndian16(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }

unsigned bigEndian32(const unsigned char* p)
{
    // Each byte is widened to unsigned first: as an int, 0x80 shifted by 24 would reach the sign
    // bit.
    return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
}

bool isFrameHeader(unsigned char marker)
{
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool hasNoLength(unsigned char marker)
{
    // TEM and RST0..RST7 stand alone.
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

bool jpegDimensions(const unsigned char* data, std::size_t size, unsigned& width, unsigned& height)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    std::size_t pos = 2;
    while (pos < size) {
        if (data[pos] != 0xFF) return false;
        while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= size) return false;
        const unsigned char marker = data[pos++];
        if (hasNoLength(marker)) continue;
        if (marker == 0xD9 || marker == 0xDA) return false;  // EOI or a scan before any frame
        // pos never exceeds size here, so the subtraction cannot wrap.
        if (size - pos < 2) return false;
        const unsigned length = bigEndian16(data + pos);
        if (length < 2 || size - pos < length) return false;
        if (isFrameHeader(marker)) {
            // length, precision, height, width, ...
            if (length < 7) return false;
            // Bytes 00 11 08 01 E0 02 80 at pos give height 480 and width 640.
            height = bigEndian16(data + pos + 3);
            width = bigEndian16(data + pos + 5);
            return true;
        }
        // The length counts its own two bytes: from pos 4, a length of 16 leads to the next marker
        // at 20.
        pos += length;
    }
    return false;
}

bool pngDimensions(const unsigned char* data, std::size_t size, unsigned& width, unsigned& height)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // signature, chunk length, "IHDR", width, height
    if (size < 24 || std::memcmp(data, signature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    width = bigEndian32(data + 16);
    height = bigEndian32(data + 20);
    return true;
}

}  // namespace Data
}  // namespace Orvane
