/*
 * Checks that camera raw files open as the JPEG preview embedded in them, and that files without a
 * usable one fail with a fixed message. Each case makes a JPEG, wraps it into a raw fixture with
 * makeRaw, and opens the result through Image. External tools confirm the fixture and the saved
 * sizes independently of Image.
 */
#include "ImageTools.h"

#include "orvane/image/Image.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using Orvane::Data::Image;
using Orvane::Test::TempDir;
using Orvane::Test::makePicture;
using Orvane::Test::makeRaw;
using Orvane::Test::openFailure;
using Orvane::Test::probeSize;
using Orvane::Test::runTool;
using Orvane::Test::writeFile;

TEST(RawImageTest, OpensTheEmbeddedJpegPreview)
{
    TempDir dir;
    makePicture(dir.file("preview.jpg"), 160, 120);
    const std::string raw = makeRaw(dir, "camera.nef", dir.file("preview.jpg"), 160, 120);

    // LibRaw's own tool finds the same preview in the fixture.
    ASSERT_EQ(0, runTool("simple_dcraw", {"-e", raw}).exitCode);
    EXPECT_EQ(std::make_pair(160, 120), probeSize(raw + ".thumb.jpg"));

    Image image(raw);
    EXPECT_EQ(Image::JPEG, image.getImageType());
    EXPECT_EQ(160, image.getImageWidth());
    EXPECT_EQ(120, image.getImageHeight());
    // Rotation is refused for a raw file and must leave the picture as it was: a quarter turn
    // would have made the width 120.
    EXPECT_FALSE(image.rotateImage(90));
    EXPECT_EQ(160, image.getImageWidth());

    EXPECT_TRUE(image.resizeImage(64, 64));
    ASSERT_TRUE(image.saveToFile(dir.file("thumb.jpg")));
    // The aspect ratio is kept inside the 64x64 box: 64/160 is 0.4, and 120 * 0.4 is 48.
    EXPECT_EQ(std::make_pair(64, 48), probeSize(dir.file("thumb.jpg")));
}

TEST(RawImageTest, EveryRawExtensionIsReadForItsPreview)
{
    TempDir dir;
    makePicture(dir.file("preview.jpg"), 48, 32);
    const std::string raw =
        Orvane::Test::readFile(makeRaw(dir, "camera.raw", dir.file("preview.jpg"), 48, 32));
    for (const char* name : {"a.cr2", "b.NEF", "c.crw", "d.raf", "e.pef", "f.arw"}) {
        SCOPED_TRACE(name);
        writeFile(dir.file(name), raw);
        EXPECT_EQ(48, Image(dir.file(name)).getImageWidth());
    }
    // The bytes are those that opened under the other names, so the refusal comes from the
    // extension alone.
    writeFile(dir.file("g.dng"), raw);
    EXPECT_EQ("Image: unknown image format", openFailure(dir.file("g.dng")));
}

TEST(RawImageTest, PreviewsAreTakenOnSeveralThreadsAtOnce)
{
    TempDir dir;
    makePicture(dir.file("preview.jpg"), 160, 120);
    const std::string raw = makeRaw(dir, "camera.pef", dir.file("preview.jpg"), 160, 120);
    std::vector<int> widths(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < widths.size(); ++i)
        threads.emplace_back([&raw, &widths, i] {
            // Each thread adds only to its own element, and the vector never grows, so no lock is
            // needed. Ten rounds of 160 give 1600.
            for (int round = 0; round < 10; ++round) widths[i] += Image(raw).getImageWidth();
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::vector<int>(4, 1600), widths);
}

TEST(RawImageTest, FilesWithoutAUsablePreviewAreRefused)
{
    TempDir dir;
    writeFile(dir.file("text.cr2"), "not a camera file\n");
    EXPECT_EQ("Invalid raw image", openFailure(dir.file("text.cr2")));
    // A missing file and one with the wrong content give the same message.
    EXPECT_EQ("Invalid raw image", openFailure(dir.file("missing.cr2")));

    // LibRaw itself refuses a preview that is not JPEG.
    writeFile(dir.file("garbage.bin"), std::string(2000, 'x'));
    EXPECT_EQ("Invalid raw image",
              openFailure(makeRaw(dir, "broken.nef", dir.file("garbage.bin"), 160, 120)));
}
