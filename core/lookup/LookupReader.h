#pragma once
// LookupReader: takes one received lookup datagram apart field by field.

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

/// Reads the fields of a datagram from its first byte on: the eye catcher and the opcode
/// first (their values are not checked), then what the caller asks for. The first read that
/// runs past the received bytes, or a socket address of a family other than 0 or 1, logs
/// "Bad Read from Data" (error, logger "Network") and fails; every later read fails without a
/// line. Out-values are written only by reads that succeed. A text whose counted bytes do not
/// end in NUL raises Poco::AssertionViolationException out of the read. Bytes after the last
/// field read are never looked at.
class LookupReader {
public:
    /// Rewinds `datagram` (an empty pointer reads as no bytes) and reads the eye catcher and
    /// the opcode.
    explicit LookupReader(const Data::RawDataPtr& datagram);
    LookupReader(const LookupReader&) = delete;
    LookupReader& operator=(const LookupReader&) = delete;

    /// The opcode byte; 0 when the datagram is too short to hold one.
    Poco::UInt8 opcode() const { return _opcode; }
    /// True while every read succeeded.
    bool ok() const { return _ok; }

    bool getByte(Poco::UInt8& value);
    bool getNumber(Poco::UInt32& value);
    bool getTime(Poco::Int64& value);
    /// A text; a count of 0 reads as the empty text.
    bool getText(std::string& value);
    /// A text parsed as a PeerID; a text that does not parse gives the invalid, empty one.
    bool getPeer(Data::PeerID& value);
    bool getAddress(Poco::Net::SocketAddress& value);

    /// The inner digest (LookupSignature::inner) of every byte before the next field.
    std::string innerDigest() const;

private:
    /// `read`, logging the first failure.
    bool check(bool read);

    Data::RawDataPtr _datagram;
    Poco::UInt8 _opcode;
    bool _ok;
};

}  // namespace Core
}  // namespace Orvane
