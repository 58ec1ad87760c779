#pragma once
// LookupWriter: builds one lookup datagram field by field.

#include "LookupOpcode.h"

#include "orvane/message/RawData.h"

#include <Poco/Types.h>

#include <string>

namespace Poco {
namespace Net {
class SocketAddress;
}
}  // namespace Poco

namespace Orvane {
namespace Data {
class PeerID;
}

namespace Core {

/// A zero-filled datagram of kLookupDatagramSize bytes that starts with the eye catcher and
/// an opcode, and the fields appended after them. A field is written only when the datagram
/// has room for all of it; the first one that does not fit logs "Bad Write into Data" (error,
/// logger "Network"), and every later field is skipped. One thread at a time.
class LookupWriter {
public:
    explicit LookupWriter(LookupOpcode opcode);
    LookupWriter(const LookupWriter&) = delete;
    LookupWriter& operator=(const LookupWriter&) = delete;

    /// u8.
    void putByte(Poco::UInt8 value);
    /// u32, little-endian.
    void putNumber(Poco::UInt32 value);
    /// i64, little-endian: the time of Util::Clock as 100-nanosecond intervals since
    /// 15 October 1582 00:00 UTC.
    void putTime();
    /// u32 length + 1, the text, a NUL.
    void putText(const std::string& value);
    /// The identity's text form, as a text.
    void putPeer(const Data::PeerID& peer);
    /// Family byte (0 IPv4, 1 IPv6), the address bytes, the port big-endian. Another
    /// family does not fit anywhere.
    void putAddress(const Poco::Net::SocketAddress& address);
    /// The signature (LookupSignature) of every byte written so far under `authToken`, as
    /// a text.
    void putSignature(const std::string& authToken);

    /// Fails the datagram as a field without room does, for content the packet cannot carry.
    void refuse();

    /// The finished datagram, or an empty pointer when a field did not fit.
    Data::RawDataPtr finish();

private:
    /// False, with the failure logged, when `size` bytes do not fit; true when they do.
    bool room(Poco::UInt64 size);

    Data::RawDataPtr _datagram;
    bool _failed;
};

}  // namespace Core
}  // namespace Orvane
