// JPEG decoding at full and reduced scale, checked against libgd's own JPEG reader: the same
// pixels at full size, the same verdict on damaged streams, and thumbnails that look the same
// as those resampled from a full decoding.
#include "ImageTools.h"

#include "image/ImageDecoder.h"
#include "image/Resample.h"

#include "orvane/image/Exceptions.h"
#include "orvane/image/Image.h"

#include <Poco/File.h>
#include <gd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

using Orvane::Data::decodeJpeg;
using Orvane::Data::Image;
using Orvane::Data::ImageException;
using Orvane::Data::jpegScaleDenominator;
using Orvane::Data::RawDataPtr;
using Orvane::Data::resampleArea;
using Orvane::Test::bufferOf;
using Orvane::Test::readFile;
using Orvane::Test::runTool;
using Orvane::Test::TempDir;

namespace {

struct GdImageDestroy {
    void operator()(gdImagePtr image) const { gdImageDestroy(image); }
};
typedef std::unique_ptr<gdImage, GdImageDestroy> GdImage;

/// How a test JPEG is written by libjpeg.
struct JpegKind {
    const char* name;
    int width, height;
    J_COLOR_SPACE space;  ///< JCS_RGB, JCS_GRAYSCALE or JCS_CMYK (written with Adobe's marker)
    int lumaSampling;     ///< 2: chroma at half width and height; 1: full chroma
    bool progressive;
    int densityUnit;  ///< 0 none, 1 dots per inch, 2 dots per centimetre
    int density;
};

/// A picture with smooth ramps, hard edges and grain in every channel.
int sample(int x, int y, int channel)
{
    const unsigned grain = (static_cast<unsigned>(x) * 2654435761u) ^
                           (static_cast<unsigned>(y) * 40503u) ^
                           (static_cast<unsigned>(channel) * 97u);
    switch (channel) {
    case 0:
        return (x * 255 / 97 + y) % 256;
    case 1:
        return ((x / 13 + y / 11) % 2) * 180 + 40;
    case 2:
        return static_cast<int>((grain >> 7) % 64) + 96;
    default:
        return (y * 255 / 61) % 256;
    }
}

std::string writeJpeg(const JpegKind& kind)
{
    jpeg_compress_struct encoder;
    jpeg_error_mgr errors;
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&encoder, &buffer, &size);
    const int components = kind.space == JCS_GRAYSCALE ? 1 : kind.space == JCS_CMYK ? 4 : 3;
    encoder.image_width = static_cast<JDIMENSION>(kind.width);
    encoder.image_height = static_cast<JDIMENSION>(kind.height);
    encoder.input_components = components;
    encoder.in_color_space = kind.space;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, 90, TRUE);
    if (kind.space == JCS_RGB) {
        encoder.comp_info[0].h_samp_factor = encoder.comp_info[0].v_samp_factor = kind.lumaSampling;
    }
    if (kind.progressive) jpeg_simple_progression(&encoder);
    encoder.density_unit = static_cast<UINT8>(kind.densityUnit);
    encoder.X_density = encoder.Y_density = static_cast<UINT16>(kind.density);
    jpeg_start_compress(&encoder, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(kind.width) * components);
    while (encoder.next_scanline < encoder.image_height) {
        const int y = static_cast<int>(encoder.next_scanline);
        for (int x = 0; x < kind.width; ++x)
            for (int c = 0; c < components; ++c)
                row[static_cast<std::size_t>(x) * components + c] =
                    static_cast<unsigned char>(sample(x, y, c));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&encoder, rows, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

GdImage libgdDecode(const std::string& jpeg)
{
    return GdImage(
        gdImageCreateFromJpegPtr(static_cast<int>(jpeg.size()), const_cast<char*>(jpeg.data())));
}

/// The count of pixels that differ, or -1 when the sizes differ.
long differingPixels(gdImagePtr a, gdImagePtr b)
{
    if (gdImageSX(a) != gdImageSX(b) || gdImageSY(a) != gdImageSY(b)) return -1;
    long differing = 0;
    for (int y = 0; y < gdImageSY(a); ++y)
        for (int x = 0; x < gdImageSX(a); ++x)
            differing += gdImageTrueColorPixel(a, x, y) != gdImageTrueColorPixel(b, x, y);
    return differing;
}

/// Peak signal-to-noise ratio over the red, green and blue samples of two pictures of one
/// size, in dB (infinite when they are equal).
double psnr(gdImagePtr a, gdImagePtr b)
{
    double squares = 0;
    for (int y = 0; y < gdImageSY(a); ++y) {
        for (int x = 0; x < gdImageSX(a); ++x) {
            const int p = gdImageTrueColorPixel(a, x, y);
            const int q = gdImageTrueColorPixel(b, x, y);
            for (int shift : {16, 8, 0}) {
                const double d = ((p >> shift) & 0xFF) - ((q >> shift) & 0xFF);
                squares += d * d;
            }
        }
    }
    const double mean = squares / (3.0 * gdImageSX(a) * gdImageSY(a));
    return mean == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mean);
}

/// JPEG bytes with `inserted` put in just before the closing EOI marker.
std::string beforeEoi(const std::string& jpeg, const std::string& inserted)
{
    return jpeg.substr(0, jpeg.size() - 2) + inserted + jpeg.substr(jpeg.size() - 2);
}

/// The segment (marker, length and body) of the first `marker` in the stream.
std::string segment(const std::string& jpeg, unsigned char marker)
{
    const std::string::size_type at = jpeg.find(std::string("\xFF") + static_cast<char>(marker));
    EXPECT_NE(std::string::npos, at);
    const std::size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) |
                               static_cast<unsigned char>(jpeg[at + 3]);
    return jpeg.substr(at, 2 + length);
}

/// An APP1 Exif segment whose only tag is Orientation (0x0112) = `orientation`.
std::string exifOrientation(int orientation)
{
    std::string tiff("MM\0\x2A\0\0\0\x08", 8);           // big-endian header, IFD at 8
    tiff += std::string("\0\x01", 2);                    // one entry
    tiff += std::string("\x01\x12\0\x03\0\0\0\x01", 8);  // Orientation, SHORT, count 1
    tiff += std::string("\0", 1) + static_cast<char>(orientation) + std::string("\0\0", 2);
    tiff += std::string("\0\0\0\0", 4);  // no next IFD
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = body.size() + 2;
    return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
           static_cast<char>(length & 0xFF) + body;
}

}  // namespace

TEST(JpegDecodingTest, FullSizeDecodingGivesLibgdsPixelsAndResolution)
{
    const JpegKind kinds[] = {
        {"4:2:0", 64, 48, JCS_RGB, 2, false, 0, 0},
        {"4:4:4, odd size", 67, 45, JCS_RGB, 1, false, 1, 300},
        {"progressive", 80, 33, JCS_RGB, 2, true, 2, 118},
        {"grey", 50, 41, JCS_GRAYSCALE, 1, false, 1, 72},
        {"cmyk", 40, 24, JCS_CMYK, 1, false, 0, 0},
    };
    for (const JpegKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string jpeg = writeJpeg(kind);
        const GdImage theirs = libgdDecode(jpeg);
        const GdImage ours(decodeJpeg(bytes(jpeg), jpeg.size(), 1));
        ASSERT_TRUE(theirs);
        ASSERT_TRUE(ours);
        EXPECT_TRUE(gdImageTrueColor(ours.get()));
        EXPECT_EQ(0, differingPixels(ours.get(), theirs.get()));
        EXPECT_EQ(gdImageResolutionX(theirs.get()), gdImageResolutionX(ours.get()));
        EXPECT_EQ(gdImageResolutionY(theirs.get()), gdImageResolutionY(ours.get()));
    }
}

TEST(JpegDecodingTest, ReducedDecodingsRoundEachSideUp)
{
    const std::string jpeg = writeJpeg({"odd size", 67, 45, JCS_RGB, 2, false, 0, 0});
    struct Case {
        int denominator, width, height;
    };
    for (const Case& c : {Case{1, 67, 45}, Case{2, 34, 23}, Case{4, 17, 12}, Case{8, 9, 6}}) {
        SCOPED_TRACE(c.denominator);
        const GdImage image(decodeJpeg(bytes(jpeg), jpeg.size(), c.denominator));
        ASSERT_TRUE(image);
        EXPECT_EQ(c.width, gdImageSX(image.get()));
        EXPECT_EQ(c.height, gdImageSY(image.get()));
    }
    EXPECT_EQ(nullptr, decodeJpeg(bytes(jpeg), jpeg.size(), 3));
}

TEST(JpegDecodingTest, TheScaleLeavesTheResamplingAFactorOfTwo)
{
    struct Case {
        unsigned width, height;
        int targetWidth, targetHeight, denominator;
    };
    const Case cases[] = {
        {4000, 3000, 128, 96, 8},  {2048, 1536, 128, 96, 8},  // exactly twice the target at 1/8
        {2047, 1536, 128, 96, 4},  {2048, 1535, 128, 96, 4},   {4000, 3000, 250, 187, 8},
        {4000, 3000, 251, 188, 4}, {4000, 3000, 1000, 750, 2}, {4000, 3000, 1024, 768, 1},
        {100, 50, 100, 50, 1},  // a picture that is not made smaller
        {200, 100, 1, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " for " +
                     std::to_string(c.targetWidth) + "x" + std::to_string(c.targetHeight));
        EXPECT_EQ(c.denominator,
                  jpegScaleDenominator(c.width, c.height, c.targetWidth, c.targetHeight));
    }
}

TEST(JpegDecodingTest, AreaResamplingIsLibgdsOverWholePixelsAndStopsInsideTheLastOne)
{
    const std::string jpeg = writeJpeg({"4:4:4", 160, 120, JCS_RGB, 1, false, 0, 0});
    const GdImage source = libgdDecode(jpeg);
    ASSERT_TRUE(source);
    for (int width : {160, 100, 64, 37, 1}) {
        SCOPED_TRACE(width);
        const int height = width * 3 / 4 > 0 ? width * 3 / 4 : 1;
        const GdImage theirs(gdImageCreateTrueColor(width, height));
        gdImageCopyResampled(theirs.get(), source.get(), 0, 0, 0, 0, width, height, 160, 120);
        const GdImage ours(gdImageCreateTrueColor(width, height));
        resampleArea(ours.get(), source.get(), 160, 120);
        int largest = 0;  // libgd sums in another order: at most one step apart
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int p = gdImageTrueColorPixel(ours.get(), x, y);
                const int q = gdImageTrueColorPixel(theirs.get(), x, y);
                for (int shift : {16, 8, 0})
                    largest =
                        std::max(largest, std::abs(((p >> shift) & 0xFF) - ((q >> shift) & 0xFF)));
            }
        }
        EXPECT_LE(largest, 1);
    }
    // A last column that stands for a quarter of a pixel weighs a quarter.
    const GdImage edge(gdImageCreateTrueColor(5, 1));
    for (int x = 0; x < 4; ++x) gdImageSetPixel(edge.get(), x, 0, gdTrueColor(200, 200, 200));
    gdImageSetPixel(edge.get(), 4, 0, gdTrueColor(0, 0, 0));
    const GdImage one(gdImageCreateTrueColor(1, 1));
    resampleArea(one.get(), edge.get(), 4.25, 1);
    // 200 * 4 / 4.25
    EXPECT_EQ(gdTrueColor(188, 188, 188), gdImageTrueColorPixel(one.get(), 0, 0));
    resampleArea(one.get(), edge.get(), 4, 1);
    EXPECT_EQ(gdTrueColor(200, 200, 200), gdImageTrueColorPixel(one.get(), 0, 0));
}

TEST(JpegDecodingTest, ThumbnailsLookLikeThoseResampledFromAFullDecoding)
{
    // Camera-like photos made by ffmpeg (a grainy test card, colour bars, a fractal), sized
    // so that each reduced scale and the full one are taken, one with sides that are no
    // multiple of 8 and one carrying an EXIF orientation, which neither way applies (the
    // stored proportions are kept). The thumbnails are compared as saved losslessly.
    TempDir dir;
    struct Case {
        const char* source;
        int width, height, box;
        bool exif;
    };
    const Case cases[] = {
        {"testsrc2", 2048, 1536, 128, false},     // 1/8
        {"smptehdbars", 2048, 1536, 128, false},  // 1/8
        {"testsrc2", 1602, 1198, 150, false},     // 1/4
        {"mandelbrot", 1600, 1200, 300, false},   // 1/2
        {"testsrc2", 1600, 1200, 700, false},     // full size
        {"testsrc2", 1200, 1600, 128, true},      // 1/4, portrait, EXIF orientation 6
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.source) + " " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " into " + std::to_string(c.box);
        SCOPED_TRACE(name);
        const std::string path = dir.file("photo.jpg");
        const std::string grain = std::string(c.source) == "testsrc2" ? ",noise=alls=12:allf=u"
                                                                      : "";
        const Orvane::Test::ToolResult made =
            runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                               std::string(c.source) + "=size=" + std::to_string(c.width) + "x" +
                                   std::to_string(c.height) + grain,
                               "-frames:v", "1", "-q:v", "2", path});
        ASSERT_EQ(0, made.exitCode) << made.err;
        std::string jpeg = readFile(path);
        if (c.exif) jpeg = jpeg.substr(0, 2) + exifOrientation(6) + jpeg.substr(2);

        Image image(Image::JPEG, bufferOf(jpeg));
        ASSERT_TRUE(image.resizeImage(c.box, c.box));
        const int width = image.getImageWidth();
        const int height = image.getImageHeight();
        RawDataPtr thumbnail;
        ASSERT_TRUE(image.saveToRawData(Image::PNG, thumbnail));
        const GdImage ours(gdImageCreateFromPngPtr(static_cast<int>(thumbnail->getTotalBytes()),
                                                   thumbnail->getRawData()));
        ASSERT_TRUE(ours);

        // The reference: libgd's full decoding, resampled as a thumbnail always was.
        const GdImage full = libgdDecode(jpeg);
        ASSERT_TRUE(full);
        const GdImage reference(gdImageCreateTrueColor(width, height));
        gdImageAlphaBlending(reference.get(), 0);
        gdImageCopyResampled(reference.get(), full.get(), 0, 0, 0, 0, width, height,
                             gdImageSX(full.get()), gdImageSY(full.get()));
        EXPECT_EQ(c.width > c.height, width > height) << "proportions turned";
        ASSERT_EQ(width, gdImageSX(ours.get()));
        ASSERT_EQ(height, gdImageSY(ours.get()));
        const double db = psnr(ours.get(), reference.get());
        EXPECT_GE(db, 35.0);
        std::printf("[          ] %s: %dx%d, PSNR %.1f dB\n", name.c_str(), width, height, db);
    }
}

TEST(JpegDecodingTest, DamagedStreamsAreRefusedWhenOpenedExactlyWhenLibgdRefusesThem)
{
    const std::string jpeg = writeJpeg({"4:2:0", 64, 48, JCS_RGB, 2, false, 0, 0});
    const std::string::size_type scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(std::string::npos, scan);
    std::string flipped = jpeg;  // bits flipped in the scan data, making no marker
    for (std::size_t i = scan + 40; i < jpeg.size() - 10; i += 7) {
        const char turned = static_cast<char>(flipped[i] ^ 0x5A);
        if (flipped[i] != '\xFF' && turned != '\xFF' && flipped[i - 1] != '\xFF')
            flipped[i] = turned;
    }
    std::string badTable = jpeg;
    badTable[jpeg.find("\xFF\xDB") + 4] = 0x05;  // quantisation table number 5
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
    };
    const Case cases[] = {
        {"whole", jpeg, true},
        {"cut in the scan", jpeg.substr(0, scan + (jpeg.size() - scan) / 2), true},
        {"scan data flipped", flipped, true},
        {"cut before the scan", jpeg.substr(0, scan), false},
        {"a table number out of range", badTable, false},
        // Only reading to the end shows this one: a second scan in a single-scan picture.
        {"a second scan", beforeEoi(jpeg, segment(jpeg, 0xDA) + std::string(16, '\x11')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.opens, static_cast<bool>(libgdDecode(c.bytes))) << "libgd's verdict";
        std::string failure;
        try {
            Image image(Image::JPEG, bufferOf(c.bytes));
            image.resizeImage(16, 16);
        } catch (const ImageException& e) {
            failure = e.message();
        }
        EXPECT_EQ(c.opens ? "" : "Invalid jpeg image", failure);
    }
}

TEST(JpegDecodingTest, AFaultOnlyTheDataShowsIsReportedByTheFirstUseOfThePicture)
{
    // Opening reads the header only; the first use decodes, at a reduced scale or in full,
    // and refuses the picture as opening refuses a damaged header. Nothing is written.
    const std::string jpeg = writeJpeg({"4:2:0", 64, 48, JCS_RGB, 2, false, 0, 0});
    const std::string damaged = beforeEoi(jpeg, segment(jpeg, 0xDA) + std::string(16, '\x11'));
    TempDir dir;
    const std::string saved = dir.file("saved.jpg");
    struct Use {
        const char* name;
        std::function<void(Image&)> run;
    };
    RawDataPtr encoded;
    const Use uses[] = {
        {"fitted at half scale", [](Image& image) { image.resizeImage(16, 16); }},
        {"fitted at full size", [](Image& image) { image.resizeImage(64, 64); }},
        {"turned", [](Image& image) { image.rotateImage(90); }},
        {"saved", [&saved](Image& image) { image.saveToFile(saved); }},
        {"encoded", [&encoded](Image& image) { image.saveToRawData(Image::PNG, encoded); }},
    };
    for (const Use& use : uses) {
        SCOPED_TRACE(use.name);
        Image image(Image::JPEG, bufferOf(damaged));
        EXPECT_EQ(64, image.getImageWidth());
        EXPECT_EQ(48, image.getImageHeight());
        std::string failure;
        try {
            use.run(image);
        } catch (const ImageException& e) {
            failure = e.message();
        }
        EXPECT_EQ("Invalid jpeg image", failure);
    }
    EXPECT_FALSE(Poco::File(saved).exists());
    EXPECT_FALSE(encoded);
}

TEST(JpegDecodingTest, APictureUsedAtFullSizeIsTheFullDecoding)
{
    // Opened, then turned and saved: every pixel comes from the full decoding, as before.
    const std::string jpeg = writeJpeg({"4:2:0", 64, 48, JCS_RGB, 2, false, 0, 0});
    Image image(Image::JPEG, bufferOf(jpeg));
    EXPECT_EQ(64, image.getImageWidth());
    EXPECT_EQ(48, image.getImageHeight());
    ASSERT_TRUE(image.rotateImage(180));
    RawDataPtr png;
    ASSERT_TRUE(image.saveToRawData(Image::PNG, png));
    const GdImage ours(
        gdImageCreateFromPngPtr(static_cast<int>(png->getTotalBytes()), png->getRawData()));
    const GdImage full = libgdDecode(jpeg);
    const GdImage turned(gdImageRotateInterpolated(full.get(), 180, 0));
    ASSERT_TRUE(ours);
    ASSERT_TRUE(turned);
    EXPECT_EQ(0, differingPixels(ours.get(), turned.get()));
}
