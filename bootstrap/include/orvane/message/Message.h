#pragma once
// Message: the unit that services exchange, inside the process and, as bytes, between peers.

#include "orvane/message/AuthKey.h"
#include "orvane/message/PeerID.h"
#include "orvane/message/RawData.h"
#include "orvane/message/VariantTable.h"

#include <Poco/Types.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// A message: version, flags, sequence number, sending and receiving service and peer, an
/// operation, a function map of named rows, optional raw bytes and an AuthKey (not on the
/// wire). flatten() and the constructor from bytes are exact inverses. Every construction
/// and assignment takes the next value of one process-wide counter as sequence number. No
/// lock: one service changes a message at a time. A sender may post the same peer message
/// again while an earlier posting is still on its way; the send path (dispatcher, network and
/// lookup services, encryption) only reads a posted message, never its count or cursors.
class Message {
public:
    /// Version "0.0.0.1", everything else empty or 0, a default AuthKey.
    Message();
    /// Default, then the two service names and the operation.
    Message(const std::string& fromService, const std::string& toService,
            const std::string& operation);
    /// Copies the header fields and the sequence number, the raw bytes (into a buffer of
    /// its own, 0 bytes when the source has none) and the function map. The AuthKey stays
    /// default and the count 0. Still advances the counter.
    Message(const Message& other);
    /// Reads the binary form. Every failure throws MessageSerializationFailed with the
    /// failing item's text and a serialised error log (reason "Message Deserialization
    /// Failed", one record "Message" holding the input) attached as raw data. A string
    /// without its NUL raises Poco::AssertionViolationException instead.
    Message(const unsigned char* bytes, Poco::UInt64 length);
    virtual ~Message();
    /// Takes a new sequence number, then the copied fields as the copy constructor does plus
    /// the count; keeps its own AuthKey.
    Message& operator=(const Message& other);

    const std::string& getVersion() const { return _version; }
    Poco::UInt32 getFlags() const { return _flags; }
    /// Stores the 16-bit value zero-extended.
    void setFlags(Poco::UInt16 flags) { _flags = flags; }
    Poco::UInt32 getSeqNumber() const { return _seqNumber; }
    const std::string& getFromService() const { return _fromService; }
    void setFromService(const std::string& service) { _fromService = service; }
    const std::string& getToService() const { return _toService; }
    void setToService(const std::string& service) { _toService = service; }
    const PeerID& getFromPeerID() const { return _fromPeerID; }
    void setFromPeerID(const PeerID& peer) { _fromPeerID = peer; }
    const PeerID& getToPeerID() const { return _toPeerID; }
    void setToPeerID(const PeerID& peer) { _toPeerID = peer; }
    const std::string& getOperation() const { return _operation; }
    void setOperation(const std::string& operation) { _operation = operation; }
    /// A counter for the holder's own use; not on the wire.
    Poco::UInt32 getCount() const { return _count; }
    void setCount(Poco::UInt32 count) { _count = count; }
    const AuthKey& getAuthKey() const { return _authKey; }
    void setAuthKey(const AuthKey& key) { _authKey = key; }

    /// The function map.
    VariantTable& getVariantTable() { return _functionMap; }
    const VariantTable& getVariantTable() const { return _functionMap; }
    /// The function map's row of that name, created empty when missing.
    VariantRow& operator[](const std::string& rowName) { return _functionMap[rowName]; }

    /// The first raw byte, or null when there is no raw data.
    unsigned char* getRawData() const;
    /// The raw data's length, or 0.
    Poco::UInt64 getRawDataLen() const;
    /// Copies the bytes into a new buffer of the message's own.
    void setRawData(const unsigned char* data, Poco::UInt64 length);
    /// Attaches that buffer (shared, not copied).
    void setRawData(const RawDataPtr& raw);

    /// Bytes of the binary form: header length + raw length + function map size + 8.
    Poco::UInt64 messageLength() const;
    /// Writes the binary form. An empty pointer gets a new buffer of exactly messageLength()
    /// bytes; a buffer of another size throws MessageSerializationFailed "Invalid Buffer".
    /// A refused write throws with that item's text. The buffer's cursor is reset at the end.
    void flatten(RawDataPtr& raw) const;

private:
    Poco::UInt64 headerLength() const;
    void copyFrom(const Message& other);
    void readFrom(const unsigned char* bytes, Poco::UInt64 length);

    std::string _version;
    Poco::UInt32 _flags;
    Poco::UInt32 _seqNumber;
    Poco::UInt32 _reserved;
    std::string _fromService;
    std::string _toService;
    PeerID _fromPeerID;
    PeerID _toPeerID;
    std::string _operation;
    RawDataPtr _rawData;
    VariantTable _functionMap;
    AuthKey _authKey;
    Poco::UInt32 _count;
};

/// The shared handle through which messages are posted between services and threads.
typedef boost::shared_ptr<Message> MessagePtr;

}  // namespace Data
}  // namespace Orvane
