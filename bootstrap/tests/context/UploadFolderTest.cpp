// The upload folder the web server names, and what lies inside it.

#include "orvane/context/UploadFolder.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace Orvane;

TEST(UploadFolderTest, OnlyFilesInsideTheNamedFolder)
{
    Orvane::Test::TempDir dir;
    Poco::File(dir.file("uploads")).createDirectories();
    Poco::File(dir.file("uploadsX")).createDirectories();
    Orvane::Test::writeFile(dir.file("uploads/part1"), "x");
    Orvane::Test::writeFile(dir.file("secret"), "y");
    ASSERT_EQ(0, ::symlink(dir.file("secret").c_str(), dir.file("uploads/link").c_str()));

    EXPECT_FALSE(Util::isInUploadTempFolder(dir.file("uploads/part1")));  // none named yet
    Util::setUploadTempFolder(dir.file("uploads"));
    EXPECT_EQ(dir.file("uploads"), Util::getUploadTempFolder());
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {dir.file("uploads/part1"), true},
        {dir.file("uploads/../secret"), false},
        {dir.file("uploads/link"), false},  // a link out of the folder
        {dir.file("uploadsX/part1"), false},
        {dir.file("uploads"), false},  // the folder itself is no upload
        {dir.file("secret"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.inside, Util::isInUploadTempFolder(c.path)) << c.path;
    Util::setUploadTempFolder("");
    EXPECT_FALSE(Util::isInUploadTempFolder(dir.file("uploads/part1")));
}
