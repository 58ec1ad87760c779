/*
 * Checks that a picture with more pixels than a setting allows is refused with its decoder's usual
 * message, whether opened by path or decoded from bytes. PixelLimit changes the global setting, so
 * it must be alive while a picture is opened, and its destructor ends the effect for later tests.
 * Failures are compared as message text, where an empty string means the picture opened.
 */
#include "ImageTools.h"

#include "orvane/image/Exceptions.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/image/Image.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::Data::Image;
using Orvane::Data::ImageException;
using Orvane::Data::VariantField;
using Orvane::Test::TempDir;
using Orvane::Test::bufferOf;
using Orvane::Test::makePicture;
using Orvane::Test::openFailure;
using Orvane::Test::readFile;

namespace {

// Sets "MaxImagePixels" for the test's life, then puts the default back.
class PixelLimit {
public:
    explicit PixelLimit(int pixels) { set(pixels); }
    // Writes a fixed value, not the one found on entry, so an inner limit would not unwind to an
    // outer one.
    ~PixelLimit() { set(200000000); }

private:
    static void set(int pixels)
    {
        Orvane::Settings()->getConfigEx()->setValue("MaxImagePixels", VariantField(pixels));
    }
};

std::string decodeFailure(Image::ImageType type, const std::string& path)
{
    try {
        Image image(type, bufferOf(readFile(path)));
    } catch (const ImageException& e) {
        return e.message();
    }
    return std::string();
}

}  // namespace

TEST(ImagePixelLimitTest, PicturesAnnouncingMorePixelsThanTheSettingAreRefused)
{
    TempDir dir;
    PixelLimit limit(1000000);
    struct Case {
        const char* name;
        int width, height;
        Image::ImageType type;
        const char* failure;  // "" when it opens
    };
    // The limit itself is allowed: 1000 x 1000 is exactly 1000000 and opens, while one more row or
    // column makes 1001000 and is refused.
    const Case cases[] = {
        {"tall.jpg", 1000, 1001, Image::JPEG, "Invalid jpeg image"},
        {"wide.png", 1001, 1000, Image::PNG, "Invalid png image"},
        {"tall.png", 1000, 1001, Image::PNG, "Invalid png image"},
        {"square.jpg", 1000, 1000, Image::JPEG, ""},
        {"square.png", 1000, 1000, Image::PNG, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makePicture(dir.file(c.name), c.width, c.height);
        EXPECT_EQ(c.failure, openFailure(dir.file(c.name)));
        EXPECT_EQ(c.failure, decodeFailure(c.type, dir.file(c.name)));
    }
}

TEST(ImagePixelLimitTest, ARawPreviewIsHeldToTheSameLimit)
{
    TempDir dir;
    makePicture(dir.file("preview.jpg"), 1000, 1001);
    const std::string raw =
        Orvane::Test::makeRaw(dir, "camera.nef", dir.file("preview.jpg"), 1000, 1001);
    // Opening the file before the limit is set shows that the later refusal comes from the limit
    // alone.
    EXPECT_EQ("", openFailure(raw));
    PixelLimit limit(1000000);
    EXPECT_EQ("Invalid jpeg image", openFailure(raw));
}

TEST(ImagePixelLimitTest, TheDefaultAllowsLargePhotos)
{
    TempDir dir;
    makePicture(dir.file("big.jpg"), 1000, 1001);
    EXPECT_EQ("", openFailure(dir.file("big.jpg")));
}
