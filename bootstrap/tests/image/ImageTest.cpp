/*
 * Drives Image through opening, fitting, turning and saving, and measures the written pictures
 * with ffprobe or ffmpeg so that Image's own getters are not the only witness. Each test works in
 * its own TempDir, with source pictures made by ffmpeg. Failures are told apart by kind: refused
 * content or types raise ImageException, a path that cannot be read as a file raises
 * StdBootException, and a save blocked by the file system returns false.
 */
#include "ImageTools.h"

#include "orvane/image/Exceptions.h"
#include "orvane/message/Exceptions.h"
#include "orvane/image/Image.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using Orvane::Data::Image;
using Orvane::Data::ImageException;
using Orvane::Data::RawDataPtr;
using Orvane::Test::TempDir;
using Orvane::Test::bufferOf;
using Orvane::Test::decodeRgb;
using Orvane::Test::makePicture;
using Orvane::Test::openFailure;
using Orvane::Test::Probe;
using Orvane::Test::probe;
using Orvane::Test::probeSize;
using Orvane::Test::readFile;
using Orvane::Test::runTool;
using Orvane::Test::writeFile;

namespace {

// Gives bare names without the folder, in whatever order the file system lists them. Callers
// therefore compare the whole list only when one entry is expected, and otherwise just its size.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) names.push_back(it.name());
    return names;
}

}  // namespace

TEST(ImageTest, FitsIntoTheBoxWithoutEnlarging)
{
    struct Case {
        int width, height, boxWidth, boxHeight, expectedWidth, expectedHeight;
    };
    // The smaller of the two side ratios scales both sides, and fractions are dropped. For
    // 4000x3000 into 128x128 that is 128 / 4000 = 0.032, giving 128x96; for 98x10 into 64x64 the
    // height 6.53 becomes 6. A box side of 0 still yields a 1x1 picture, since no side may fall
    // below one pixel.
    const Case cases[] = {
        {4000, 3000, 128, 128, 128, 96},
        {3000, 4000, 128, 128, 96, 128},
        {100, 50, 128, 128, 100, 50},
        {98, 10, 64, 64, 63, 6},  // 64 / 98 * 98 falls just short of 64
        {200, 100, 0, 64, 1, 1},
        {64, 48, 32, 24, 32, 24},  // equal ratios
        {48, 64, 64, 64, 48, 64},  // fits already: resampled at its size
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " into " +
                     std::to_string(c.boxWidth) + "x" + std::to_string(c.boxHeight));
        const std::string source = dir.file("source.jpg");
        makePicture(source, c.width, c.height);
        Image image(source);
        EXPECT_TRUE(image.resizeImage(c.boxWidth, c.boxHeight));
        EXPECT_EQ(c.expectedWidth, image.getImageWidth());
        EXPECT_EQ(c.expectedHeight, image.getImageHeight());
        const std::string thumbnail = dir.file("thumb.jpg");
        ASSERT_TRUE(image.saveToFile(thumbnail));
        // The saved file must have the size the getters reported, which shows that the pixels were
        // resampled and not just the numbers changed.
        const Probe written = probe(thumbnail);
        EXPECT_EQ("mjpeg", written.codec);
        EXPECT_EQ(c.expectedWidth, written.width);
        EXPECT_EQ(c.expectedHeight, written.height);
    }
}

TEST(ImageTest, TurnsByQuarterTurnsOnly)
{
    struct Case {
        int degrees, expectedWidth, expectedHeight;
    };
    // Angles count modulo a full turn: 450 and -270 both act as 90. An angle that is no quarter
    // turn, such as 45, leaves the size alone and still reports success. Sizes cannot tell 90 from
    // 270, so the direction is left to the pixel comparison in the next test.
    const Case cases[] = {{90, 480, 640},  {-270, 480, 640}, {450, 480, 640}, {270, 480, 640},
                          {180, 640, 480}, {360, 640, 480},  {45, 640, 480},  {-45, 640, 480}};
    TempDir dir;
    const std::string source = dir.file("photo.jpg");
    makePicture(source, 640, 480);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        Image image(source);
        EXPECT_TRUE(image.rotateImage(c.degrees));
        const std::string turned = dir.file("turned.png");
        ASSERT_TRUE(image.saveToFile(turned));
        const Probe written = probe(turned);
        EXPECT_EQ("png", written.codec);
        EXPECT_EQ(c.expectedWidth, written.width);
        EXPECT_EQ(c.expectedHeight, written.height);
    }
}

TEST(ImageTest, QuarterTurnsMoveEveryPixelLikeFfmpegTranspose)
{
    // A lossless picture turned by libgd must match ffmpeg's own turn pixel for pixel: a
    // wrong centre would cut a stripe off or leave one black.
    TempDir dir;
    // PNG is used for source and results because JPEG losses would make an exact comparison
    // meaningless.
    const std::string source = dir.file("pattern.png");
    makePicture(source, 64, 48);
    struct Case {
        int degrees;
        const char* filter;
    };
    // Positive degrees turn counter-clockwise, so 90 pairs with cclock and 270 with clock. A half
    // turn equals mirroring in both directions.
    const Case cases[] = {{90, "transpose=cclock"}, {180, "hflip,vflip"}, {270, "transpose=clock"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        Image image(source);
        image.rotateImage(c.degrees);
        const std::string ours = dir.file("ours.png");
        ASSERT_TRUE(image.saveToFile(ours));
        const std::string theirs = dir.file("theirs.png");
        ASSERT_EQ(0, runTool("ffmpeg", {"-v", "error", "-y", "-i", source, "-vf", c.filter, theirs})
                         .exitCode);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both buffers, 64 * 48 * 3 =
        // 9216 bytes each.
        EXPECT_TRUE(decodeRgb(ours) == decodeRgb(theirs));
    }
}

TEST(ImageTest, TheExtensionPicksTheDecoder)
{
    TempDir dir;
    // An upper-case extension must be recognised like a lower-case one.
    makePicture(dir.file("photo.PNG"), 32, 16);
    Image png(dir.file("photo.PNG"));
    EXPECT_EQ(Image::PNG, png.getImageType());
    EXPECT_EQ(32, png.getImageWidth());
    EXPECT_EQ(16, png.getImageHeight());

    makePicture(dir.file("photo.jpeg"), 32, 16);
    EXPECT_EQ(Image::JPEG, Image(dir.file("photo.jpeg")).getImageType());

    // These are valid JPEG bytes, so the refusal can only come from the extension.
    writeFile(dir.file("photo.jpe"), readFile(dir.file("photo.jpeg")));
    EXPECT_EQ("Image: unknown image format", openFailure(dir.file("photo.jpe")));
    writeFile(dir.file("x.jpg"), "This is a text file, not a picture.\n");
    EXPECT_EQ("Invalid jpeg image", openFailure(dir.file("x.jpg")));
    writeFile(dir.file("y.png"), readFile(dir.file("photo.jpeg")));  // JPEG bytes under a PNG name
    EXPECT_EQ("Invalid png image", openFailure(dir.file("y.png")));
    // openFailure catches only ImageException, so the exception type for unreadable paths is
    // checked directly.
    EXPECT_THROW(Image(dir.file("missing.png")), Orvane::StdBootException);
    EXPECT_THROW(Image(dir.file("missing.jpg")), Orvane::StdBootException);
    Poco::File(dir.file("folder.jpg")).createDirectories();  // not a file: nothing is read
    EXPECT_THROW(Image(dir.file("folder.jpg")), Orvane::StdBootException);
}

TEST(ImageTest, DecodesBytesOfTheNamedType)
{
    TempDir dir;
    makePicture(dir.file("a.png"), 20, 10);
    makePicture(dir.file("a.jpg"), 20, 10);
    const RawDataPtr pngBytes = bufferOf(readFile(dir.file("a.png")));
    const RawDataPtr jpegBytes = bufferOf(readFile(dir.file("a.jpg")));

    Image image(Image::PNG, pngBytes);
    EXPECT_EQ(20, image.getImageWidth());
    EXPECT_EQ(Image::JPEG, Image(Image::JPEG, jpegBytes).getImageType());

    struct Case {
        Image::ImageType type;
        RawDataPtr bytes;
        const char* failure;
    };
    // Here the type argument decides, not the content: good bytes under the wrong type fail with
    // the message of the type that was asked for. An empty buffer counts as a damaged picture, and
    // an unlisted type is refused even with good PNG bytes.
    const Case cases[] = {
        {Image::JPEG, pngBytes, "Invalid jpeg image"},
        {Image::PNG, jpegBytes, "Invalid png image"},
        {Image::PNG, bufferOf(std::string()), "Invalid png image"},
        {static_cast<Image::ImageType>(2), pngBytes, "Image: unknown image format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        try {
            Image broken(c.type, c.bytes);
            // Reached only when the constructor does not throw; without it a wrongly accepted
            // picture would pass unnoticed.
            ADD_FAILURE() << "decoded";
        } catch (const ImageException& e) {
            EXPECT_EQ(c.failure, e.message());
        }
    }
}

TEST(ImageTest, TypeCodesOtherThanJpegAndPngAreRefused)
{
    // Codes come from callers as ints; each must be refused as the members say, which is
    // only defined behaviour when every int is a value of ImageType.
    TempDir dir;
    makePicture(dir.file("a.png"), 8, 8);
    const RawDataPtr pngBytes = bufferOf(readFile(dir.file("a.png")));
    Image image(Image::PNG, pngBytes);
    // Includes both ends of int and the values around one byte: a code cut to eight bits would
    // turn 256 into 0.
    const int codes[] = {-1, 2, 3, 7, 255, 256, INT_MIN, INT_MAX};
    for (const int code : codes) {
        SCOPED_TRACE(code);
        const Image::ImageType type = static_cast<Image::ImageType>(code);
        try {
            Image decoded(type, pngBytes);
            ADD_FAILURE() << "decoded";
        } catch (const ImageException& e) {
            EXPECT_EQ("Image: unknown image format", e.message());
        }
        // Starts empty for each code, so the check below shows that a refused type leaves the
        // caller's pointer unset.
        RawDataPtr out;
        EXPECT_THROW(image.saveToRawData(type, out), ImageException);
        EXPECT_FALSE(out);
    }
}

TEST(ImageTest, EncodesIntoABuffer)
{
    TempDir dir;
    makePicture(dir.file("a.png"), 40, 30);
    Image image(dir.file("a.png"));
    // Both formats are encoded from the same Image, so the first encoding must leave the picture
    // usable for the second.
    for (Image::ImageType type : {Image::JPEG, Image::PNG}) {
        RawDataPtr out;
        ASSERT_TRUE(image.saveToRawData(type, out));
        ASSERT_TRUE(out);
        const std::string file = dir.file(type == Image::JPEG ? "out.jpg" : "out.png");
        // The length is passed explicitly because encoded pictures contain zero bytes, which would
        // end a plain C string early.
        writeFile(file, std::string(reinterpret_cast<const char*>(out->getRawData()),
                                    out->getTotalBytes()));
        const Probe written = probe(file);
        EXPECT_EQ(type == Image::JPEG ? "mjpeg" : "png", written.codec);
        EXPECT_EQ(40, written.width);
        EXPECT_EQ(30, written.height);
    }
    RawDataPtr out;
    EXPECT_THROW(image.saveToRawData(static_cast<Image::ImageType>(7), out), ImageException);
    EXPECT_FALSE(out);
}

TEST(ImageTest, SavingReplacesTheFileWholeOrNotAtAll)
{
    TempDir dir;
    const std::string photo = dir.file("photo.jpg");
    makePicture(photo, 64, 32);
    Image image(photo);
    ASSERT_TRUE(image.rotateImage(90));
    ASSERT_TRUE(image.saveToFile(photo));  // in place, as a rotation does
    // The sides have swapped from 64x32, which proves that the old file was really replaced.
    EXPECT_EQ(std::make_pair(32, 64), probeSize(photo));
    EXPECT_EQ(std::vector<std::string>{"photo.jpg"}, namesIn(dir.path()));  // no temporary left

    // A missing folder is reported by the return value, whereas an unsupported extension raises an
    // exception with an empty message.
    EXPECT_FALSE(image.saveToFile(dir.file("no-such-folder/photo.jpg")));
    try {
        image.saveToFile(dir.file("photo.gif"));
        ADD_FAILURE() << "saved a gif";
    } catch (const ImageException& e) {
        EXPECT_EQ("", e.message());
    }
    // Neither failed save may leave a photo.gif, a new folder or a temporary behind.
    EXPECT_EQ(std::vector<std::string>{"photo.jpg"}, namesIn(dir.path()));
}

TEST(ImageTest, SavingIntoAFolderInTheWayFailsAndKeepsTheOldFile)
{
    TempDir dir;
    makePicture(dir.file("a.png"), 16, 16);
    Image image(dir.file("a.png"));
    Poco::File(dir.file("taken.png")).createDirectory();  // a folder where the file should go
    EXPECT_FALSE(image.saveToFile(dir.file("taken.png")));
    EXPECT_TRUE(Poco::File(dir.file("taken.png")).isDirectory());
    // Just a.png and taken.png remain; a leftover temporary would be a third name.
    EXPECT_EQ(2u, namesIn(dir.path()).size());
}
