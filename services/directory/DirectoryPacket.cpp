/*
 * Writes and reads the fields of directory datagrams byte by byte, independent of the machine's
 * byte order. Writer and reader each keep a position and a failure flag that stays set, so callers
 * can chain fields and check once at the end. Integers go low byte first, while the port in an
 * address goes high byte first. The signature covers the bytes before it, so it has to be written
 * after the fields it protects.
 */
#include "directory/DirectoryPacket.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Timestamp.h>

#include <cstring>

namespace Orvane {
namespace Services {

namespace {

std::string directoryMd5Hex(const void* data, std::size_t size)
{
    Poco::MD5Engine engine;
    engine.update(data, static_cast<unsigned>(size));
    return Poco::DigestEngine::digestToHex(engine.digest());
}

}  // namespace

// The eye catcher and opcode take the first five bytes, leaving 251 for fields.
PacketWriter::PacketWriter(std::uint8_t opcode) : _buffer(kDirDatagramSize, 0)
{
    u32(kDirEyeCatcher);
    u8(opcode);
}

bool PacketWriter::room(std::size_t size)
{
    // The position never passes the buffer's end, so the subtraction cannot wrap. Once failed,
    // even a smaller field that would fit is refused, so no field can follow a gap.
    if (!_ok || size > _buffer.size() - _position) _ok = false;
    return _ok;
}

PacketWriter& PacketWriter::u8(std::uint8_t value)
{
    if (room(1)) _buffer[_position++] = value;
    return *this;
}

PacketWriter& PacketWriter::u32(std::uint32_t value)
{
    if (room(4))
        for (int shift = 0; shift < 32; shift += 8)
            _buffer[_position++] = static_cast<unsigned char>(value >> shift);
    return *this;
}

PacketWriter& PacketWriter::i64(std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    if (room(8))
        for (int shift = 0; shift < 64; shift += 8)
            _buffer[_position++] = static_cast<unsigned char>(bits >> shift);
    return *this;
}

PacketWriter& PacketWriter::text(const std::string& value)
{
    // The five extra bytes are the length and the NUL: "ab" takes seven, 03 00 00 00, the two
    // letters and 00. The first test keeps the sum from wrapping where size_t has 32 bits.
    if (value.size() > 0xFFFFFFF0u || !room(value.size() + 5)) {
        _ok = false;
        return *this;
    }
    u32(static_cast<std::uint32_t>(value.size() + 1));
    std::memcpy(&_buffer[_position], value.data(), value.size());
    _position += value.size() + 1;  // the NUL is already there
    return *this;
}

PacketWriter& PacketWriter::address(const Poco::Net::SocketAddress& value)
{
    const bool v6 = value.family() == Poco::Net::SocketAddress::IPv6;
    const std::size_t length = v6 ? 16 : 4;
    // Room for the whole address is checked at once, so it is written completely or not at all: 7
    // bytes for IPv4, 19 for IPv6.
    if (!room(1 + length + 2)) return *this;
    _buffer[_position++] = v6 ? 1 : 0;
    std::memcpy(&_buffer[_position], value.host().addr(), length);
    _position += length;
    _buffer[_position++] = static_cast<unsigned char>(value.port() >> 8);
    _buffer[_position++] = static_cast<unsigned char>(value.port() & 0xFF);
    return *this;
}

PacketWriter& PacketWriter::signature(const std::string& token)
{
    // The digest is worked out before text() moves the position, so it covers neither its own
    // length nor its own digits.
    if (_ok) text(updateSignature(_buffer.data(), _position, token));
    return *this;
}

bool PacketReader::take(std::size_t size, const unsigned char*& at)
{
    // Compares with the bytes left instead of adding to the position, so a huge length from the
    // datagram cannot wrap. The result points into the caller's buffer, which must outlive the
    // reader.
    if (!_ok || size > _size - _position) {
        _ok = false;
        return false;
    }
    at = _data + _position;
    _position += size;
    return true;
}

bool PacketReader::header(std::uint8_t& opcode)
{
    std::uint32_t eye = 0;
    if (!u32(eye) || !u8(opcode)) return false;
    // A wrong eye catcher fails the reader for good, so later reads fail as well.
    if (eye != kDirEyeCatcher) _ok = false;
    return _ok;
}

bool PacketReader::u8(std::uint8_t& value)
{
    const unsigned char* at = nullptr;
    if (!take(1, at)) return false;
    value = at[0];
    return true;
}

bool PacketReader::u32(std::uint32_t& value)
{
    const unsigned char* at = nullptr;
    if (!take(4, at)) return false;
    value = 0;
    // Starts at the highest byte, which comes last: 01 02 00 00 gives 0x0201 = 513.
    for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
    return true;
}

bool PacketReader::i64(std::int64_t& value)
{
    const unsigned char* at = nullptr;
    if (!take(8, at)) return false;
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | at[i];
    value = static_cast<std::int64_t>(bits);
    return true;
}

bool PacketReader::text(std::string& value)
{
    std::uint32_t length = 0;
    const unsigned char* at = nullptr;
    if (!u32(length) || !take(length, at)) return false;
    // Length 0, without even a NUL, is accepted as empty text; the writer itself sends length 1
    // and a NUL for it.
    if (length == 0) {
        value.clear();
        return true;
    }
    if (at[length - 1] != 0) {
        _ok = false;
        return false;
    }
    value.assign(reinterpret_cast<const char*>(at), length - 1);
    return true;
}

bool PacketReader::address(Poco::Net::SocketAddress& value)
{
    std::uint8_t family = 0;
    if (!u8(family)) return false;
    if (family > 1) {
        _ok = false;
        return false;
    }
    const std::size_t length = family == 1 ? 16 : 4;
    const unsigned char* at = nullptr;
    if (!take(length + 2, at)) return false;
    const Poco::Net::IPAddress host(at, static_cast<poco_socklen_t>(length));
    // The two bytes after the address are the port: 1F 90 gives 8080.
    const auto port = static_cast<Poco::UInt16>((at[length] << 8) | at[length + 1]);
    value = Poco::Net::SocketAddress(host, port);
    return true;
}

std::string updateSignature(const unsigned char* data, std::size_t length, const std::string& token)
{
    // The inner digest enters the outer one as its 32 hexadecimal digits, not as 16 raw bytes;
    // both sides must do the same for signatures to match.
    const std::string inner = directoryMd5Hex(data, length);
    return directoryMd5Hex((inner + token).data(), inner.size() + token.size());
}

std::int64_t packetTimeNow()
{
    // Poco::Timestamp's UTC time counts 100-ns intervals from the same day.
    return static_cast<std::int64_t>(Poco::Timestamp().utcTime());
}

}  // namespace Services
}  // namespace Orvane
