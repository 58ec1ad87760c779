#include "support/TestSupport.h"

#include "orvane/image/OrvaneCacheDB.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

using Orvane::Data::OrvaneCacheDB;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Orvane::Test::TempDir;
using Orvane::Test::runTool;

namespace {

RawDataPtr rawBytesOf(const std::string& content)
{
    return RawDataPtr(
        new RawData(reinterpret_cast<const unsigned char*>(content.data()), content.size(), true));
}

std::string contentOf(const RawDataPtr& data)
{
    return std::string(reinterpret_cast<const char*>(data->getRawData()), data->getTotalBytes());
}

// What sqlite3 prints for a query on the folder's database.
std::string sqlite(const std::string& folder, const std::string& sql)
{
    return runTool("sqlite3", {folder + "/orvane.db", sql}).out;
}

}  // namespace

TEST(OrvaneCacheDBTest, CreatesTheFolderTheFileAndTheSchema)
{
    TempDir dir;
    const std::string folder = dir.file("pictures/2020");
    OrvaneCacheDB db(folder);
    EXPECT_EQ(folder + "/", db.getFolder());
    ASSERT_TRUE(Poco::File(folder + "/orvane.db").exists());
    EXPECT_EQ("SLIDEIMAGE  THUMBNAIL   VERSION   \n", sqlite(folder, ".tables"));
    EXPECT_EQ("1|OK|\n", sqlite(folder, "select VERSIONID, STATUS, NOTES from VERSION;"));
    EXPECT_EQ("IMAGEPATH|TEXT|1\nTHUMBIMAGE|BLOB|0\nSIZE|INTEGER|0\nMODIFIED|TEXT|0\n",
              sqlite(folder, "select name, upper(type), pk from pragma_table_info('THUMBNAIL');"));
    EXPECT_EQ("IMAGEPATH|TEXT|1\nSLIDE|BLOB|0\nSIZE|INTEGER|0\nMODIFIED|TEXT|0\n",
              sqlite(folder, "select name, upper(type), pk from pragma_table_info('SLIDEIMAGE');"));
    EXPECT_TRUE(db.initDB());  // opening again keeps the one VERSION row
    EXPECT_EQ("1\n", sqlite(folder, "select count(*) from VERSION;"));
}

TEST(OrvaneCacheDBTest, StoresThumbnailsAndSlidesApart)
{
    TempDir dir;
    OrvaneCacheDB db(dir.path());
    const std::string image("\xFF\xD8\x00\x01 jpeg bytes \x00\xFF", 17);
    const std::string key = "it's a photo.jpg128";  // a quote passes through %q
    ASSERT_TRUE(db.addThumbImage(key, rawBytesOf(image), "2020-01-01 10:00:00"));
    EXPECT_EQ(
        "it's a photo.jpg128|" + Orvane::Test::toHex(image) + "|17|2020-01-01 10:00:00\n",
        sqlite(dir.path(), "select IMAGEPATH, hex(THUMBIMAGE), SIZE, MODIFIED from THUMBNAIL;"));
    EXPECT_EQ("0\n", sqlite(dir.path(), "select count(*) from SLIDEIMAGE;"));

    ASSERT_TRUE(db.getThumbImage(key));
    EXPECT_EQ(image, contentOf(db.getThumbImage(key)));
    EXPECT_FALSE(db.getSlideImage(key));
    EXPECT_TRUE(db.isThumbPresent(key, "2020-01-01 10:00:00"));
    EXPECT_FALSE(db.isSlidePresent(key, "2020-01-01 10:00:00"));

    ASSERT_TRUE(db.addSlideImage(key, rawBytesOf("slide"), "m"));
    EXPECT_EQ("slide", contentOf(db.getSlideImage(key)));
    db.deleteSlideImage(key);
    EXPECT_FALSE(db.getSlideImage(key));
    EXPECT_EQ(image, contentOf(db.getThumbImage(key)));
}

TEST(OrvaneCacheDBTest, TheModificationTextMustMatchExactly)
{
    TempDir dir;
    OrvaneCacheDB db(dir.path());
    ASSERT_TRUE(db.addThumbImage("a.jpg", rawBytesOf("x"), "2020-01-01T10:00:00Z"));
    for (const char* other :
         {"2020-01-01T10:00:01Z", "2020-01-01T10:00:00+00:00", "2020-01-01T10:00:00z", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(db.isThumbPresent("a.jpg", other));
    }
    EXPECT_TRUE(db.isThumbPresent("a.jpg", "2020-01-01T10:00:00Z"));
    EXPECT_FALSE(db.isThumbPresent("b.jpg", "2020-01-01T10:00:00Z"));
}

TEST(OrvaneCacheDBTest, AKeyIsStoredOnceUntilDeleted)
{
    TempDir dir;
    OrvaneCacheDB db(dir.path());
    ASSERT_TRUE(db.addThumbImage("a.jpg", rawBytesOf("old"), "1"));
    EXPECT_FALSE(db.addThumbImage("a.jpg", rawBytesOf("new"), "2"));
    EXPECT_EQ("old", contentOf(db.getThumbImage("a.jpg")));
    db.deleteThumbImage("a.jpg");
    EXPECT_TRUE(db.addThumbImage("a.jpg", rawBytesOf("new"), "2"));
    EXPECT_EQ("new", contentOf(db.getThumbImage("a.jpg")));
    EXPECT_FALSE(db.addThumbImage("b.jpg", RawDataPtr(), "2"));  // no image
}

// A cache hit is one look-up: the bytes come only while the stored modification text is the
// picture's; a stale or missing row answers nothing, and storing again replaces the row.
TEST(OrvaneCacheDBTest, TheCurrentImageIsLookedUpAndReplacedInOneStep)
{
    TempDir dir;
    OrvaneCacheDB db(dir.path());
    ASSERT_TRUE(db.replaceThumbImage("a.jpg", rawBytesOf("old"), "1"));
    ASSERT_TRUE(db.getCurrentThumbImage("a.jpg", "1"));
    EXPECT_EQ("old", contentOf(db.getCurrentThumbImage("a.jpg", "1")));
    EXPECT_FALSE(db.getCurrentThumbImage("a.jpg", "2"));
    EXPECT_FALSE(db.getCurrentThumbImage("b.jpg", "1"));
    EXPECT_FALSE(db.getCurrentSlideImage("a.jpg", "1"));

    ASSERT_TRUE(db.replaceThumbImage("a.jpg", rawBytesOf("new"), "2"));
    EXPECT_FALSE(db.getCurrentThumbImage("a.jpg", "1"));
    EXPECT_EQ("new", contentOf(db.getCurrentThumbImage("a.jpg", "2")));
    EXPECT_EQ("a.jpg|2\n", sqlite(dir.path(), "select IMAGEPATH, MODIFIED from THUMBNAIL;"));

    ASSERT_TRUE(db.replaceSlideImage("a.jpg", rawBytesOf("slide"), "2"));
    EXPECT_EQ("slide", contentOf(db.getCurrentSlideImage("a.jpg", "2")));
    EXPECT_FALSE(db.replaceThumbImage("b.jpg", RawDataPtr(), "2"));  // no image

    // Replacing keeps the bound on the sizes of a picture.
    for (int side = 1; side <= 9; ++side)
        ASSERT_TRUE(db.replaceThumbImage(OrvaneCacheDB::sizeKey("c.jpg", side, side, false),
                                         rawBytesOf("c"), "m"));
    EXPECT_EQ("8\n",
              sqlite(dir.path(), "select count(*) from THUMBNAIL where IMAGEPATH like 'c.jpg%';"));
    EXPECT_FALSE(db.getCurrentThumbImage(OrvaneCacheDB::sizeKey("c.jpg", 1, 1, false), "m"));
}

// A look-up holds nothing on the file once it has answered: another connection to the same
// folder's cache (another thread's, the next run's) writes at once, and the first reads it.
TEST(OrvaneCacheDBTest, ALookUpLeavesTheFileFreeForOtherWriters)
{
    TempDir dir;
    OrvaneCacheDB first(dir.path());
    OrvaneCacheDB second(dir.path());
    ASSERT_TRUE(first.replaceThumbImage("a.jpg", rawBytesOf("a"), "1"));
    for (const char* key : {"a.jpg", "missing.jpg"}) {
        SCOPED_TRACE(key);
        first.getCurrentThumbImage(key, "1");
        first.getCurrentSlideImage(key, "1");
        const std::string name = std::string("b") + key;
        EXPECT_TRUE(second.replaceThumbImage(name, rawBytesOf("b"), "1"));
        EXPECT_EQ("b", contentOf(first.getCurrentThumbImage(name, "1")));
    }
}

TEST(OrvaneCacheDBTest, AnEmptyImageReadsBackAsAnEmptyBuffer)
{
    TempDir dir;
    OrvaneCacheDB db(dir.path());
    ASSERT_TRUE(db.addThumbImage("empty.jpg", RawDataPtr(new RawData(Poco::UInt64(0))), "m"));
    const RawDataPtr read = db.getThumbImage("empty.jpg");
    ASSERT_TRUE(read);
    EXPECT_EQ(0u, read->getTotalBytes());
    EXPECT_EQ("blob|0\n", sqlite(dir.path(), "select typeof(THUMBIMAGE), SIZE from THUMBNAIL;"));
}

TEST(OrvaneCacheDBTest, AnotherSchemaVersionIsNotOpenedAsOurs)
{
    TempDir dir;
    {
        OrvaneCacheDB db(dir.path());
    }
    runTool("sqlite3", {dir.file("orvane.db"), "update VERSION set VERSIONID = 2;"});
    OrvaneCacheDB db(dir.path());
    EXPECT_FALSE(db.initDB());
    EXPECT_EQ("2|OK|\n", sqlite(dir.path(), "select * from VERSION;"));
}

TEST(OrvaneCacheDBTest, AFileThatIsNotADatabaseFailsQuietly)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("orvane.db"), std::string(4096, 'x'));
    OrvaneCacheDB db(dir.path());
    EXPECT_FALSE(db.initDB());
    EXPECT_FALSE(db.addThumbImage("a.jpg", rawBytesOf("x"), "1"));
    EXPECT_FALSE(db.getThumbImage("a.jpg"));
    EXPECT_FALSE(db.isThumbPresent("a.jpg", "1"));
    db.deleteThumbImage("a.jpg");
}

TEST(OrvaneCacheDBTest, AFolderThatCannotBeCreatedThrows)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("file"), "x");
    EXPECT_THROW(OrvaneCacheDB db(dir.file("file/sub")), Poco::FileException);
}

// Each table keeps the eight most recently used sizes of a picture: reading a size makes it
// the most recent, adding a ninth drops the least recent. Other pictures, whose names only
// begin like it, keep theirs; the file keeps its schema.
TEST(OrvaneCacheDBTest, APictureKeepsItsEightMostRecentlyUsedSizes)
{
    TempDir dir;
    OrvaneCacheDB db(dir.path());
    const auto thumb = [](int side) {
        return OrvaneCacheDB::sizeKey("a.jpg", side, side, side == 128);
    };
    for (int side = 121; side <= 128; ++side)
        ASSERT_TRUE(db.addThumbImage(thumb(side), rawBytesOf(std::to_string(side)), "m"));
    ASSERT_TRUE(db.addThumbImage("a.jpg.png", rawBytesOf("another picture"), "m"));
    ASSERT_TRUE(db.addThumbImage("a.jpg_2_10x10", rawBytesOf("another picture"), "m"));
    ASSERT_TRUE(db.addSlideImage(thumb(200), rawBytesOf("a slide"), "m"));

    // 121 and 122 are the oldest; reading 121 leaves 122 the least recently used.
    EXPECT_EQ("121", contentOf(db.getThumbImage(thumb(121))));
    ASSERT_TRUE(db.addThumbImage(thumb(300), rawBytesOf("300"), "m"));
    EXPECT_FALSE(db.isThumbPresent(thumb(122), "m"));
    for (int side : {121, 123, 127, 128, 300}) EXPECT_TRUE(db.isThumbPresent(thumb(side), "m"));

    // Reading the most recent size again changes nothing; the next addition drops 123.
    EXPECT_EQ("300", contentOf(db.getThumbImage(thumb(300))));
    ASSERT_TRUE(db.addThumbImage(thumb(301), rawBytesOf("301"), "m"));
    EXPECT_FALSE(db.isThumbPresent(thumb(123), "m"));
    EXPECT_TRUE(db.isThumbPresent(thumb(124), "m"));

    // Eight sizes of a.jpg and the two other pictures.
    EXPECT_EQ("10\n", sqlite(dir.path(), "select count(*) from THUMBNAIL;"));
    EXPECT_TRUE(db.isThumbPresent("a.jpg.png", "m"));
    EXPECT_TRUE(db.isThumbPresent("a.jpg_2_10x10", "m"));
    EXPECT_TRUE(db.isSlidePresent(thumb(200), "m"));
    EXPECT_EQ(
        "IMAGEPATH|TEXT|1\nTHUMBIMAGE|BLOB|0\nSIZE|INTEGER|0\nMODIFIED|TEXT|0\n",
        sqlite(dir.path(), "select name, upper(type), pk from pragma_table_info('THUMBNAIL');"));
}

// The order of use is the order the sizes were written or read in, not the order of their
// keys: the least recently used size may be the one whose key sorts last.
TEST(OrvaneCacheDBTest, TheOrderOfUseIsNotTheOrderOfTheKeys)
{
    TempDir dir;
    OrvaneCacheDB db(dir.path());
    const auto thumb = [](int side) { return OrvaneCacheDB::sizeKey("a.jpg", side, side, false); };
    // 900 sorts after every other size and is written first; 101 is written next.
    for (int side : {900, 101, 102, 103, 104, 105, 106, 107})
        ASSERT_TRUE(db.addThumbImage(thumb(side), rawBytesOf(std::to_string(side)), "m"));

    // Reading 900 makes it the most recent: the ninth size drops 101 instead.
    EXPECT_EQ("900", contentOf(db.getCurrentThumbImage(thumb(900), "m")));
    ASSERT_TRUE(db.addThumbImage(thumb(108), rawBytesOf("108"), "m"));
    EXPECT_TRUE(db.isThumbPresent(thumb(900), "m"));
    EXPECT_FALSE(db.isThumbPresent(thumb(101), "m"));

    // Reading 102, whose key sorts first, keeps it past the next addition, which drops 103.
    EXPECT_EQ("102", contentOf(db.getThumbImage(thumb(102))));
    ASSERT_TRUE(db.addThumbImage(thumb(109), rawBytesOf("109"), "m"));
    EXPECT_TRUE(db.isThumbPresent(thumb(102), "m"));
    EXPECT_FALSE(db.isThumbPresent(thumb(103), "m"));
}

TEST(OrvaneCacheDBTest, KeysOfSizesAndThePictureTheyBelongTo)
{
    const struct {
        const char* key;
        const char* picture;
    } cases[] = {
        {"a.jpg", "a.jpg"},
        {"a.jpg_640x480", "a.jpg"},
        {"a_b.jpg_-1x0", "a_b.jpg"},
        {"/pics/a.jpg_64x64", "/pics/a.jpg"},
        {"a.jpg_640x", "a.jpg_640x"},
        {"a.jpg_x480", "a.jpg_x480"},
        {"a.jpg_64x6a", "a.jpg_64x6a"},
        {"a.jpg_64y64", "a.jpg_64y64"},
        {"_1x1", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.picture, OrvaneCacheDB::pictureOfKey(c.key)) << c.key;
    EXPECT_EQ("a.jpg", OrvaneCacheDB::sizeKey("a.jpg", 128, 128, true));
    EXPECT_EQ("a.jpg_800x600", OrvaneCacheDB::sizeKey("a.jpg", 800, 600, false));
    EXPECT_EQ("a_b.jpg_-1x0", OrvaneCacheDB::sizeKey("a_b.jpg", -1, 0, false));
    EXPECT_EQ("_-2147483648x2147483647", OrvaneCacheDB::sizeKey("", INT_MIN, INT_MAX, false));
}

// An image read again comes from memory only while no one has changed the file since: a row
// replaced or removed by another connection or another program is read as it now is.
TEST(OrvaneCacheDBTest, AnImageReadAgainIsTheOneTheFileNowHolds)
{
    TempDir dir;
    OrvaneCacheDB other(dir.path());
    const struct {
        const char* writer;
        std::function<void()> write;
        const char* expected;  // empty: no image any more
    } cases[] =
        {
            {"another program replaces the bytes",
             [&] {
        sqlite(dir.path(),
               "update THUMBNAIL set THUMBIMAGE = X'6E6577' where IMAGEPATH = 'a.jpg';");
             },
             "new"},
            {"another connection replaces the row",
             [&] { ASSERT_TRUE(other.replaceThumbImage("a.jpg", rawBytesOf("newer"), "1")); },
             "newer"},
            {"another program deletes the row",
             [&] { sqlite(dir.path(), "delete from THUMBNAIL where IMAGEPATH = 'a.jpg';"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        OrvaneCacheDB db(dir.path());
        ASSERT_TRUE(db.replaceThumbImage("a.jpg", rawBytesOf("old"), "1"));
        ASSERT_TRUE(db.getCurrentThumbImage("a.jpg", "1"));
        // Each answer reads with a cursor of its own, and keeps its bytes while the object
        // drops the ones it holds.
        RawDataPtr read = db.getCurrentThumbImage("a.jpg", "1");
        ASSERT_TRUE(read);
        unsigned char first = 0;
        ASSERT_TRUE(read->readData(&first, 1));
        EXPECT_EQ('o', first);
        const RawDataPtr earlier = db.getCurrentThumbImage("a.jpg", "1");
        ASSERT_TRUE(earlier);
        EXPECT_EQ(3u, earlier->getRemainingBytes());
        EXPECT_EQ(2u, read->getRemainingBytes());
        EXPECT_FALSE(db.getCurrentThumbImage("a.jpg", "2"));

        c.write();
        EXPECT_EQ("old", contentOf(earlier));
        read = db.getCurrentThumbImage("a.jpg", "1");
        if (*c.expected) {
            ASSERT_TRUE(read);
            EXPECT_EQ(c.expected, contentOf(read));
        } else {
            EXPECT_FALSE(read);
        }
    }
}

// Reading a size again keeps the order of use as the file records it, whether the read moves
// the size or finds it the most recent already.
TEST(OrvaneCacheDBTest, ReadingASizeAgainKeepsTheOrderOfUse)
{
    TempDir dir;
    OrvaneCacheDB db(dir.path());
    const auto thumb = [](int side) { return OrvaneCacheDB::sizeKey("a.jpg", side, side, false); };
    for (int side = 101; side <= 108; ++side)
        ASSERT_TRUE(db.addThumbImage(thumb(side), rawBytesOf(std::to_string(side)), "m"));
    // 101 twice (moved, then the most recent already), 102, then 101 again: 101 is the most
    // recent and 102 the next, ahead of 103 to 108.
    for (int side : {101, 101, 102, 101})
        EXPECT_EQ(std::to_string(side), contentOf(db.getCurrentThumbImage(thumb(side), "m")));
    for (int side = 109; side <= 115; ++side)
        ASSERT_TRUE(db.addThumbImage(thumb(side), rawBytesOf(std::to_string(side)), "m"));
    EXPECT_TRUE(db.isThumbPresent(thumb(101), "m"));
    EXPECT_FALSE(db.isThumbPresent(thumb(102), "m"));
    EXPECT_EQ("101\n109\n110\n111\n112\n113\n114\n115\n",
              sqlite(dir.path(), "select substr(IMAGEPATH, 7, 3) from THUMBNAIL order by 1;"));
}
