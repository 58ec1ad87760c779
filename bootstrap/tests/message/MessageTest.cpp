/*
 * Checks the byte form of Message: what flatten writes, what the reading constructor accepts, and
 * how it reports bytes it cannot use. Many tests take the bytes from flattened, damage or rebuild
 * them at fixed offsets, and read them again. Those offsets follow from the layout added up in
 * EmptyMessageIs83Bytes, so a change to the header moves them all. Sequence numbers come from a
 * counter shared by the messages, so tests compare them with each other and not with fixed values.
 */
#include "orvane/message/ErrorLog.h"
#include "orvane/message/Message.h"
#include "orvane/message/Exceptions.h"

#include "message/MessageBytes.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <gtest/gtest.h>

using namespace Orvane::Data;
using namespace Orvane::Test;

namespace {

// The pointer starts out null, and flatten then supplies a buffer of the right size. A buffer
// passed in by the caller has to match messageLength exactly, as FlattenChecksTheBufferSize shows.
std::string flattened(const Message& message)
{
    RawDataPtr raw;
    message.flatten(raw);
    EXPECT_EQ(message.messageLength(), raw->getTotalBytes());
    EXPECT_EQ(raw->getTotalBytes(), raw->getRemainingBytes());  // cursor back at the start
    return bytesOf(*raw);
}

// Overwrites four bytes in place, lowest first, as the format stores its numbers: 0x100 becomes 00
// 01 00 00. The string must already reach to offset + 4.
void putU32(std::string& bytes, std::size_t offset, Poco::UInt32 value)
{
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A message with every header field, raw bytes and two fields in one row.
Message sampleMessage()
{
    Message message("Sender", "UserManager", "getfilelist");
    message.setFlags(0x1234);
    message.setFromPeerID(PeerID(std::string("Alice@10.0.0.1")));
    const std::string raw = fromHex("000102");
    message.setRawData(ubytes(raw), raw.size());
    message["HTTPRequest"]["query"] = "a=1";
    message["HTTPRequest"]["n"] = 7;
    return message;
}

// A string is stored as a length that counts its NUL, then the text. Eye-catcher 4, version 4 + 8
// and three numbers 12 make 28; two empty services of 5, two peer IDs "@" of 6 and an empty
// operation of 5 make 55; two 64-bit lengths make 71; second eye-catcher, map count and third
// eye-catcher, 4 each, make 83.
TEST(Message, EmptyMessageIs83Bytes)
{
    Message empty;
    EXPECT_EQ(83u, empty.messageLength());
    const std::string bytes = flattened(empty);
    ASSERT_EQ(83u, bytes.size());
    EXPECT_EQ(fromHex("DEC0EFBE 08000000") + "0.0.0.1" + std::string(1, '\0'), bytes.substr(0, 16));
    EXPECT_EQ(fromHex("DEC0ADDE"), bytes.substr(71, 4));
    EXPECT_EQ(fromHex("ADDEDEC0"), bytes.substr(79, 4));

    Message back(ubytes(bytes), bytes.size());
    EXPECT_EQ("0.0.0.1", back.getVersion());
    EXPECT_EQ("", back.getFromService());
    EXPECT_EQ("", back.getOperation());
    EXPECT_EQ(nullptr, back.getRawData());
    EXPECT_EQ(0u, back.getRawDataLen());
    EXPECT_EQ(nullptr, back.getVariantTable().getFirstRow());
    EXPECT_EQ(empty.getSeqNumber(), back.getSeqNumber());
}

// Builds the same message in Python, so a mistake that flatten and the reader share cannot hide.
// The sequence number is passed in because it depends on how many messages were made before. The
// field n is packed before query although it was set after it, so the order of insertion does not
// show in the bytes.
TEST(Message, BinaryFormMatchesAnIndependentEncoder)
{
    const Message message = sampleMessage();
    const char* encoder = R"(
import struct, sys
def s(t):
    b = t.encode()
    return struct.pack('<I', len(b) + 1) + b + b'\0'
seq = int(sys.argv[1])
row = struct.pack('<i', 2) + s('n') + struct.pack('<ii', 1, 7) + s('query') + struct.pack('<i', 3) + s('a=1')
fmap = struct.pack('<i', 1) + s('HTTPRequest') + row
raw = bytes([0, 1, 2])
msg = (struct.pack('<I', 0xBEEFC0DE) + s('0.0.0.1') + struct.pack('<III', 0x1234, seq, 0)
       + s('Sender') + s('UserManager') + s('alice@10.0.0.1') + s('@') + s('getfilelist')
       + struct.pack('<QQ', len(raw), len(fmap)) + raw + struct.pack('<I', 0xDEADC0DE)
       + fmap + struct.pack('<I', 0xC0DEDEAD))
sys.stdout.write(msg.hex())
)";
    ToolResult python = runTool("python3", {"-c", encoder, std::to_string(message.getSeqNumber())});
    ASSERT_EQ(0, python.exitCode) << python.err;
    // Python's hex digits are lower case and those of toHex upper case.
    EXPECT_EQ(Poco::toUpper(python.out), toHex(flattened(message)));
}

TEST(Message, ReadsBackEveryField)
{
    const Message message = sampleMessage();
    const std::string bytes = flattened(message);
    Message back(ubytes(bytes), bytes.size());
    EXPECT_EQ(0x1234u, back.getFlags());
    EXPECT_EQ(message.getSeqNumber(), back.getSeqNumber());
    EXPECT_EQ("Sender", back.getFromService());
    EXPECT_EQ("UserManager", back.getToService());
    EXPECT_EQ("getfilelist", back.getOperation());
    EXPECT_EQ("alice@10.0.0.1", back.getFromPeerID().toString());
    EXPECT_TRUE(back.getFromPeerID().isValid());
    EXPECT_EQ("@", back.getToPeerID().toString());
    ASSERT_EQ(3u, back.getRawDataLen());
    EXPECT_EQ(fromHex("000102"), std::string(reinterpret_cast<char*>(back.getRawData()), 3));
    EXPECT_EQ("a=1", back["HTTPRequest"]["query"].getString());
    EXPECT_EQ(7, back["HTTPRequest"]["n"].getInt());
    // The auth key is not part of the byte form, so a message that was read has no valid one.
    EXPECT_FALSE(back.getAuthKey().isValid());
    EXPECT_EQ(bytes, flattened(back));
}

// A sender's identity whose user parses and whose domain does not ("bob@a:b:c") once read
// back as "bob@", which a second reading turned into "@": the bytes a read message flattens
// to must read as that same message.
TEST(Message, ReadMessageFlattensToBytesThatReadTheSame)
{
    const std::string empty = flattened(Message());
    const std::string peer = "bob@a:b:c";
    // 0x0A is ten: nine characters and the NUL. No field holds the total length of the message, so
    // a 14-byte string can take the place of a 6-byte one without another change.
    const std::string text = fromHex("0A000000") + peer + std::string(1, '\0');
    // The from PeerID "@" stands at offset 38 (6 bytes) in the empty message.
    const std::string bytes = empty.substr(0, 38) + text + empty.substr(44);
    Message read(ubytes(bytes), bytes.size());
    EXPECT_EQ("@", read.getFromPeerID().toString());
    const std::string first = flattened(read);
    Message again(ubytes(first), first.size());
    EXPECT_EQ(first, flattened(again));
    EXPECT_EQ(toHex(empty), toHex(first));  // the empty message, sequence number included
}

// Copying and assigning take over the source's number but still use up a value of the counter,
// which the + 2 checks make visible: before has N, the copy draws N + 1 yet shows the source's
// number, and next gets N + 2.
TEST(Message, SequenceNumbersComeFromOneCounter)
{
    Message first;
    Message second;
    EXPECT_EQ(first.getSeqNumber() + 1, second.getSeqNumber());

    Message source = sampleMessage();
    source.setAuthKey(AuthKey(AuthKey::AUTH_SOURCE_INTERNAL, AuthKey::AUTH_ROLE_OWNER,
                              AuthKey::AUTH_LOCATION_LOCAL));
    source.setCount(9);
    Message before;
    Message copy(source);
    EXPECT_EQ(source.getSeqNumber(), copy.getSeqNumber());
    // The copy constructor leaves auth key and count behind. Assignment, further down, takes over
    // the count but keeps the target's own auth key.
    EXPECT_FALSE(copy.getAuthKey().isValid());
    EXPECT_EQ(0u, copy.getCount());
    EXPECT_EQ(flattened(source), flattened(copy));
    copy["HTTPRequest"]["n"] = 8;  // deep copy
    EXPECT_EQ(7, source["HTTPRequest"]["n"].getInt());
    EXPECT_NE(source.getRawData(), copy.getRawData());
    Message next;
    EXPECT_EQ(before.getSeqNumber() + 2, next.getSeqNumber());  // the copy took one value

    Message target;
    const AuthKey key(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_GUEST,
                      AuthKey::AUTH_LOCATION_LOCAL);
    target.setAuthKey(key);
    const Poco::UInt32 targetSeq = target.getSeqNumber();
    target = source;
    EXPECT_EQ(source.getSeqNumber(), target.getSeqNumber());
    EXPECT_EQ(9u, target.getCount());
    EXPECT_EQ(AuthKey::AUTH_SOURCE_UI, target.getAuthKey().authSource());
    Message after;
    EXPECT_EQ(targetSeq + 2, after.getSeqNumber());  // the assignment took one value

    Message noRaw;
    Message rawCopy(noRaw);
    EXPECT_EQ(0u, rawCopy.getRawDataLen());
    EXPECT_EQ(83u, flattened(rawCopy).size());
}

// A buffer that is one byte too large is refused too, and before anything is written: it still
// holds only zeros. This failure carries no error log, unlike those of the reader.
TEST(Message, FlattenChecksTheBufferSize)
{
    const Message message = sampleMessage();
    RawDataPtr bigger(new RawData(message.messageLength() + 1));
    try {
        message.flatten(bigger);
        FAIL() << "no exception";
    } catch (const MessageSerializationFailed& e) {
        EXPECT_EQ("Invalid Buffer", e.message());
        EXPECT_FALSE(e.rawData());
    }
    EXPECT_EQ(std::string(bigger->getTotalBytes(), '\0'), bytesOf(*bigger));
    RawDataPtr exact(new RawData(message.messageLength()));
    message.flatten(exact);
    EXPECT_EQ(flattened(message), bytesOf(*exact));
}

// In the bytes a block of length 0 looks the same as no block, since the length at offset 55 is 0
// either way. It therefore reads back as null.
TEST(Message, EmptyRawBlockIsNoRawData)
{
    Message message;
    message.setRawData(RawDataPtr(new RawData(Poco::UInt64(0))));
    message.setFlags(0xFFFF);
    EXPECT_EQ(0xFFFFu, message.getFlags());
    const std::string bytes = flattened(message);
    EXPECT_EQ(fromHex("0000000000000000"), bytes.substr(55, 8));
    Message back(ubytes(bytes), bytes.size());
    EXPECT_EQ(nullptr, back.getRawData());
}

TEST(Message, FunctionMapLengthIsNotChecked)
{
    std::string bytes = flattened(sampleMessage());
    // The u64 F stands right before the raw bytes: header length - 8.
    const std::size_t fOffset = 52 + 7 + 6 + 11 + 11 + 19 + 6 - 8;
    // The 52 are the eye-catcher 4, three numbers 12, two lengths 16, and 5 bytes of length and
    // NUL for each of four strings. With their texts and the two whole peer IDs the header is 112
    // bytes, so F stands at 104. Its true value here is 60.
    putU32(bytes, fOffset, 12345);
    Message back(ubytes(bytes), bytes.size());
    EXPECT_EQ(7, back["HTTPRequest"]["n"].getInt());
}

// One damaged input and the two texts it must produce: message is the exception's, details the one
// in the error log it carries.
struct ReadFailure {
    const char* what;
    std::string input;
    const char* message;
    const char* details;
};

// Each case cuts or alters a valid message so that reading stops at the part named. In the empty
// message the string lengths stand at 4, 28, 33, 38, 44 and 50, the raw length at 55, the second
// eye-catcher at 71, the map count at 75 and the third eye-catcher at 79. A length of 0x100 is 256
// bytes, more than the whole input.
std::vector<ReadFailure> readFailures()
{
    const std::string empty = flattened(Message());
    Message longNames;
    longNames.setFromService(std::string(100, 'f'));
    const std::string named = flattened(longNames);
    std::vector<ReadFailure> cases;
    auto add = [&](const char* what, std::string input, const char* message, const char* details) {
        cases.push_back(ReadFailure{what, input, message, details});
    };
    // An empty message has 71 bytes before its second eye-catcher. One byte less is refused for
    // its size; exactly 71 passes that check and fails at the eye-catcher.
    add("70 bytes", empty.substr(0, 70), "Insufficient Buffer Size", "Insufficient Buffer Size");
    add("71 bytes", empty.substr(0, 71), "BOOTMESSAGE: EYECATCHER2", "Failed to Read Data");
    std::string bad = empty;
    bad[0] = 0;
    add("eye-catcher 1", bad, "Corrupt Message Data", "Corrupt Message Data");
    bad = empty;
    // The version text starts at offset 8, so 14 is its last digit and 15 its NUL.
    bad[14] = '2';
    add("version 0.0.0.2", bad, "Incorrect Message Version", "Incorrect Message Version");
    bad = empty;
    putU32(bad, 4, 0x7FFFFFFF);
    add("version length", bad, "BOOTMESSAGE: VERSION", "Failed to Read Data");
    // The name fills offsets 32 to 131, so a cut at 100 falls inside it while the input stays
    // above the 71-byte minimum.
    add("from service cut", named.substr(0, 100), "BOOTMESSAGE: FROMSERVICE",
        "Failed to Read Data");
    bad = empty;
    putU32(bad, 33, 0x100);
    add("to service length", bad, "BOOTMESSAGE: TOSERVICE", "Failed to Read Data");
    bad = empty;
    putU32(bad, 38, 0x100);
    add("from peer length", bad, "BOOTMESSAGE: FROMPEERID", "Failed to Read Data");
    bad = empty;
    putU32(bad, 44, 0x100);
    add("to peer length", bad, "BOOTMESSAGE: TOPEERID", "Failed to Read Data");
    bad = empty;
    putU32(bad, 50, 0x100);
    add("operation length", bad, "BOOTMESSAGE: OPERATION", "Failed to Read Data");
    bad = empty;
    putU32(bad, 55, 1000);
    add("raw length beyond the end", bad, "BOOTMESSAGE: RAWDATA", "Failed to Read Data");
    bad = empty;
    // Both halves together give 2^64 - 1. A bounds check that adds the length to the position
    // would wrap around: 71 plus that value is 70, which looks in range.
    putU32(bad, 59, 0xFFFFFFFF);
    putU32(bad, 55, 0xFFFFFFFF);
    add("raw length near 2^64", bad, "BOOTMESSAGE: RAWDATA", "Failed to Read Data");
    bad = empty;
    bad[71] = 0;
    add("eye-catcher 2", bad, "Corrupt Message Data for EYECATCHER2", "Corrupt Message Data");
    bad = empty;
    // The count announces a row, but only the four bytes of the third eye-catcher are left to
    // read.
    putU32(bad, 75, 1);
    add("function map count", bad, "BOOTMESSAGE: FUNCTIONMAP", "Failed to Read Data");
    bad = empty;
    bad[82] = 0;
    add("eye-catcher 3", bad, "Corrupt Message Data for EYECATCHER3", "Corrupt Message Data");
    add("eye-catcher 3 missing", named.substr(0, named.size() - 2), "BOOTMESSAGE: EYECATCHER3",
        "Failed to Read Data");
    add("one byte more", empty + "x", "Data Buffer Not Fully Deserialized",
        "Data Buffer Not Fully Deserialized");
    return cases;
}

// The exception carries a serialized ErrorLog, which is parsed again here. Its single record holds
// the whole rejected input, byte for byte, not just the part that failed.
TEST(Message, ReaderFailuresCarryTheirErrorLog)
{
    for (const ReadFailure& c : readFailures()) {
        SCOPED_TRACE(c.what);
        try {
            Message message(ubytes(c.input), c.input.size());
            ADD_FAILURE() << "read succeeded";
        } catch (const MessageSerializationFailed& e) {
            EXPECT_EQ(c.message, e.message());
            ASSERT_TRUE(e.rawData());
            Orvane::Util::ErrorLog log(e.rawData()->getRawData(), e.rawData()->getTotalBytes());
            EXPECT_EQ("Message Deserialization Failed", log.getReason());
            EXPECT_EQ(c.details, log.getDetails());
            ASSERT_EQ(1u, log.getErrorRecordsVector().size());
            const auto& record = *log.getErrorRecordsVector().front();
            EXPECT_EQ("Message", record.getName());
            EXPECT_EQ("Message", record.getType());
            EXPECT_EQ(0u, record.getCode());
            ASSERT_TRUE(record.getData());
            EXPECT_EQ(c.input, bytesOf(*record.getData()));
        }
    }
}

// Null counts as empty whatever length comes with it. The log still has a record, but one without
// data.
TEST(Message, NullInputIsAnEmptyBuffer)
{
    try {
        Message message(nullptr, 100);
        FAIL() << "read succeeded";
    } catch (const MessageSerializationFailed& e) {
        EXPECT_EQ("Empty Buffer", e.message());
        Orvane::Util::ErrorLog log(e.rawData()->getRawData(), e.rawData()->getTotalBytes());
        EXPECT_EQ("Empty Buffer Exception", log.getDetails());
        EXPECT_FALSE(log.getErrorRecordsVector().at(0)->getData());
    }
}

// The length is right and only the closing NUL is missing. Poco's assertion then comes out as it
// is and not as MessageSerializationFailed, so code that reads messages has to expect both types.
TEST(Message, StringWithoutItsNulPassesTheAssertionThrough)
{
    std::string bytes = flattened(Message());
    bytes[15] = 'x';  // the version's NUL
    EXPECT_THROW(Message(ubytes(bytes), bytes.size()), Poco::AssertionViolationException);
}

TEST(Message, BadFieldInsideARowDoesNotFailTheMessage)
{
    Message message;
    message["r"]["a"] = RawDataPtr(new RawData(1));
    std::string bytes = flattened(message);
    // Raw-data field of length 1 → rewrite its u64 length to 0 and drop its byte; fix up
    // the lengths so the message still reads in step.
    const std::size_t lengthAt = bytes.size() - 4 - 1 - 8;
    // From the end stand the eye-catcher 4, the data byte 1 and the length 8. lengthAt stays right
    // after the erase because the removed byte lies behind it. F still counts that byte, which the
    // reader does not check.
    bytes.erase(bytes.size() - 5, 1);
    putU32(bytes, lengthAt, 0);
    Message back(ubytes(bytes), bytes.size());
    EXPECT_TRUE(back.getVariantTable().hasRow("r"));
    EXPECT_FALSE(back["r"].hasField("a"));
}

}  // namespace
