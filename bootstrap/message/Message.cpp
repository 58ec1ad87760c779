/*
 * Holds a message's header fields, raw data and function map, and converts them to and from one
 * flat buffer. flatten sizes the buffer with messageLength and writes the fields in a fixed order;
 * readFrom takes them back in the same order, checking three marker values along the way. A failed
 * read wraps the input in an ErrorLog and attaches its flat form to the exception. Changing a
 * header field means changing headerLength, flatten and readFrom together.
 */
#include "orvane/message/Message.h"

#include "orvane/message/ErrorLog.h"
#include "orvane/message/Exceptions.h"

#include <atomic>
#include <cstring>

namespace Orvane {
namespace Data {

namespace {

const Poco::UInt32 eyeCatcher1 = 0xBEEFC0DE;
const Poco::UInt32 eyeCatcher2 = 0xDEADC0DE;
const Poco::UInt32 eyeCatcher3 = 0xC0DEDEAD;
const char* const messageVersion = "0.0.0.1";

std::atomic<Poco::Int32> messageCounter(0);

// The atomic increment gives concurrent callers different numbers, starting at 1. Past 2147483647
// the signed counter wraps to negative, which the cast turns into 2147483648, so the numbers go on
// rising.
Poco::UInt32 nextSeqNumber() { return static_cast<Poco::UInt32>(++messageCounter); }

void check(bool written, const char* item)
{
    if (!written) throw MessageSerializationFailed(std::string("BOOTMESSAGE SERIALIZE: ") + item);
}

// The reader's failure: an error log holding the whole input, attached to the exception.
[[noreturn]] void readFailed(const unsigned char* bytes, Poco::UInt64 length,
                             const std::string& details, const std::string& message)
{
    // The log is flattened in memory and not committed, so no file is written. The details go into
    // the log and the message into the exception; null bytes give a record without data.
    Util::ErrorLog log("Message Deserialization Failed", details);
    log.addErrorRecord("Message", "Message", bytes, static_cast<Poco::UInt32>(length), 0);
    RawDataPtr serialized;
    log.flatten(serialized);
    throw MessageSerializationFailed(message, serialized);
}

}  // namespace

Message::Message()
    : _version(messageVersion), _flags(0), _seqNumber(nextSeqNumber()), _reserved(0), _count(0)
{
}

Message::Message(const std::string& fromService, const std::string& toService,
                 const std::string& operation)
    : Message()
{
    _fromService = fromService;
    _toService = toService;
    _operation = operation;
}

// The new message takes a number from the counter, which copyFrom then replaces with the number of
// other; _count stays 0.
Message::Message(const Message& other) : Message() { copyFrom(other); }

Message::Message(const unsigned char* bytes, Poco::UInt64 length) : Message()
{
    readFrom(bytes, length);
}

Message::~Message() {}

Message& Message::operator=(const Message& other)
{
    if (&other == this) return *this;
    nextSeqNumber();  // the reset that precedes the copy takes a counter value too
    copyFrom(other);
    _count = other._count;
    return *this;
}

void Message::copyFrom(const Message& other)
{
    _version = other._version;
    _flags = other._flags;
    _seqNumber = other._seqNumber;
    _reserved = other._reserved;
    _fromService = other._fromService;
    _toService = other._toService;
    _fromPeerID = other._fromPeerID;
    _toPeerID = other._toPeerID;
    _operation = other._operation;
    // A new RawData is made even when other has none, so _rawData is not null after a copy.
    _rawData.reset(new RawData(other.getRawData(), other.getRawDataLen(), true));
    _functionMap = other._functionMap;
}

unsigned char* Message::getRawData() const { return _rawData ? _rawData->getRawData() : nullptr; }

Poco::UInt64 Message::getRawDataLen() const { return _rawData ? _rawData->getTotalBytes() : 0; }

void Message::setRawData(const unsigned char* data, Poco::UInt64 length)
{
    _rawData.reset(new RawData(data, length, true));
}

// Keeps the caller's object, so later changes to its bytes show in this message. A null pointer
// counts as length 0.
void Message::setRawData(const RawDataPtr& raw) { _rawData = raw; }

Poco::UInt64 Message::headerLength() const
{
    return 52 + _version.size() + _fromService.size() + _toService.size() + _operation.size() +
           _fromPeerID.getSize() + _toPeerID.getSize();
}

Poco::UInt64 Message::messageLength() const
{
    // The first marker is part of the header; the 8 stands for the other two.
    return headerLength() + getRawDataLen() + _functionMap.getSize() + 8;
}

void Message::flatten(RawDataPtr& raw) const
{
    const Poco::UInt64 length = messageLength();
    // A buffer made here is written whole below; only a failed write leaves bytes unwritten.
    const bool made = !raw;
    if (made) raw = RawData::makeUnfilled(length);
    // A caller's buffer must fit exactly; this throw comes before anything is written.
    if (raw->getTotalBytes() != length) throw MessageSerializationFailed("Invalid Buffer");
    RawData& out = *raw;
    try {
        const Poco::UInt64 rawLength = getRawDataLen();
        check(out.writeData(eyeCatcher1), "EYECATCHER1");
        check(out.writeData(_version), "VERSION");
        check(out.writeData(_flags), "FLAGS");
        check(out.writeData(_seqNumber), "SEQNUM");
        check(out.writeData(_reserved), "RESERVED");
        check(out.writeData(_fromService), "FROMSERVICE");
        check(out.writeData(_toService), "TOSERVICE");
        check(out.writeData(_fromPeerID), "FROMPEERID");
        check(out.writeData(_toPeerID), "TOPEERID");
        check(out.writeData(_operation), "OPERATION");
        check(out.writeData(static_cast<unsigned long long>(rawLength)), "RAWDATALEN");
        check(out.writeData(static_cast<unsigned long long>(_functionMap.getSize())), "FNMAPLEN");
        if (_rawData) check(out.writeData(getRawData(), rawLength), "RAWDATA");
        check(out.writeData(eyeCatcher2), "EYECATCHER2");
        check(_functionMap.writeTo(out), "FUNCTIONMAP");
        check(out.writeData(eyeCatcher3), "EYECATCHER3");
        if (out.getRemainingBytes() != 0)
            throw MessageSerializationFailed("BOOTMESSAGE: Data Buffer Not Fully Serialized");
        out.reset();
    } catch (...) {
        if (made) {
            // Never hand back what the heap held before in the bytes left unwritten.
            const Poco::UInt64 left = out.getRemainingBytes();
            // With a length of 100 and 70 bytes left, bytes 30 to 99 are cleared. A buffer
            // supplied by the caller is not cleared.
            std::memset(out.getRawData() + (length - left), 0, static_cast<std::size_t>(left));
        }
        throw;
    }
}

void Message::readFrom(const unsigned char* bytes, Poco::UInt64 length)
{
    const std::string readFailure = "Failed to Read Data";
    if (!bytes) readFailed(bytes, length, "Empty Buffer Exception", "Empty Buffer");
    // On a newly built message the strings other than the version are empty, so this is a minimum;
    // the reads below still check each field.
    if (length < headerLength())
        readFailed(bytes, length, "Insufficient Buffer Size", "Insufficient Buffer Size");

    RawData in(bytes, length, false);
    // A read that fails names its item in the exception; the details say what went wrong.
    auto need = [&](bool read, const char* item) {
        if (!read) readFailed(bytes, length, readFailure, std::string("BOOTMESSAGE: ") + item);
    };
    auto expect = [&](bool ok, const std::string& details, const std::string& message) {
        if (!ok) readFailed(bytes, length, details, message);
    };

    Poco::UInt32 eyeCatcher = 0;
    need(in.readData(eyeCatcher), "EYECATCHER");
    expect(eyeCatcher == eyeCatcher1, "Corrupt Message Data", "Corrupt Message Data");
    std::string version;
    need(in.readData(version), "VERSION");
    // Only an exactly equal version is accepted, so a new messageVersion makes older messages
    // unreadable.
    expect(version == messageVersion, "Incorrect Message Version", "Incorrect Message Version");
    _version = version;
    need(in.readData(_flags), "FLAGS");
    need(in.readData(_seqNumber), "SEQNUM");
    need(in.readData(_reserved), "RESERVED");
    need(in.readData(_fromService), "FROMSERVICE");
    need(in.readData(_toService), "TOSERVICE");
    need(in.readData(_fromPeerID), "FROMPEERID");
    need(in.readData(_toPeerID), "TOPEERID");
    need(in.readData(_operation), "OPERATION");
    unsigned long long rawLength = 0, mapLength = 0;
    need(in.readData(rawLength), "RAWDATALENGTH");
    need(in.readData(mapLength), "FNMAPDATALENGTH");  // not compared with the map read below
    // A length beyond the input is refused before memory is allocated for it. With length 0 the
    // block is skipped and _rawData stays null.
    if (rawLength > 0) {
        need(rawLength <= in.getRemainingBytes(), "RAWDATA");
        RawDataPtr data = RawData::makeUnfilled(rawLength);
        need(in.readData(data->getRawData(), rawLength), "RAWDATA");
        _rawData = data;
    }
    need(in.readData(eyeCatcher), "EYECATCHER2");
    expect(eyeCatcher == eyeCatcher2, "Corrupt Message Data",
           "Corrupt Message Data for EYECATCHER2");
    need(_functionMap.readFrom(in), "FUNCTIONMAP");
    need(in.readData(eyeCatcher), "EYECATCHER3");
    expect(eyeCatcher == eyeCatcher3, "Corrupt Message Data",
           "Corrupt Message Data for EYECATCHER3");
    // Trailing bytes are an error, so the length passed in must be the message's exact size.
    expect(in.getRemainingBytes() == 0, "Data Buffer Not Fully Deserialized",
           "Data Buffer Not Fully Deserialized");
}

}  // namespace Data
}  // namespace Orvane
