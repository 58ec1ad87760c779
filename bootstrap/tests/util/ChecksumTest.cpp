/*
 * Checks the file digests (MD5, CRC-32), the SHA-1 of texts and the seeks in very large files.
 * Expected values come from md5sum, sha1sum and Python's zlib, so the code under test is compared
 * with independent implementations. One fixture writes a pseudo-random file of known content for
 * the range, cancel and failure tests; the other makes a sparse file whose offsets do not fit in
 * 32 bits. The retry test replaces the process-wide Sleeper source to count the pauses and to
 * change the file between two open attempts, and removes that source at the end.
 */
#include "orvane/util/Checksum.h"
#include "orvane/util/Sleeper.h"

#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::Util;
using Orvane::Test::runTool;
using Orvane::Test::TempDir;

namespace {

// The range cases below depend on this being the step in which a range is digested. The file is
// 6,156,345 bytes: two full blocks and a tail of 12,345.
const Poco::Int64 block = 3072000;
const Poco::Int64 fileSize = 2 * block + 12345;

std::string md5Of(const std::string& bytes)
{
    // The tool prints the digest, then the name of its input; the first 32 characters are the
    // hexadecimal MD5. Position 0 is valid even in an empty output, so a failed tool shows up as a
    // failed expectation, not as an exception.
    const auto r = runTool("md5sum", {"-"}, bytes);
    EXPECT_EQ(0, r.exitCode);
    return r.out.substr(0, 32);
}

std::string sha1Of(const std::string& bytes)
{
    const auto r = runTool("sha1sum", {"-"}, bytes);
    EXPECT_EQ(0, r.exitCode);
    return r.out.substr(0, 40);
}

// CRC-32 of each text by Python's zlib, in one run (Python is slow to start).
std::vector<std::string> crcsOf(const std::vector<std::string>& texts)
{
    // The texts go through files because an argument cannot carry NUL bytes. The script prints one
    // decimal CRC per path in argument order, so the result has the order of the texts.
    TempDir dir;
    std::vector<std::string> args{
        "-c", "import sys, zlib\nfor p in sys.argv[1:]: print(zlib.crc32(open(p, 'rb').read()))"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        args.push_back(dir.file(std::to_string(i)));
        Orvane::Test::writeFile(args.back(), texts[i]);
    }
    const auto r = runTool("python3", args);
    EXPECT_EQ(0, r.exitCode) << r.err;
    std::vector<std::string> crcs;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) crcs.push_back(line);
    EXPECT_EQ(texts.size(), crcs.size());
    // Keeps one element per text even if Python failed, so that indexing the result, as crcOf
    // does, stays in range.
    crcs.resize(texts.size());
    return crcs;
}

std::string crcOf(const std::string& bytes) { return crcsOf({bytes})[0]; }

// A file of three blocks' worth (the last one partial) of varied bytes.
class ChecksumFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        _bytes.resize(static_cast<std::size_t>(fileSize));
        // A fixed seed gives the same bytes in every run. The unsigned product wraps modulo 2^32
        // and the top byte is used: the first step gives 3554416254, whose top byte is 0xD3.
        Poco::UInt32 x = 12345;
        for (auto& c : _bytes) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        _path = _dir.file("data.bin");
        Orvane::Test::writeFile(_path, _bytes);
    }

    TempDir _dir;
    std::string _path;
    std::string _bytes;
};

// Makes a Unix socket at `path`: something that exists but that open() refuses.
class SocketFile {
public:
    explicit SocketFile(const std::string& path) : _fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and at most size - 1 bytes are copied, so the path stays
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // bind() creates the file and fails if the path already exists, so whatever stands there
        // must be removed first.
        _bound = ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing the descriptor leaves the socket's file in place; the test removes it by itself.
    ~SocketFile() { ::close(_fd); }
    bool bound() const { return _bound; }

private:
    int _fd;
    bool _bound;
};

}  // namespace

TEST_F(ChecksumFile, DigestsTheWholeBlocksOfARangeAgainstTheTools)
{
    struct Case {
        Poco::Int64 offset, length;  // as passed
        Poco::Int64 from, count;     // the bytes that are digested
    };
    // A range is cut into blocks from its offset, and a block that would cross the end of the file
    // is dropped whole. With offset 100 and length -1 the length is 6,156,345: two blocks end at
    // 6,144,100, and the remaining 12,345 bytes would end 100 bytes past the end, so they are left
    // out.
    const Case cases[] = {
        {-1, -1, 0, fileSize},                         // the whole file
        {0, 0, 0, 0},                                  // nothing
        {100, 5000, 100, 5000},                        // inside the first block
        {7, 1, 7, 1},                                  // one byte
        {1, block - 1, 1, block - 1},                  // all but a byte of a block
        {fileSize - 10, 10, fileSize - 10, 10},        // ends exactly at the end
        {block - 1, block + 2, block - 1, block + 2},  // spans three blocks
        // A block running past the end is not digested (short-read rule).
        {block + 7, 4000000, block + 7, block},
        {100, -1, 100, 2 * block},  // -1 is the file's size, not what remains
        {fileSize, 10, fileSize, 0},
        {fileSize + 1000, 10, 0, 0},  // past the end
    };
    std::vector<std::string> parts, crcs;
    for (const auto& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        // substr() accepts a start equal to the size but throws beyond it, so the case past the
        // end has 0 as its start.
        parts.push_back(
            _bytes.substr(static_cast<std::size_t>(c.from), static_cast<std::size_t>(c.count)));
        std::string md5, crc;
        ASSERT_TRUE(getMD5FileChecksum(_path, md5, c.offset, c.length));
        ASSERT_TRUE(getFileCRC(_path, crc, c.offset, c.length));
        EXPECT_EQ(md5Of(parts.back()), md5);
        crcs.push_back(crc);
    }
    // The CRCs are compared together after the loop, which needs only one Python run for all
    // cases.
    EXPECT_EQ(crcsOf(parts), crcs);
}

TEST_F(ChecksumFile, KnownDigestsOfNoBytes)
{
    std::string md5, crc;
    ASSERT_TRUE(getMD5FileChecksum(_path, md5, 0, 0));
    ASSERT_TRUE(getFileCRC(_path, crc, 0, 0));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", md5);
    EXPECT_EQ("0", crc);
}

TEST_F(ChecksumFile, DefaultsDigestTheWholeFile)
{
    std::string md5, crc;
    ASSERT_TRUE(getMD5FileChecksum(_path, md5));
    ASSERT_TRUE(getFileCRC(_path, crc));
    EXPECT_EQ(md5Of(_bytes), md5);
    EXPECT_EQ(crcOf(_bytes), crc);
}

TEST_F(ChecksumFile, ACancelSetBeforehandGivesTheDigestOfNothing)
{
    volatile bool cancel = true;
    std::string md5, crc;
    // A cancelled digest still reports success, so the caller has to look at its own flag to tell
    // it from a complete one.
    ASSERT_TRUE(getMD5FileChecksum(_path, md5, -1, -1, &cancel));
    ASSERT_TRUE(getFileCRC(_path, crc, -1, -1, &cancel));
    EXPECT_EQ(md5Of(""), md5);
    EXPECT_EQ("0", crc);

    cancel = false;
    ASSERT_TRUE(getFileCRC(_path, crc, -1, -1, &cancel));
    EXPECT_EQ(crcOf(_bytes), crc);
}

TEST_F(ChecksumFile, AMissingFileOrAnUnreachableOffsetFails)
{
    std::string md5 = "keep", crc = "keep";
    EXPECT_FALSE(getMD5FileChecksum(_dir.file("missing"), md5));
    EXPECT_FALSE(getFileCRC(_dir.file("missing"), crc));
    // Of the negative offsets, -1 is accepted as the start of the file, while -5 fails. A failure
    // leaves the output string as it was.
    EXPECT_FALSE(getMD5FileChecksum(_path, md5, -5, 10));
    EXPECT_FALSE(getFileCRC(_path, crc, -5, 10));
    EXPECT_EQ("keep", md5);
    EXPECT_EQ("keep", crc);
}

TEST_F(ChecksumFile, AnOpenThatFailsIsRetriedOnceAfterAPause)
{
    using Digest =
        bool (*)(const std::string&, std::string&, Poco::Int64, Poco::Int64, volatile bool*);
    // Calls through a function pointer have no default arguments, so the calls below pass all
    // five.
    const std::vector<std::pair<Digest, std::string>> digests = {
        {getMD5FileChecksum, md5Of(_bytes)}, {getFileCRC, crcOf(_bytes)}};
    for (const auto& digest : digests) {
        const std::string path = _dir.file("socket");
        std::vector<long> pauses;

        // Still refused on the second attempt: false, after one pause.
        {
            SocketFile socket(path);
            ASSERT_TRUE(socket.bound());
            Sleeper::setSource([&pauses](long ms) { pauses.push_back(ms); });
            std::string checksum = "keep";
            EXPECT_FALSE(digest.first(path, checksum, -1, -1, nullptr));
            EXPECT_EQ("keep", checksum);
            // One pause only: after the second refusal the function gives up without sleeping
            // again.
            EXPECT_EQ(std::vector<long>{1000}, pauses);
        }

        // Readable by the second attempt: its digest.
        Poco::File(path).remove();
        // The file was removed just before so that the second socket can bind to the same path.
        pauses.clear();
        SocketFile socket(path);
        ASSERT_TRUE(socket.bound());
        // Runs inside the pause, between the two attempts, and puts a regular file where the
        // socket was.
        Sleeper::setSource([&](long ms) {
            pauses.push_back(ms);
            Poco::File(path).remove();
            Orvane::Test::writeFile(path, _bytes);
        });
        std::string checksum;
        EXPECT_TRUE(digest.first(path, checksum, -1, -1, nullptr));
        EXPECT_EQ(digest.second, checksum);
        EXPECT_EQ(std::vector<long>{1000}, pauses);
        // The source refers to the local `pauses`, so it must be gone before that vector is.
        Sleeper::setSource(nullptr);
        Poco::File(path).remove();
    }
}

TEST(ChecksumTest, SHA1OfTextsAgainstTheTool)
{
    // The explicit length keeps the NUL byte inside the text; without it the string would end
    // there.
    for (const std::string& text : {std::string(), std::string("abc"),
                                    std::string("p\xC3\xA4ssw\0rd", 8), std::string(100000, 'x')}) {
        EXPECT_EQ(sha1Of(text), getSHA1Hash(text));
    }
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", getSHA1Hash("abc"));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", getSHA1Hash(""));
}

// A sparse file of 6,000,000,000 bytes with a marker at 5,000,000,000.
class LargeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        _path = _dir.file("sparse.bin");
        Poco::File(_path).createFile();
        // Extending the file writes no data: the gap takes hardly any disk space and reads as
        // zeros.
        Poco::File(_path).setSize(6000000000LL);
        // Opening with in and out together keeps the content; out alone would truncate the file to
        // nothing.
        std::fstream out(_path, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(marker));
        out.write("MARK", 4);
        ASSERT_TRUE(out.good());
    }

    // Above 2^32: cut to 32 bits it would be 705,032,704, where the file holds only zeros, so a
    // truncated offset cannot find the marker.
    static constexpr Poco::Int64 marker = 5000000000LL;
    TempDir _dir;
    std::string _path;
};

TEST_F(LargeFile, SeekgReachesFiveBillionAndRewinds)
{
    Poco::FileInputStream in(_path);
    char head[4] = {'x', 'x', 'x', 'x'};
    // Moves the stream off its start, so the first seek does not begin at 0.
    in.read(head, 4);

    ASSERT_TRUE(largeFileSeekg(in, marker));
    EXPECT_EQ(marker, static_cast<Poco::Int64>(in.tellg()));
    char read[4];
    ASSERT_TRUE(in.read(read, 4));
    EXPECT_EQ("MARK", std::string(read, 4));

    // After reaching the end (a failed read), 0 clears the state and rewinds.
    in.seekg(0, std::ios::end);
    // Reading at the end sets the fail bit, and a plain seekg() does nothing while that is set.
    in.read(read, 4);
    ASSERT_TRUE(in.fail());
    ASSERT_TRUE(largeFileSeekg(in, 0));
    ASSERT_TRUE(in.read(read, 4));
    EXPECT_EQ(std::string(4, '\0'), std::string(read, 4));

    EXPECT_FALSE(largeFileSeekg(in, -1));
}

TEST_F(LargeFile, SeekpMovesFromWhereTheStreamStands)
{
    {
        // The explicit mode replaces the default one, which truncates. The block closes the
        // stream, so its data is written out before the file is read again.
        Poco::FileOutputStream out(_path, std::ios::in | std::ios::out);
        ASSERT_TRUE(largeFileSeekp(out, 0));
        out.write("AB", 2);
        // The offset counts from the current position: after "AB" the stream stands at 2, and 2 +
        // (marker + 4 - 2) is marker + 4, just behind "MARK".
        ASSERT_TRUE(largeFileSeekp(out, marker + 4 - 2));
        out.write("END", 3);
        ASSERT_TRUE(out.good());
    }
    Poco::FileInputStream in(_path);
    char read[7];
    ASSERT_TRUE(in.read(read, 2));
    EXPECT_EQ("AB", std::string(read, 2));
    ASSERT_TRUE(largeFileSeekg(in, marker));
    ASSERT_TRUE(in.read(read, 7));
    EXPECT_EQ("MARKEND", std::string(read, 7));
}

TEST_F(LargeFile, DigestsARangeBeyondFourGigabytes)
{
    std::string crc, md5;
    ASSERT_TRUE(getFileCRC(_path, crc, marker - 2, 6));
    ASSERT_TRUE(getMD5FileChecksum(_path, md5, marker - 2, 6));
    // The range starts two bytes before the marker, so two zeros from the gap come first; the
    // length is given because of them.
    const std::string expected("\0\0MARK", 6);
    EXPECT_EQ(crcOf(expected), crc);
    EXPECT_EQ(md5Of(expected), md5);
}
