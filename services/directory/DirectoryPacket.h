#pragma once
// DirectoryPacket: the directory's own reading and writing of lookup datagrams.

#include <Poco/Net/SocketAddress.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvane {
namespace Services {

/// The datagram kinds by opcode.
enum DirectoryOpcode : std::uint8_t {
    kDirUpdateBasic = 1,
    kDirUpdateResp = 2,
    kDirLookup = 3,
    kDirLookupResp = 4,
    kDirFwdPing = 5,
    kDirFwdPingResp = 6,
    kDirDoPing = 7,
    kDirPing = 8,
    kDirSetAuthToken = 9,
    kDirEndUpdate = 11,
    kDirLookupMany = 12,
    kDirLookupManyResp = 13,
    kDirPeerVerify = 14,
    kDirPeerVerifyResp = 15,
    kDirUpdate = 16,
};

/// The 32-bit value every datagram starts with (little-endian on the wire).
constexpr std::uint32_t kDirEyeCatcher = 0xFEEDFEED;
/// The size of every datagram the directory writes.
constexpr std::size_t kDirDatagramSize = 256;

/// Builds one datagram: the eye catcher and the opcode, then the fields appended in order,
/// in a zero-filled buffer of 256 bytes. A field that does not fit is not written and
/// leaves the writer failed.
class PacketWriter {
public:
    explicit PacketWriter(std::uint8_t opcode);

    PacketWriter& u8(std::uint8_t value);
    PacketWriter& u32(std::uint32_t value);
    PacketWriter& i64(std::int64_t value);
    /// u32 length + 1, the bytes, a NUL.
    PacketWriter& text(const std::string& value);
    /// Family byte (0 IPv4, 1 IPv6), the address bytes, the port big-endian.
    PacketWriter& address(const Poco::Net::SocketAddress& value);
    /// The signature of an update packet over everything written so far.
    PacketWriter& signature(const std::string& token);

    /// False once a field did not fit.
    bool ok() const { return _ok; }
    /// The whole 256-byte buffer.
    const std::vector<unsigned char>& bytes() const { return _buffer; }

private:
    bool room(std::size_t size);

    std::vector<unsigned char> _buffer;
    std::size_t _position = 0;
    bool _ok = true;
};

/// Reads the fields of a received datagram in order; each read fails (and every later one)
/// when the field runs past the received bytes, a string does not end in NUL or an
/// address has an unknown family.
class PacketReader {
public:
    PacketReader(const unsigned char* data, std::size_t size) : _data(data), _size(size) {}

    /// The eye catcher (checked) and the opcode.
    bool header(std::uint8_t& opcode);
    bool u8(std::uint8_t& value);
    bool u32(std::uint32_t& value);
    bool i64(std::int64_t& value);
    bool text(std::string& value);
    bool address(Poco::Net::SocketAddress& value);

    /// The bytes read so far.
    std::size_t position() const { return _position; }

private:
    bool take(std::size_t size, const unsigned char*& at);

    const unsigned char* _data;
    std::size_t _size;
    std::size_t _position = 0;
    bool _ok = true;
};

/// The signature of an update packet: MD5 hex of (MD5 hex of the first `length` bytes,
/// followed by the token).
std::string updateSignature(const unsigned char* data, std::size_t length,
                            const std::string& token);

/// The current time as the packets carry it: 100-ns intervals since 15 October 1582 UTC.
std::int64_t packetTimeNow();

}  // namespace Services
}  // namespace Orvane
