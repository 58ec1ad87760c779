/*
 * Pins the byte layout that RawData gives to strings, numbers, UUIDs, socket addresses and PeerID
 * values, and what happens when a buffer is too small or its bytes are malformed. One cursor
 * serves both directions: a write moves it on, reset() takes it back to the start, and a read
 * moves it on again, so the tests write, reset and then read in the same order. Where only reading
 * matters, bufferOf supplies a buffer filled from hex. The checks on getRemainingBytes() matter as
 * much as the returned flags, because they show what a refused call has consumed. Borrowed memory,
 * base64 text and whole-file load and save are covered at the end.
 */
#include "orvane/message/PeerID.h"
#include "orvane/message/RawData.h"
#include "orvane/message/Exceptions.h"

#include "message/MessageBytes.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/UUID.h>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace Orvane::Data;
using namespace Orvane::Test;

namespace {

// One row of the write table. The argument type inside the lambda selects the writeData overload,
// and the length of hex also decides how large the buffer is.
struct WriteCase {
    const char* what;
    std::function<bool(RawData&)> write;
    const char* hex;
    bool whole = true;  // refused whole when it does not fit (socket addresses are not)
};

// Each item's binary form, byte for byte; the buffer is sized exactly, so every write must
// fill it.
TEST(RawData, WritesEachItemInItsBinaryForm)
{
    // Numbers are stored low byte first, so -2 becomes FE FF FF FF. A string's length counts its
    // NUL: "abc" gives 4, three letters and 00, eight bytes in all. A UUID keeps the byte order of
    // its text. A socket address is a family byte (00 for IPv4, 01 for IPv6), the host bytes and
    // the port high byte first, so 24465 is 5F 91. A PeerID is stored as its text, and the empty
    // one is "@", which takes six bytes.
    const WriteCase cases[] = {
        {"empty string", [](RawData& r) { return r.writeData(std::string()); }, "0100000000"},
        {"abc", [](RawData& r) { return r.writeData(std::string("abc")); }, "0400000061626300"},
        {"int -2", [](RawData& r) { return r.writeData(-2); }, "FEFFFFFF"},
        {"uint", [](RawData& r) { return r.writeData(0x01020304u); }, "04030201"},
        {"int64", [](RawData& r) { return r.writeData(-2LL); }, "FEFFFFFFFFFFFFFF"},
        {"uint64", [](RawData& r) { return r.writeData(0x0102030405060708ULL); },
         "0807060504030201"},
        {"Poco::Int64", [](RawData& r) { return r.writeData(Poco::Int64(1)); }, "0100000000000000"},
        {"double 1.5", [](RawData& r) { return r.writeData(1.5); }, "000000000000F83F"},
        {"uuid",
         [](RawData& r) { return r.writeData(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")); },
         "6BA7B8109DAD11D180B400C04FD430C8"},
        {"IPv4 10.0.0.1:24465",
         [](RawData& r) { return r.writeData(Poco::Net::SocketAddress("10.0.0.1", 24465)); },
         "000A0000015F91", false},
        {"IPv6 ::1 port 80",
         [](RawData& r) { return r.writeData(Poco::Net::SocketAddress("[::1]:80")); },
         "01000000000000000000000000000000010050", false},
        {"PeerID", [](RawData& r) { return r.writeData(PeerID("a@b")); }, "0400000061406200"},
        {"empty PeerID", [](RawData& r) { return r.writeData(PeerID()); }, "020000004000"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = fromHex(c.hex);
        RawData raw(expected.size());
        EXPECT_TRUE(c.write(raw));
        EXPECT_EQ(0u, raw.getRemainingBytes());
        // Comparing hex text rather than raw bytes keeps a failure message readable.
        EXPECT_EQ(toHex(expected), toHex(bytesOf(raw)));
        // One byte less: the item is refused whole and the cursor does not move.
        RawData small(expected.size() - 1);
        EXPECT_FALSE(c.write(small));
        // For socket addresses only the false result is checked here; the next test pins the part
        // that stays in the buffer.
        if (c.whole) {
            EXPECT_EQ(expected.size() - 1, small.getRemainingBytes());
        }
    }
}

TEST(RawData, SocketAddressThatDoesNotFitKeepsWhatWasWritten)
{
    RawData raw(5);  // family and address fit, the port does not
    EXPECT_FALSE(raw.writeData(Poco::Net::SocketAddress("10.0.0.1", 24465)));
    // Family and host take 1 + 4 bytes and fill the buffer. The refused write does not take them
    // back, so a caller that gets false cannot go on writing as if nothing had happened.
    EXPECT_EQ(fromHex("000A000001"), bytesOf(raw));
    EXPECT_EQ(0u, raw.getRemainingBytes());
}

TEST(RawData, ReadsBackWhatItWrote)
{
    // The ten items take 107 bytes, so the buffer has room to spare and reset() must restore the
    // full 200, not just the part that was written.
    RawData raw(200);
    const Poco::UUID uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_TRUE(raw.writeData(std::string("hello")));
    ASSERT_TRUE(raw.writeData(-7));
    ASSERT_TRUE(raw.writeData(7u));
    ASSERT_TRUE(raw.writeData(-9LL));
    ASSERT_TRUE(raw.writeData(9ULL));
    ASSERT_TRUE(raw.writeData(-0.25));
    ASSERT_TRUE(raw.writeData(uuid));
    ASSERT_TRUE(raw.writeData(Poco::Net::SocketAddress("10.0.0.1", 24465)));
    ASSERT_TRUE(raw.writeData(Poco::Net::SocketAddress("[fe80::1:2]:443")));
    ASSERT_TRUE(raw.writeData(PeerID("Bob~2@LocalHost:99")));
    ASSERT_TRUE(raw.reset());
    EXPECT_EQ(200u, raw.getRemainingBytes());

    std::string s;
    int i = 0;
    unsigned int u = 0;
    long long ll = 0;
    unsigned long long ull = 0;
    double d = 0;
    Poco::UUID id;
    Poco::Net::SocketAddress v4, v6;
    PeerID peer;
    // The bytes carry no type marks, so the reads must follow the order of the writes. The &&
    // operator guarantees left to right and stops at the first failure, before a later read can
    // start at the wrong place.
    ASSERT_TRUE(raw.readData(s) && raw.readData(i) && raw.readData(u) && raw.readData(ll) &&
                raw.readData(ull) && raw.readData(d) && raw.readData(id) && raw.readData(v4) &&
                raw.readData(v6) && raw.readData(peer));
    EXPECT_EQ("hello", s);
    EXPECT_EQ(-7, i);
    EXPECT_EQ(7u, u);
    EXPECT_EQ(-9LL, ll);
    EXPECT_EQ(9ULL, ull);
    EXPECT_EQ(-0.25, d);
    EXPECT_EQ(uuid, id);
    EXPECT_EQ("10.0.0.1:24465", v4.toString());
    EXPECT_EQ("[fe80::1:2]:443", v6.toString());
    // The identity comes back in lower case, so this is not the text that was passed in.
    EXPECT_EQ("bob~2@localhost:99", peer.toString());
    EXPECT_TRUE(peer.isValid());
}

TEST(RawData, StringThatDoesNotFitIsRefusedWhole)
{
    RawData raw(3 + 4);  // "abc" needs L + 5 = 8
    EXPECT_FALSE(raw.writeData(std::string("abc")));
    EXPECT_EQ(7u, raw.getRemainingBytes());
    // A new buffer starts out zeroed, so seven zero bytes show that not even the length prefix was
    // written before the refusal.
    EXPECT_EQ(std::string(7, '\0'), bytesOf(raw));
}

TEST(RawData, StringReads)
{
    struct Case {
        const char* what;
        const char* hex;
        bool ok;
        std::string value;      // the target afterwards (it starts as "keep")
        Poco::UInt64 consumed;  // bytes the read took
    };
    // In the first row the length 4 includes the NUL, so 4 + 4 bytes are taken and FF stays
    // unread. A length of 5 with four bytes left fails after the prefix is consumed, while a
    // prefix of only three bytes consumes nothing. In the last row the count 3 covers 61 00 00:
    // the final zero is the terminator, and the one before it belongs to the value.
    const Case cases[] = {
        {"abc", "0400000061626300FF", true, "abc", 8},
        {"length 0 leaves the target", "00000000FF", true, "keep", 4},
        {"length beyond the end keeps the prefix consumed", "0500000061626300", false, "keep", 4},
        {"prefix cut short", "040000", false, "keep", 0},
        {"NUL inside the counted bytes is kept", "0300000061000000", true, std::string("a\0", 2),
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawDataPtr raw = bufferOf(fromHex(c.hex));
        // A target that is not empty lets the table tell "left alone" from "set to an empty
        // string".
        std::string value = "keep";
        EXPECT_EQ(c.ok, raw->readData(value));
        EXPECT_EQ(c.consumed, raw->getTotalBytes() - raw->getRemainingBytes());
        EXPECT_EQ(c.value, value);
    }
}

TEST(RawData, StringWithoutItsNulRaisesTheAssertion)
{
    // The length 3 covers 61 62 63 only, so the last counted byte is a letter. The zero behind it
    // lies outside the count and does not help.
    RawDataPtr raw = bufferOf(fromHex("0300000061626300"));
    std::string value;
    try {
        raw->readData(value);
        FAIL() << "no assertion";
    } catch (const Poco::AssertionViolationException& e) {
        // The message must carry the failed condition and the name RawData, which is why the
        // exception is caught here instead of using EXPECT_THROW.
        EXPECT_NE(std::string::npos, e.message().find("*pTermination == 0"));
        EXPECT_NE(std::string::npos, e.message().find("RawData"));
    }
}

TEST(RawData, RawBytes)
{
    RawData raw(4);
    unsigned char bytes[] = {1, 2, 3, 4, 5};
    // Writing zero bytes succeeds, whereas reading zero bytes further down is refused.
    EXPECT_TRUE(raw.writeData(bytes, 0));
    EXPECT_FALSE(raw.writeData(bytes, 5));
    EXPECT_EQ(4u, raw.getRemainingBytes());
    EXPECT_TRUE(raw.writeData(static_cast<const unsigned char*>(bytes), 4));
    EXPECT_EQ(1, raw.getRawData()[0]);
    raw.reset();
    unsigned char out[5] = {};
    // A zero count, a null target and a count beyond the end are each refused without moving the
    // cursor, so the full read that follows still gets all four bytes.
    EXPECT_FALSE(raw.readData(out, 0));
    EXPECT_FALSE(raw.readData(nullptr, 2));
    EXPECT_FALSE(raw.readData(out, 5));
    EXPECT_EQ(4u, raw.getRemainingBytes());
    EXPECT_TRUE(raw.readData(out, 4));
    EXPECT_EQ(4, out[3]);
    EXPECT_FALSE(raw.readData(out, 1));
}

TEST(RawData, NumbersAreAllOrNothing)
{
    // Three bytes are too few for a four-byte int and for an eight-byte long long. A refused
    // number leaves the cursor alone, so the second attempt starts at the same place as the first.
    RawDataPtr raw = bufferOf(fromHex("010203"));
    int i = 42;
    long long ll = 42;
    EXPECT_FALSE(raw->readData(i));
    EXPECT_FALSE(raw->readData(ll));
    EXPECT_EQ(42, i);
    EXPECT_EQ(3u, raw->getRemainingBytes());
}

TEST(RawData, SocketAddressReads)
{
    Poco::Net::SocketAddress address("1.2.3.4", 5);
    // Family 02 is neither of the two known values. The reader has to take that byte to find out,
    // which leaves six of the seven.
    RawDataPtr unknown = bufferOf(fromHex("02 0A0000015F91"));
    EXPECT_FALSE(unknown->readData(address));
    EXPECT_EQ(6u, unknown->getRemainingBytes());  // the family byte stays consumed
    RawDataPtr shortPort = bufferOf(fromHex("00 0A000001 5F"));
    EXPECT_FALSE(shortPort->readData(address));
    // Neither failed read changes the caller's address, although the second input held a complete
    // family and host and lacked just one byte of the port.
    EXPECT_EQ("1.2.3.4:5", address.toString());
}

// Every text reads (true); one that does not parse, wholly or in its domain alone, gives
// the empty identity; and what was read writes back as bytes that read as the same identity.
TEST(RawData, PeerIDReadsAsAnIdentityThatWritesBackTheSame)
{
    // The second row matters most: a good user with a bad domain must give "@" and not "bob@", so
    // no half-parsed identity gets through.
    const struct {
        const char* text;
        const char* read;
    } cases[] = {
        {"abc", "@"},                            // no at sign
        {"bob@a:b:c", "@"},                      // the user parses, the domain does not
        {"bob@", "@"},                           // no domain
        {"a~b~c@host", "@"},                     // the user does not parse
        {" Bob~2 @ Host:99 ", "bob~2@host:99"},  // parsed: lower case, trimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text(c.text);
        // The extra 5 bytes are the four-byte length and the NUL.
        RawData in(text.size() + 5);
        ASSERT_TRUE(in.writeData(text));
        in.reset();
        // Starting from a real identity proves that an "@" below was set by the read and is not
        // just an untouched default.
        PeerID peer(std::string("x@y"));
        ASSERT_TRUE(in.readData(peer));
        EXPECT_EQ(c.read, peer.toString());

        // getSize() has to cover the whole stored form, since a buffer even one byte short would
        // refuse the write.
        RawData out(static_cast<Poco::UInt64>(peer.getSize()));
        ASSERT_TRUE(out.writeData(peer));
        out.reset();
        PeerID again;
        ASSERT_TRUE(out.readData(again));
        EXPECT_EQ(peer.toString(), again.toString());
        EXPECT_EQ(peer.getUser(), again.getUser());
        EXPECT_EQ(peer.getDomainServer(), again.getDomainServer());
    }
}

TEST(RawData, BorrowedBufferIsReadInPlace)
{
    std::string bytes = fromHex("05000000");
    // Passing false makes the buffer work on the caller's memory, as the equal pointers show. The
    // string is declared first and therefore outlives raw.
    RawData raw(ubytes(bytes), bytes.size(), false);
    EXPECT_EQ(ubytes(bytes), raw.getRawData());
    int value = 0;
    EXPECT_TRUE(raw.readData(value));
    EXPECT_EQ(5, value);
}

TEST(RawData, Base64BreaksLinesAfter72Characters)
{
    std::string bytes;
    // The products run up to 413 and wrap at 256, so bytes above 127 are covered too. The Python
    // reference below applies the same wrap with %256.
    for (int i = 0; i < 60; ++i) bytes.push_back(static_cast<char>(i * 7));
    std::string text = "old";
    RawData::encode64(text, ubytes(bytes), 60);
    // 60 bytes make 80 base64 characters, and one CR LF after the 72nd gives 82. Nothing is added
    // after the last line, and the former content "old" is replaced.
    ASSERT_EQ(82u, text.size());
    EXPECT_EQ("\r\n", text.substr(72, 2));
    std::string unbroken = text.substr(0, 72) + text.substr(74);
    ToolResult python = runTool(
        "python3", {"-c", "import base64,sys; sys.stdout.write(base64.b64encode(bytes((i*7)%256 "
                          "for i in range(60))).decode())"});
    ASSERT_EQ(0, python.exitCode) << python.err;
    EXPECT_EQ(python.out, unbroken);

    std::string decoded = "x";
    RawData::decode64(text, decoded);
    // decode64 appends to its target, unlike encode64, so a caller who reuses a string must clear
    // it first. Text with and without the line break decodes to the same bytes.
    EXPECT_EQ("x" + bytes, decoded);
    std::string again;
    RawData::decode64(unbroken, again);
    EXPECT_EQ(bytes, again);
}

TEST(RawData, FileLoadAndSave)
{
    TempDir dir;
    const std::string bytes = fromHex("00 01 02 FF");
    writeFile(dir.file("in.bin"), bytes);
    RawData loaded(dir.file("in.bin"));
    EXPECT_EQ(bytes, bytesOf(loaded));
    EXPECT_EQ(4u, loaded.getRemainingBytes());
    int skip;
    // This read takes all four bytes and leaves the cursor at the end, where a save that began at
    // the cursor would write nothing.
    loaded.readData(skip);
    EXPECT_TRUE(loaded.writeFile(dir.file("out.bin")));  // whole buffer, whatever the cursor
    EXPECT_EQ(bytes, readFile(dir.file("out.bin")));

    try {
        RawData missing(dir.file("missing.bin"));
        FAIL() << "no exception";
    } catch (const Orvane::StdBootException& e) {
        // displayText() joins the exception's name and its message, so both are pinned here.
        EXPECT_EQ("Standard Boot Exception: Cannot load RawData from file", e.displayText());
    }
    // A target that cannot be opened raises an exception, so callers of writeFile cannot rely on
    // its return value alone.
    EXPECT_THROW(loaded.writeFile(dir.file("no/such/folder/out.bin")), Poco::Exception);
}

}  // namespace
