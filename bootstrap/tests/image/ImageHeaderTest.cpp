/*
 * Checks that image sizes are read from the leading bytes of JPEG and PNG data, without decoding
 * any pixels. Inputs are written as hex text and turned into bytes, and malformed or truncated
 * headers must be refused with false.
 */
#include "image/ImageHeader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::Data::jpegDimensions;
using Orvane::Data::pngDimensions;
using Orvane::Test::fromHex;

namespace {

bool jpeg(const std::string& hex, unsigned& width, unsigned& height)
{
    const std::string bytes = fromHex(hex);
    return jpegDimensions(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), width,
                          height);
}

}  // namespace

TEST(ImageHeaderTest, JpegSizeComesFromTheFirstFrameHeader)
{
    struct Case {
        const char* what;
        const char* hex;
        bool ok;
        unsigned width, height;
    };
    // A frame header stores the height before the width, the reverse of this table's columns: 03E9
    // 0320 is 1001 high and 800 wide.
    const Case cases[] = {
        {"baseline after APP0", "FFD8 FFE0 0004 0000 FFC0 000B 08 03E9 0320 01 011100", true, 800,
         1001},
        {"progressive", "FFD8 FFC2 000B 08 0010 0020 01 011100", true, 32, 16},
        {"fill bytes and a restart marker", "FFD8 FFFF FFD0 FFC1 000B 08 0001 0002 01 011100", true,
         2, 1},
        {"DHT is not a frame", "FFD8 FFC4 0004 0000 FFC0 000B 08 0005 0006 01 011100", true, 6, 5},
        {"scan before any frame", "FFD8 FFDA 0004 0000 FFC0 000B 08 0005 0006 01 011100", false, 0,
         0},
        {"segment past the end", "FFD8 FFE1 0100 0000", false, 0, 0},
        {"frame header cut short", "FFD8 FFC0 000B 08 0005", false, 0, 0},
        {"no SOI", "FFD9 FFC0 000B 08 0005 0006 01 011100", false, 0, 0},
        {"garbage between segments", "FFD8 00 FFC0 000B 08 0005 0006 01 011100", false, 0, 0},
        {"ends in fill bytes", "FFD8 FFFF FF", false, 0, 0},
        {"length below two", "FFD8 FFE0 0001 FFC0 000B 08 0005 0006 01 011100", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned width = 0;
        unsigned height = 0;
        EXPECT_EQ(c.ok, jpeg(c.hex, width, height));
        // On failure only the return value is checked, so callers should not rely on the two sizes
        // then.
        if (c.ok) {
            EXPECT_EQ(c.width, width);
            EXPECT_EQ(c.height, height);
        }
    }
}

TEST(ImageHeaderTest, PngSizeComesFromIhdr)
{
    // The signature takes 8 bytes, the chunk length and type 4 each, then come width and height:
    // 000F4240 is 1000000.
    const std::string header =
        fromHex("89504E470D0A1A0A 0000000D 49484452 000F4240 00000002 0806000000");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(header.data());
    unsigned width = 0;
    unsigned height = 0;
    ASSERT_TRUE(pngDimensions(bytes, header.size(), width, height));
    EXPECT_EQ(1000000u, width);
    EXPECT_EQ(2u, height);
    // The height ends at byte 24, so 23 bytes are one too few.
    EXPECT_FALSE(pngDimensions(bytes, 23, width, height));
    std::string other = header;
    // Offset 12 is the first letter of the chunk type, after the signature and the length.
    other[12] = 'X';  // a first chunk that is not IHDR
    EXPECT_FALSE(pngDimensions(reinterpret_cast<const unsigned char*>(other.data()), other.size(),
                               width, height));
}
