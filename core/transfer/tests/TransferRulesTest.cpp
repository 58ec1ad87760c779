// The size and naming rules of a transfer, as a table.

#include "TransferProtocol.h"
#include "TransferSupport.h"

#include "orvane/util/Checksum.h"

#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>

using namespace Orvane::Core::Transfer;

// After a skip the chunk is 1048576 bytes whatever the link and the settings; otherwise `local`
// picks the `lan` or the `wan` setting.
TEST(TransferRules, ChunkSizesFollowTheSettingsAndTheSkip)
{
    struct Case {
        bool afterSkip;
        bool local;
        int lan;
        int wan;
        Poco::Int64 expected;
    };
    // The last two rows hold the fallback: a setting of zero or less gives way to 1024000 for lan
    // and 51200 for wan, so a bad setting can't lead to empty or negative requests.
    const Case cases[] = {
        {false, true, 1024000, 51200, 1024000}, {false, false, 1024000, 51200, 51200},
        {true, true, 1024000, 51200, 1048576},  {true, false, 4096, 512, 1048576},
        {false, true, 0, 51200, 1024000},       {false, false, 1024000, -5, 51200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, chunkSize(c.afterSkip, c.local, c.lan, c.wan))
            << c.afterSkip << c.local << " " << c.lan << " " << c.wan;
    }
}

TEST(TransferRules, RequestsStayInsideThePieceAndTheLargestChunk)
{
    // The first argument is what is left of the piece: the smaller of the two wins, so 904 bytes
    // left are asked for as 904, and a remainder below zero becomes 0.
    EXPECT_EQ(1024000, requestSize(5000000, 1024000));
    EXPECT_EQ(904, requestSize(904, 1024000));
    EXPECT_EQ(0, requestSize(0, 1024000));
    EXPECT_EQ(0, requestSize(-10, 1024000));

    // The bound is the largest of both settings and 1048576. It can't drop below 1048576, since a
    // receiver asks for that much after a skip even where both settings are smaller.
    EXPECT_EQ(1048576, largestServedChunk(1024000, 51200));
    EXPECT_EQ(4000000, largestServedChunk(4000000, 51200));
    EXPECT_EQ(2000000, largestServedChunk(1024000, 2000000));

    struct Case {
        Poco::Int64 offset;
        Poco::Int64 size;
        bool servable;
    };
    // Only the size is held to the bound, here 1048576: one byte more is refused, while an offset
    // of 1LL << 40 passes because this check doesn't know the file's length.
    const Case cases[] = {{0, 0, true},         {0, 1048576, true}, {7, 1048577, false},
                          {-1, 10, false},      {0, -1, false},     {1LL << 40, 10, true},
                          {0, 1LL << 40, false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.servable, isServableRequest(c.offset, c.size, 1048576))
            << c.offset << " " << c.size;
}

TEST(TransferRules, APieceIsReceivedOnlyInsideAFileOfAnAllowedSize)
{
    const Poco::Int64 max = std::numeric_limits<Poco::Int64>::max();
    const Poco::Int64 largest = 64LL << 30;
    struct Case {
        Poco::Int64 offset;
        Poco::Int64 size;
        Poco::Int64 fullSize;
        bool receivable;
    };
    // A piece may end exactly at the file's end (40 + 60 = 100) but not a byte later (41 + 60 =
    // 101), and an empty one may sit at the end itself. The full size may equal `largest` but not
    // exceed it. In the last three rows offset + size is more than an Int64 holds: max - 8 + 16
    // passes the maximum by 8.
    const Case cases[] = {
        {0, 0, 0, true},
        {0, 100, 100, true},
        {40, 60, 100, true},
        {100, 0, 100, true},
        {0, largest, largest, true},
        {41, 60, 100, false},
        {101, 0, 100, false},
        {0, 101, 100, false},
        {-1, 10, 100, false},
        {0, -1, 100, false},
        {0, 10, -1, false},
        {1LL << 40, 16, (1LL << 40) + 16, false},
        {0, largest + 1, largest + 1, false},
        {max - 8, 16, max, false},
        {max, max, max, false},
        {8, max, max, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.receivable, isReceivablePiece(c.offset, c.size, c.fullSize, largest))
            << c.offset << " " << c.size << " " << c.fullSize;
    }
    // The same piece was refused in the table, so it was the limit on the full size that refused
    // it, not its high offset.
    EXPECT_TRUE(isReceivablePiece(1LL << 40, 16, (1LL << 40) + 16, max));
}

TEST(TransferRules, ATransferEndsWhenItsPeerOrItAloneHasBeenSilentTooLong)
{
    const Poco::UInt64 peerBound = 60000;
    const Poco::UInt64 transferBound = 300000;
    struct Case {
        const char* what;
        Poco::UInt64 now;
        Poco::UInt64 heard;
        Poco::UInt64 peerHeard;
        bool silent;
    };
    // Two clocks count: the transfer's own `heard` against 300000, and the later of `heard` and
    // `peerHeard` against 60000; reaching a bound is enough. At 399999 the transfer has been quiet
    // for 299999 and the peer for 49999, so it lives; at 400000 its own 300000 ends it. The last
    // row has times after `now`, where a plain unsigned subtraction would wrap to a huge silence.
    const Case cases[] = {
        {"heard a moment ago", 100000, 99000, 99000, false},
        {"a moment short of the peer's bound", 159999, 100000, 100000, false},
        {"at the peer's bound", 160000, 100000, 100000, true},
        {"the peer answers its other transfers", 399999, 100000, 350000, false},
        {"at its own bound while the peer answers others", 400000, 100000, 399000, true},
        {"a peer time older than the transfer's", 159999, 100000, 50000, false},
        {"times after now", 100000, 150000, 200000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.silent, isSilent(c.now, c.heard, c.peerHeard, peerBound, transferBound))
            << c.what;
}

TEST(TransferRules, LogLinesShowThePeersUserNameAndKeysNameThePiece)
{
    // The name stops at the first "~" or "@", so the device and host parts stay out of it; with
    // nothing before the "@" it is empty.
    EXPECT_EQ("bob", peerUserName("bob@example.org"));
    EXPECT_EQ("bob", peerUserName("bob~laptop@example.org:24465"));
    EXPECT_EQ("", peerUserName("@"));
    EXPECT_EQ("/in/a.bin#0#5000", pieceKey("/in/a.bin", 0, 5000));
}

TEST(TransferRules, TheChecksumOfBytesReadIsTheOneTheFileGivesForTheirRange)
{
    // The sender compares the bytes it read for an answer with the receiver's getFileCRC.
    Poco::TemporaryFile file;
    std::string bytes(3200000, '\0');
    // The fixed seed gives the same bytes on every run, so a mismatch can be repeated.
    std::mt19937 random(7);
    for (char& byte : bytes) byte = static_cast<char>(random());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the checksums read it.
    std::ofstream(file.path(), std::ios::binary).write(bytes.data(), bytes.size());
    // No bytes, one byte, an odd start, a range ending exactly at the file's end (2176000 +
    // 1024000 = 3200000) and one far longer than a chunk; all stay inside the file.
    const std::pair<std::size_t, std::size_t> ranges[] = {
        {0, 0}, {0, 1}, {5, 1048576}, {3200000 - 1024000, 1024000}, {0, 3100000}};
    for (const auto& range : ranges) {
        std::string fromFile;
        ASSERT_TRUE(Orvane::Util::getFileCRC(file.path(), fromFile, range.first, range.second));
        EXPECT_EQ(fromFile,
                  bytesChecksum(reinterpret_cast<const unsigned char*>(bytes.data()) + range.first,
                                range.second))
            << range.first << " " << range.second;
    }
}
