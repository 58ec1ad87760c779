/*
 * Holds a block of bytes with one cursor that reads and writes share, and packs numbers, strings,
 * UUIDs, socket addresses and peer identities into it. Values carry no type mark of their own, so
 * they must be read in the order they were written. A block that was just written has to be
 * rewound with reset() before it is read. The memory is either owned and freed here, or borrowed
 * from the caller. The Base64 helpers work on strings and leave the cursor alone.
 */
#include "orvane/message/RawData.h"

#include "orvane/message/PeerID.h"
#include "orvane/message/Exceptions.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Bugcheck.h>
#include <Poco/ByteOrder.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/UUID.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <sstream>
#include <type_traits>

#include <netinet/in.h>

namespace Orvane {
namespace Data {

namespace {

const char* const loadFailed = "Cannot load RawData from file";

// Numbers travel little-endian; they are converted through an unsigned integer of their width.
template <typename T>
struct Bits;
template <>
struct Bits<Poco::UInt32> {
    static Poco::UInt32 toLE(Poco::UInt32 v) { return Poco::ByteOrder::toLittleEndian(v); }
    static Poco::UInt32 fromLE(Poco::UInt32 v) { return Poco::ByteOrder::fromLittleEndian(v); }
};
template <>
struct Bits<Poco::UInt64> {
    static Poco::UInt64 toLE(Poco::UInt64 v) { return Poco::ByteOrder::toLittleEndian(v); }
    static Poco::UInt64 fromLE(Poco::UInt64 v) { return Poco::ByteOrder::fromLittleEndian(v); }
};

template <typename T>
using UnsignedOfSize = typename std::conditional<sizeof(T) == 4, Poco::UInt32, Poco::UInt64>::type;

// A buffer of `size` bytes, zero-filled only when asked: most are overwritten whole at once.
unsigned char* allocate(Poco::UInt64 size, bool zeroFill)
{
    // Size 0 gives a null buffer, which delete[] accepts without effect. The limit check matters
    // where size_t has 32 bits: there the cast would cut 4294967297 down to 1, and later writes
    // would run past the buffer.
    if (size == 0) return nullptr;
    if (size > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
    const std::size_t bytes = static_cast<std::size_t>(size);
    return zeroFill ? new unsigned char[bytes]() : new unsigned char[bytes];
}

}  // namespace

// With copy the block gets its own bytes and frees them in the destructor. Without it the caller's
// memory is used directly, so it has to outlive this object, and writes land in it.
RawData::RawData(const unsigned char* data, Poco::UInt64 length, bool copy)
    : _owned(copy), _total(length), _remaining(length), _cursor(nullptr), _buffer(nullptr)
{
    if (copy) {
        _buffer = allocate(length, false);
        if (length) std::memcpy(_buffer, data, static_cast<std::size_t>(length));
    } else {
        _buffer = const_cast<unsigned char*>(data);
    }
    _cursor = _buffer;
}

RawData::RawData(Poco::UInt64 size)
    : _owned(true), _total(size), _remaining(size), _cursor(nullptr), _buffer(allocate(size, true))
{
    _cursor = _buffer;
}

// Leaves the bytes indeterminate, so they must be written before they are read.
RawData::RawData(Poco::UInt64 size, Unfilled)
    : _owned(true), _total(size), _remaining(size), _cursor(nullptr), _buffer(allocate(size, false))
{
    _cursor = _buffer;
}

RawDataPtr RawData::makeUnfilled(Poco::UInt64 size)
{
    return RawDataPtr(new RawData(size, Unfilled()));
}

// Loads the whole file as an owned block with the cursor at its start. An empty file gives a block
// of 0 bytes and a null buffer.
RawData::RawData(const std::string& path)
    : _owned(true), _total(0), _remaining(0), _cursor(nullptr), _buffer(nullptr)
{
    Poco::File file(path);
    if (!file.exists()) throw StdBootException(loadFailed);
    Poco::UInt64 size = file.getSize();
    Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
    _buffer = allocate(size, false);  // read whole below, or dropped
    _total = _remaining = size;
    _cursor = _buffer;
    if (size) in.read(reinterpret_cast<char*>(_buffer), static_cast<std::streamsize>(size));
    // A short read sets eofbit and failbit, while reading exactly size bytes leaves the stream
    // good. The destructor does not run for a constructor that throws, so the buffer is released
    // here.
    if (!in.good()) {
        delete[] _buffer;
        throw StdBootException(loadFailed);
    }
}

RawData::~RawData()
{
    if (_owned) delete[] _buffer;
}

bool RawData::writeData(unsigned char* data, Poco::UInt64 length)
{
    return writeData(static_cast<const unsigned char*>(data), length);
}

bool RawData::writeData(const unsigned char* data, Poco::UInt64 length)
{
    // Comparing with the bytes left, instead of adding to a position, keeps a huge length from
    // wrapping around. A refused write changes neither buffer nor cursor.
    if (length > _remaining) return false;
    if (length == 0) return true;
    std::memcpy(_cursor, data, static_cast<std::size_t>(length));
    _cursor += length;
    _remaining -= length;
    return true;
}

bool RawData::readData(unsigned char* dest, Poco::UInt64 length)
{
    // A length of 0 is refused here although writeData accepts it, so callers with possibly empty
    // payloads must test for that first.
    if (!dest || length == 0 || length > _remaining) return false;
    std::memcpy(dest, _cursor, static_cast<std::size_t>(length));
    _cursor += length;
    _remaining -= length;
    return true;
}

// Copies the bit pattern into an unsigned integer, so that a double can be byte-swapped without
// breaking the aliasing rules. The int 258 is stored as 02 01 00 00 on either kind of host.
template <typename T>
bool RawData::writeNumber(T value)
{
    typedef UnsignedOfSize<T> U;
    static_assert(sizeof(T) == sizeof(U), "4- and 8-byte numbers only");
    U bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits = Bits<U>::toLE(bits);
    return writeData(reinterpret_cast<const unsigned char*>(&bits), sizeof bits);
}

template <typename T>
bool RawData::readNumber(T& value)
{
    typedef UnsignedOfSize<T> U;
    static_assert(sizeof(T) == sizeof(U), "4- and 8-byte numbers only");
    U bits;
    if (!readData(reinterpret_cast<unsigned char*>(&bits), sizeof bits)) return false;
    bits = Bits<U>::fromLE(bits);
    std::memcpy(&value, &bits, sizeof bits);
    return true;
}

bool RawData::writeData(int value) { return writeNumber(value); }
bool RawData::writeData(unsigned int value) { return writeNumber(value); }
// long takes 4 or 8 bytes depending on the platform, so writer and reader must agree on its width.
bool RawData::writeData(long value) { return writeNumber(value); }
bool RawData::writeData(unsigned long value) { return writeNumber(value); }
bool RawData::writeData(long long value) { return writeNumber(value); }
bool RawData::writeData(unsigned long long value) { return writeNumber(value); }
bool RawData::writeData(double value) { return writeNumber(value); }
bool RawData::readData(int& value) { return readNumber(value); }
bool RawData::readData(unsigned int& value) { return readNumber(value); }
bool RawData::readData(long& value) { return readNumber(value); }
bool RawData::readData(unsigned long& value) { return readNumber(value); }
bool RawData::readData(long long& value) { return readNumber(value); }
bool RawData::readData(unsigned long long& value) { return readNumber(value); }
bool RawData::readData(double& value) { return readNumber(value); }

bool RawData::writeData(const std::string& value)
{
    Poco::UInt64 length = value.size();
    // The stored count includes the terminator, so length + 1 must fit in 32 bits; testing that
    // first also keeps length + 5 from overflowing. The 5 is the 4-byte count plus the terminator:
    // "abc" stores 4, then a, b, c and 0, 8 bytes together. Checking the full size up front avoids
    // leaving a count without its text.
    if (length >= std::numeric_limits<Poco::UInt32>::max() || _remaining < length + 5) return false;
    writeNumber(static_cast<Poco::UInt32>(length + 1));
    return writeData(reinterpret_cast<const unsigned char*>(value.c_str()), length + 1);
}

bool RawData::readData(std::string& value)
{
    Poco::UInt32 counted;
    if (!readNumber(counted)) return false;
    // The count is already consumed at this point, so after a failure the cursor stands 4 bytes
    // further on.
    if (counted > _remaining) return false;
    // A count of 0 has no terminator to check, and counted - 1 would wrap. writeData does not
    // produce it, as an empty string stores 1. value keeps its former text.
    if (counted == 0) return true;
    const unsigned char* pTermination = _cursor + counted - 1;
    if (*pTermination != 0) Poco::Bugcheck::assertion("*pTermination == 0", "RawData", __LINE__);
    value.assign(reinterpret_cast<const char*>(_cursor), counted - 1);
    _cursor += counted;
    _remaining -= counted;
    return true;
}

bool RawData::writeData(const Poco::UUID& value)
{
    char bytes[16];
    value.copyTo(bytes);
    return writeData(reinterpret_cast<const unsigned char*>(bytes), sizeof bytes);
}

bool RawData::readData(Poco::UUID& value)
{
    unsigned char bytes[16];
    if (!readData(bytes, sizeof bytes)) return false;
    value.copyFrom(reinterpret_cast<const char*>(bytes));
    return true;
}

// Stores a family byte (0 for IPv4, 1 for IPv6), the address and the port, 7 or 19 bytes in total.
// The port is in network order, unlike the little-endian numbers: 8080 goes out as 1F 90. A buffer
// that fills up midway keeps the parts already written.
bool RawData::writeData(const Poco::Net::SocketAddress& value)
{
    unsigned char family;
    if (value.family() == Poco::Net::SocketAddress::IPv4)
        family = 0;
    else if (value.family() == Poco::Net::SocketAddress::IPv6)
        family = 1;
    else
        return false;
    // The local keeps the address alive while addr() points into it.
    Poco::Net::IPAddress host = value.host();
    Poco::UInt16 port = htons(value.port());
    return writeData(&family, 1) &&
           writeData(static_cast<const unsigned char*>(host.addr()), host.length()) &&
           writeData(reinterpret_cast<const unsigned char*>(&port), sizeof port);
}

bool RawData::readData(Poco::Net::SocketAddress& value)
{
    unsigned char family;
    if (!readData(&family, 1)) return false;
    unsigned char address[16];
    Poco::UInt64 length;
    if (family == 0)
        length = 4;
    else if (family == 1)
        length = 16;
    else
        return false;
    Poco::UInt16 port;
    if (!readData(address, length) ||
        !readData(reinterpret_cast<unsigned char*>(&port), sizeof port))
        return false;
    // The address length, 4 or 16, tells the IPAddress constructor which family to build.
    value = Poco::Net::SocketAddress(
        Poco::Net::IPAddress(address, static_cast<poco_socklen_t>(length)), ntohs(port));
    return true;
}

bool RawData::writeData(const PeerID& value) { return writeData(value.toString()); }

bool RawData::readData(PeerID& value)
{
    std::string text;
    if (!readData(text)) return false;
    PeerID read(text);
    // An identity whose user parsed but whose domain did not keeps its user texts, and its
    // text form ("user@") reads back as the empty identity. Such a text is read as the empty
    // identity at once, so that what was read writes back to bytes that read the same.
    if (PeerID(read.toString()) != read) read = PeerID();
    value = read;
    return true;
}

// Moves the cursor back to the start and keeps the bytes, so a block can be read after writing or
// read again.
bool RawData::reset()
{
    _cursor = _buffer;
    _remaining = _total;
    return true;
}

// Writes the block from its start to its full size, wherever the cursor stands.
bool RawData::writeFile(const std::string& path) const
{
    Poco::FileOutputStream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (_total)
        out.write(reinterpret_cast<const char*>(_buffer), static_cast<std::streamsize>(_total));
    // Closing flushes what is still buffered, so a late write error shows in good().
    out.close();
    return out.good();
}

void RawData::encode64(std::string& out, const unsigned char* data, Poco::UInt32 length)
{
    std::ostringstream text;
    Poco::Base64Encoder encoder(text);
    encoder.write(reinterpret_cast<const char*>(data), length);
    // Writes out the last incomplete group with its padding; without it the end of the text would
    // be missing.
    encoder.close();
    out = text.str();
}

void RawData::decode64(const std::string& text, std::string& out)
{
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    // Appends to out, whereas encode64 replaces it. Stream-buffer iterators are used because
    // formatted reads would drop decoded bytes that look like white space.
    out.append(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
}

}  // namespace Data
}  // namespace Orvane
