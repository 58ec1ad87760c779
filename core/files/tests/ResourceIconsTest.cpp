/*
 * Checks that the resource archive holds the site's icons and robots.txt, reading the icons' sizes
 * from their own bytes.
 */
#include "orvane/replies/VirtualFS.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace Orvane {
namespace Test {
namespace {

std::string member(const std::string& name)
{
    Util::VirtualFS archive;
    archive.setArchive(buildPath("ORVANE_RESOURCES_ZIP"));
    std::stringstream out;
    Poco::UInt32 size = 0;
    archive.readFile(name, out, size);
    return out.str();
}

/// Width and height of a PNG file from its IHDR chunk; 0 when it is not a PNG file.
std::pair<unsigned, unsigned> pngSize(const std::string& bytes)
{
    // 24 bytes are the signature (8), the chunk's length (4) and type (4), then width and height
    // (4 each).
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    // PNG stores numbers with the highest byte first.
    auto word = [&](std::size_t at) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {word(16), word(20)};
}

TEST(ResourceIcons, TheWebServersFilesAreInTheResourceArchive)
{
    const std::string icon = member("standard/favicon.ico");
    ASSERT_GT(icon.size(), 22u);
    // The length is given because the text holds zero bytes. After this 6-byte header comes one
    // 16-byte entry, so the image starts at 22.
    EXPECT_EQ(std::string("\0\0\1\0\1\0", 6), icon.substr(0, 6));
    EXPECT_EQ(std::make_pair(32u, 32u), pngSize(icon.substr(22)));

    EXPECT_EQ(std::make_pair(180u, 180u), pngSize(member("standard/apple-touch-icon.png")));
    EXPECT_EQ("User-agent: *\nDisallow: /\n", member("standard/robots.txt"));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
