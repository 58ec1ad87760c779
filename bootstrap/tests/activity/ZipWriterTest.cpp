/*
 * Writes archives with ZipWriter into a temporary folder and lets two independent readers,
 * Python's zipfile and unzip, judge the result, so a mistake in the writer is not hidden by
 * reading it back with related code. Entries go in through an open file descriptor or as a bare
 * directory name, and close() comes before a tool opens the archive. The cases cover compression
 * inside one mixed entry, refused names, a large number of entries, and local headers that are
 * filled in after their data. Both python3 and unzip have to be installed.
 */
#include "activity/ZipWriter.h"

#include "support/TestSupport.h"

#include <Poco/Zip/ZipException.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>

using Orvane::Test::TempDir;
using Orvane::Test::runTool;
using Orvane::Test::writeFile;
using Orvane::Util::ZipWriter;

namespace {

/// Python's zipfile on the archive: one line per entry, "name size compressed", after it
/// has checked every CRC.
std::string pythonListing(const std::string& archive)
{
    const auto r = runTool("python3", {"-c",
                                       "import sys, zipfile\n"
                                       "z = zipfile.ZipFile(sys.argv[1])\n"
                                       "assert z.testzip() is None\n"
                                       "for i in z.infolist():\n"
                                       "    print(i.filename, i.file_size, i.compress_size)\n",
                                       archive});
    // A failed assert or an unreadable archive ends Python with a non-zero status, so a CRC
    // mismatch is reported here.
    EXPECT_EQ(0, r.exitCode) << r.err;
    return r.out;
}

/// Adds the file at `path` under `name`.
bool addFile(ZipWriter& zip, const std::string& path, const std::string& name)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    // EXPECT and not ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_GE(fd, 0) << path;
    // Closing the descriptor stays with the caller: the flush test below hands the same one to
    // 3000 calls.
    const bool added = zip.addFile(fd, name, Poco::Timestamp(), 0644, ~0ULL);
    ::close(fd);
    return added;
}

std::string randomBytes(std::size_t size)
{
    // The fixed seed gives the same bytes on each run, since the standard specifies the output of
    // mt19937.
    std::mt19937 random(3);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

}  // namespace

TEST(ZipWriterTest, DataThatShrinksIsDeflatedAfterDataThatDoesNot)
{
    // 1 MB that deflate cannot shrink, then 3 MB of text: the text part must still shrink.
    std::string text;
    // The number restarts after 977 lines, about 20 KB, which is within deflate's 32 KB window, so
    // the text repeats closely enough to shrink well.
    for (unsigned i = 0; text.size() < 3000000; ++i)
        text += "line " + std::to_string(i % 977) + " of a report\n";
    // The random part has to come first: a writer that judged the entry by its beginning alone
    // would store all 4 MB.
    const std::string content = randomBytes(1000000) + text;
    TempDir dir;
    writeFile(dir.file("mixed.bin"), content);
    writeFile(dir.file("random.bin"), randomBytes(300000));

    ZipWriter zip(dir.file("out.zip"));
    ASSERT_TRUE(addFile(zip, dir.file("mixed.bin"), "mixed.bin"));
    ASSERT_TRUE(addFile(zip, dir.file("random.bin"), "random.bin"));
    zip.close();

    // Reading with >> splits at blanks, which works because neither entry name contains one.
    std::istringstream lines(pythonListing(dir.file("out.zip")));
    std::string name;
    std::size_t size = 0, compressed = 0;
    ASSERT_TRUE(lines >> name >> size >> compressed);
    EXPECT_EQ("mixed.bin", name);
    EXPECT_EQ(content.size(), size);
    // The bound is about 1,750,000 bytes; storing the text unshrunk would need about 4,000,000.
    EXPECT_LT(compressed, 1000000u + text.size() / 4);
    ASSERT_TRUE(lines >> name >> size >> compressed);
    EXPECT_EQ("random.bin", name);
    // The limit is 303,000 bytes. A stored block holds up to 65,535 bytes behind a header of about
    // 5, so five full-size blocks would add only some 25 bytes.
    EXPECT_LT(compressed, 300000u + 300000u / 100);  // stored blocks: a little framing
    EXPECT_EQ(content, runTool("unzip", {"-p", dir.file("out.zip"), "mixed.bin"}).out);
}

TEST(ZipWriterTest, NamesThatCouldLeaveTheFolderAreRefused)
{
    TempDir dir;
    writeFile(dir.file("a.txt"), "alpha");
    ZipWriter zip(dir.file("out.zip"));
    // Covers parent steps at the start, middle and end, absolute paths, the backslash and drive
    // forms that Windows understands, and the empty name. Even "sub/..", which leads back to the
    // folder itself, is refused.
    for (const char* name : {"../a.txt", "/a.txt", "sub/../../a.txt", "..\\a.txt", "c:a.txt",
                             "\\a.txt", "sub/..", ""}) {
        EXPECT_THROW(addFile(zip, dir.file("a.txt"), name), Poco::Zip::ZipException) << name;
        EXPECT_THROW(zip.addDirectory(name, Poco::Timestamp(), 0755), Poco::Zip::ZipException)
            << name;
    }
    ASSERT_TRUE(addFile(zip, dir.file("a.txt"), "..a.txt"));  // only a name
    zip.addDirectory("sub", Poco::Timestamp(), 0755);
    zip.close();
    const std::string listing = pythonListing(dir.file("out.zip"));
    // Position 0 makes this the first entry, so no refused name left one before it; 5 is the
    // length of "alpha".
    EXPECT_EQ(0u, listing.find("..a.txt 5 ")) << listing;
    // The slash was added by addDirectory(), which was given plain "sub".
    EXPECT_NE(std::string::npos, listing.find("\nsub/ 0 0\n")) << listing;
    EXPECT_EQ(0, runTool("unzip", {"-tq", dir.file("out.zip")}).exitCode);
}

TEST(ZipWriterTest, SixtyFiveThousandEntriesGetZip64EndRecords)
{
    TempDir dir;
    // The classic end record counts entries in 16 bits, at most 65,535. Cut to 16 bits, 70,000
    // would read as 4,464.
    const int count = 70000;
    {
        ZipWriter zip(dir.file("many.zip"));
        for (int i = 0; i < count; ++i)
            zip.addDirectory("d" + std::to_string(i), Poco::Timestamp(), 0755);
        zip.close();
    }
    const auto r = runTool("python3", {"-c",
                                       "import sys, zipfile\n"
                                       "print(len(zipfile.ZipFile(sys.argv[1]).infolist()))\n",
                                       dir.file("many.zip")});
    EXPECT_EQ(std::to_string(count) + "\n", r.out) << r.err;
    const auto listing = runTool("unzip", {"-l", dir.file("many.zip")});
    EXPECT_EQ(0, listing.exitCode) << listing.err;
    EXPECT_NE(std::string::npos, listing.out.find(std::to_string(count) + " files"));
}

// Sizes and CRCs are written into each local header after its data: also when a flush of
// the writer's buffer cuts through that header.
TEST(ZipWriterTest, LocalHeadersMatchTheDirectoryWhereverTheBufferIsFlushed)
{
    TempDir dir;
    writeFile(dir.file("x"), "x");
    const int fd = ::open(dir.file("x").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        // A buffer of 61 bytes and entries of 37 to 49 bytes: flushes fall on every byte of
        // a header somewhere.
        ZipWriter zip(dir.file("many.zip"), 61);
        for (int i = 0; i < 3000; ++i) {
            ::lseek(fd, 0, SEEK_SET);
            // Names are 1 to 13 letters and then the number, so i = 14 gives "nn14". The changing
            // lengths shift each header against the buffer's end.
            ASSERT_TRUE(zip.addFile(fd, std::string(1 + i % 13, 'n') + std::to_string(i),
                                    Poco::Timestamp(), 0644, 1));
        }
        zip.close();
    }
    ::close(fd);
    // zipfile takes sizes and CRCs from the central directory, so a wrong local header could go
    // unnoticed. The script therefore unpacks the 30 fixed bytes of each local header and compares
    // flags, method, CRC and both sizes.
    const auto r = runTool(
        "python3", {"-c",
                    "import struct, sys, zipfile\n"
                    "z = zipfile.ZipFile(sys.argv[1]); f = open(sys.argv[1], 'rb'); bad = 0\n"
                    "for i in z.infolist():\n"
                    "    f.seek(i.header_offset)\n"
                    "    h = struct.unpack('<IHHHHHIIIHH', f.read(30))\n"
                    "    if h[0] != 0x04034b50 or (h[2], h[3], h[6], h[7], h[8]) != (i.flag_bits,\n"
                    "            i.compress_type, i.CRC, i.compress_size, i.file_size):\n"
                    "        bad += 1\n"
                    "print(len(z.infolist()), bad, z.testzip())\n",
                    dir.file("many.zip")});
    // 3000 entries, no differing header, and None from testzip(), which means no bad CRC.
    EXPECT_EQ("3000 0 None\n", r.out) << r.err;
}
