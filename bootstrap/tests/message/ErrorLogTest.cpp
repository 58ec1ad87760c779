/*
 * Checks how an error log is built, flattened to bytes, read back, committed to a folder and
 * pruned there. Most tests run in a fixture that pins the process-wide clock and id source, which
 * makes sizes, dates and file names predictable. The byte layout is compared with a separate
 * Python encoder, and damaged copies of a good log must be refused. The commit tests work on real
 * files in a temporary folder.
 */
#include "orvane/message/ErrorLog.h"
#include "orvane/message/Exceptions.h"
#include "orvane/message/Clock.h"

#include "message/MessageBytes.h"
#include "support/TestSupport.h"

#include <Poco/DateTime.h>
#include <Poco/File.h>
#include <Poco/String.h>
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace Orvane::Data;
using namespace Orvane::Test;
using Orvane::Util::ErrorLog;
using Orvane::Util::ErrorLogSerializationFailed;

namespace {

Poco::Timestamp fixedTime() { return Poco::DateTime(2011, 1, 1, 12, 0, 0).timestamp(); }
Poco::Timestamp laterTime() { return Poco::DateTime(2012, 2, 3, 4, 5, 6).timestamp(); }
Poco::UInt32 fixedId() { return 0xABC; }

// Fixes the clock and the id source for one test.
class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Orvane::Util::Clock::setSource(fixedTime);
        ErrorLog::setIdSource(fixedId);
    }
    void TearDown() override
    {
        Orvane::Util::Clock::setSource(nullptr);
        ErrorLog::setIdSource(nullptr);
    }
};

// Passes a null pointer, which flatten must fill with a buffer of its own. Each use also checks
// that getLogLength() agrees with the bytes produced.
std::string flattened(const ErrorLog& log)
{
    RawDataPtr raw;
    log.flatten(raw);
    EXPECT_EQ(log.getLogLength(), raw->getTotalBytes());
    return bytesOf(*raw);
}

// The 78 bytes are 8 for magic and version, 5 for each of two empty strings (a length of 1 and the
// zero byte), 8 for the id and the word after it, 24 for each of two dates, and 4 for the record
// count.
TEST_F(ErrorLogTest, EmptyLogIs78Bytes)
{
    ErrorLog log;
    EXPECT_EQ(78u, log.getLogLength());
    EXPECT_EQ(78u, flattened(log).size());
}

TEST_F(ErrorLogTest, BinaryFormMatchesAnIndependentEncoder)
{
    ErrorLog log("Message Deserialization Failed", "Failed to Read Data");
    const std::string data = fromHex("DEADBEEF00");
    log.addErrorRecord("Message", "Message", ubytes(data), 5, 0xFF00FF02);
    log.addErrorRecord("empty", "none", ubytes(data), 0, 7);
    // A null pointer wins over the stated length: the 5 given here must come out as a data length
    // of 0, as the last line of the encoder shows.
    log.addErrorRecord("null", "none", nullptr, 5, 8);
    // The '<' in each format means little-endian without padding, so '<IQ' takes 12 bytes and not
    // 16. String lengths count the closing zero byte: "Message" is stored as 8 followed by 8
    // bytes.
    const char* encoder = R"(
import struct, sys
def s(t):
    b = t.encode()
    return struct.pack('<I', len(b) + 1) + b + b'\0'
out = (struct.pack('<II', 0xFFDCFFDC, 1) + s('Message Deserialization Failed') + s('Failed to Read Data')
       + struct.pack('<II', 0xABC, 0) + s('2011-01-01 12:00:00') + s('2011-01-01 12:00:00')
       + struct.pack('<I', 3)
       + s('Message') + s('Message') + struct.pack('<IQ', 0xFF00FF02, 5) + bytes.fromhex('DEADBEEF00')
       + s('empty') + s('none') + struct.pack('<IQ', 7, 0)
       + s('null') + s('none') + struct.pack('<IQ', 8, 0))
sys.stdout.write(out.hex())
)";
    ToolResult python = runTool("python3", {"-c", encoder});
    ASSERT_EQ(0, python.exitCode) << python.err;
    EXPECT_EQ(Poco::toUpper(python.out), toHex(flattened(log)));
}

TEST_F(ErrorLogTest, ReadsBackItsBinaryForm)
{
    ErrorLog log("reason", "details");
    const std::string data = fromHex("0102");
    log.addErrorRecord("with", "bytes", ubytes(data), 2, 3);
    log.addErrorRecord("without", "bytes", nullptr, 0, 4);
    const std::string bytes = flattened(log) + "ignored trailing bytes";
    ErrorLog back(ubytes(bytes), bytes.size());
    EXPECT_EQ("reason", back.getReason());
    EXPECT_EQ("details", back.getDetails());
    EXPECT_EQ(0xABCu, back.logId());
    EXPECT_FALSE(back.isCommitted());
    EXPECT_EQ(Poco::DateTime(fixedTime()), back.getCreationTime());
    EXPECT_EQ(Poco::DateTime(fixedTime()), back.getCommittedTime());
    ASSERT_EQ(2u, back.getErrorRecordsVector().size());
    EXPECT_EQ(data, bytesOf(*back.getErrorRecordsVector()[0]->getData()));
    EXPECT_EQ(3u, back.getErrorRecordsVector()[0]->getCode());
    // A record without bytes comes back with a null data pointer, not an empty buffer, so callers
    // must test it before use.
    EXPECT_FALSE(back.getErrorRecordsVector()[1]->getData());
    EXPECT_EQ("without", back.getErrorRecordsVector()[1]->getName());
}

TEST_F(ErrorLogTest, ReadFailures)
{
    ErrorLog log("r", "d");
    const std::string data(40, 'x');
    log.addErrorRecord("n", "t", ubytes(data), 40, 1);
    const std::string good = flattened(log);
    std::string badMagic = good;
    // Integers are little-endian, so byte 0 is the lowest byte of the magic and byte 4 the lowest
    // byte of the version.
    badMagic[0] = 0;
    std::string version2 = good;
    version2[4] = 2;
    std::string hugeLength = good;
    // The record's u64 data length stands 8 + 40 bytes before the end.
    hugeLength.replace(good.size() - 48, 8, fromHex("FFFFFFFFFFFFFFFF"));
    struct Case {
        const char* what;
        std::string input;
        const char* message;
    };
    // The cuts are counted from the end, where the record has 40 data bytes preceded by an 8-byte
    // length. Dropping 1 byte leaves 39 of the 40, while dropping 45 removes all the data and 5
    // bytes of the length. The largest u64 length catches a bounds check that adds it to an offset
    // and wraps around.
    const Case cases[] = {
        {"magic", badMagic, "Corrupt Message Data"},
        {"version 2", version2, "Bad ErrorLog Version"},
        {"cut inside the record data", good.substr(0, good.size() - 1), ""},
        {"cut inside the record header", good.substr(0, good.size() - 45), ""},
        {"cut inside the magic", good.substr(0, 3), ""},
        {"data length beyond the end", hugeLength, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ErrorLog back(ubytes(c.input), c.input.size());
            ADD_FAILURE() << "read succeeded";
        } catch (const ErrorLogSerializationFailed& e) {
            EXPECT_EQ(c.message, e.message());
        }
    }
    try {
        ErrorLog back(nullptr, 10);
        ADD_FAILURE() << "read succeeded";
    } catch (const ErrorLogSerializationFailed& e) {
        EXPECT_EQ("Empty Buffer", e.message());
    }
}

TEST_F(ErrorLogTest, FlattenChecksTheBufferSize)
{
    ErrorLog log;
    // One byte more than the 78 an empty log needs: a buffer supplied by the caller must match
    // exactly, and a larger one is refused as well.
    RawDataPtr bigger(new RawData(Poco::UInt64(79)));
    try {
        log.flatten(bigger);
        FAIL() << "no exception";
    } catch (const ErrorLogSerializationFailed& e) {
        EXPECT_EQ("Invalid Error Log Serialization Buffer", e.message());
    }
}

TEST_F(ErrorLogTest, CommitStoresTheLogForTheOwnerOnly)
{
    TempDir dir;
    ErrorLog log("reason", "details");
    const std::string data = fromHex("0102030405");
    log.addErrorRecord("Message", "Message", ubytes(data), 5, 0xFF00FF02);
    // Moving the clock between construction and commit gives the two dates different values, so a
    // mix-up of creation and commit time would show.
    Orvane::Util::Clock::setSource(laterTime);
    log.commit(dir.path());
    EXPECT_TRUE(log.isCommitted());
    EXPECT_EQ(Poco::DateTime(laterTime()), log.getCommittedTime());
    EXPECT_EQ("Elog.ABC", log.fileName());

    const std::string path = dir.file("Elog.ABC");
    struct stat info;
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    const std::string stored = readFile(path);
    // The file starts with a 4-byte length that does not count itself. Here the form is 91 bytes
    // of header and 41 for the record (two strings of 12, code 4, length 8, data 5), together 132
    // or hex 84.
    const std::string form = stored.substr(4);
    EXPECT_EQ(fromHex("84000000"), stored.substr(0, 4));  // 132 bytes, little-endian
    EXPECT_EQ(132u, form.size());
    ErrorLog back(ubytes(form), form.size());
    EXPECT_EQ("reason", back.getReason());
    EXPECT_EQ(Poco::DateTime(fixedTime()), back.getCreationTime());
    EXPECT_EQ(Poco::DateTime(laterTime()), back.getCommittedTime());
    EXPECT_EQ(data, bytesOf(*back.getErrorRecordsVector().at(0)->getData()));

    // A folder that does not exist must not make commit throw; the log just stays uncommitted.
    ErrorLog nowhere;
    nowhere.commit(dir.file("missing/folder"));
    EXPECT_FALSE(nowhere.isCommitted());
}

TEST_F(ErrorLogTest, CommitKeepsTheTwentyNewestLogs)
{
    TempDir dir;
    for (int i = 0; i < 25; ++i) {
        const std::string path = dir.file("Elog." + std::to_string(100 + i));
        writeFile(path, "x");
        // File i was modified i hours after the start of 2011, so 0 to 4 are the oldest.
        Poco::File(path).setLastModified(fixedTime() + Poco::Timespan(i * 3600, 0));
    }
    writeFile(dir.file("other.txt"), "kept");
    ErrorLog log;
    // The limit applies to the logs already present: files 5 to 24 are the 20 that stay, and the
    // new one joins them, which makes 21.
    log.commit(dir.path());
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i >= 5, Poco::File(dir.file("Elog." + std::to_string(100 + i))).exists());
    }
    EXPECT_TRUE(Poco::File(dir.file("Elog.ABC")).exists());
    EXPECT_TRUE(Poco::File(dir.file("other.txt")).exists());

    ErrorLog::cleanErrorLogs(dir.path());
    std::vector<std::string> left;
    Poco::File(dir.path()).list(left);
    EXPECT_EQ(std::vector<std::string>{"other.txt"}, left);
}

// Uses plain TEST because the fixture would pin every id to 0xABC. If ids are spread evenly over
// 32 bits, a clash among 16 has a chance of about 120 in 4 billion.
TEST(ErrorLog, IdsComeFromARandomSource)
{
    std::set<Poco::UInt32> ids;
    for (int i = 0; i < 16; ++i) ids.insert(ErrorLog().logId());
    EXPECT_EQ(16u, ids.size());  // made within the same second
}

}  // namespace
