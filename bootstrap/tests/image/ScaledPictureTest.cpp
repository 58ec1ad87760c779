#include "support/TestSupport.h"

#include "orvane/image/ScaledPicture.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Orvane::Data::pictureFileStamp;
using Orvane::Test::TempDir;

namespace {

// The stamp as the cache has always read it: through Poco::File.
std::string pocoStamp(const std::string& path)
{
    return Poco::DateTimeFormatter::format(Poco::File(path).getLastModified(),
                                           Poco::DateTimeFormat::SORTABLE_FORMAT);
}

void setModified(const std::string& path, time_t seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

}  // namespace

// The one look at a picture gives the stamp the cache's rows were written under, also for a
// time with a fraction of a second (kept in whole seconds) and through a link; anything but
// a regular file gives none and leaves the stamp alone.
TEST(ScaledPictureTest, TheFileStampIsTheCachesStampOfRegularFilesOnly)
{
    TempDir dir;
    const std::string picture = dir.file("IMG_0001.jpg");
    Orvane::Test::writeFile(picture, "not decoded here");
    setModified(picture, 1580487818, 999999999);
    const std::string link = dir.file("link.jpg");
    ASSERT_EQ(0, ::symlink(picture.c_str(), link.c_str()));
    Poco::File(dir.file("folder.jpg")).createDirectories();
    ASSERT_EQ(0, ::symlink(dir.file("missing.jpg").c_str(), dir.file("dangling.jpg").c_str()));

    for (const std::string& path : {picture, link}) {
        SCOPED_TRACE(path);
        std::string stamp;
        ASSERT_TRUE(pictureFileStamp(path, stamp));
        EXPECT_EQ(pocoStamp(path), stamp);
        EXPECT_EQ("2020-01-31 16:23:38", stamp);
    }
    // Across the calendar, as Poco formats it: leap days, the ends of years and of the four-
    // digit years, and times before 1970 (the file system may clamp what it cannot keep).
    const time_t times[] = {0,          59,         951782399,  951825600,    4107542399,
                            4107542400, 1709251199, 2147483647, 253402300799, 253402300800,
                            -1,         -86401};
    for (const time_t seconds : times) {
        SCOPED_TRACE(seconds);
        setModified(picture, seconds, 0);
        std::string stamp;
        ASSERT_TRUE(pictureFileStamp(picture, stamp));
        EXPECT_EQ(pocoStamp(picture), stamp);
    }
    setModified(picture, 951825600, 0);
    std::string leapDay;
    ASSERT_TRUE(pictureFileStamp(picture, leapDay));
    EXPECT_EQ("2000-02-29 12:00:00", leapDay);

    for (const std::string& path : {dir.file("folder.jpg"), dir.file("missing.jpg"),
                                    dir.file("dangling.jpg"), std::string()}) {
        SCOPED_TRACE(path);
        std::string stamp = "untouched";
        EXPECT_FALSE(pictureFileStamp(path, stamp));
        EXPECT_EQ("untouched", stamp);
    }
}
