#pragma once
// RawData: the fixed-size byte buffer with one cursor through which every binary form of the
// system is written and read.

#include <Poco/Types.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Poco {
class UUID;
namespace Net {
class SocketAddress;
}
}  // namespace Poco

namespace Orvane {
namespace Data {

class PeerID;

/// A block of bytes of fixed size with one cursor that typed writes and reads advance.
/// Numbers are little-endian; a string is a u32 length counting a final NUL, the bytes and
/// the NUL. Writes past the end are refused (false), never grown; reads past the end fail
/// (false). Not copyable; share it through RawDataPtr. No lock: one thread at a time.
class RawData {
public:
    /// Over `length` bytes at `data`: copied into an owned buffer when `copy` is true, else
    /// used in place (the caller's bytes must then outlive this object). Cursor at the start.
    RawData(const unsigned char* data, Poco::UInt64 length, bool copy);
    /// An owned, zero-filled buffer of `size` bytes; cursor at the start.
    explicit RawData(Poco::UInt64 size);
    /// An owned buffer of `size` bytes that is not zero-filled: for a writer that fills every
    /// byte before anyone reads it (until then the bytes are undefined). Cursor at the start.
    static boost::shared_ptr<RawData> makeUnfilled(Poco::UInt64 size);
    /// The whole content of a file in an owned buffer. Throws StdBootException
    /// "Cannot load RawData from file" when the file is missing or cannot be read whole.
    explicit RawData(const std::string& path);
    /// Frees the buffer when it is owned.
    ~RawData();
    RawData(const RawData&) = delete;
    RawData& operator=(const RawData&) = delete;

    /// Raw bytes, no prefix. Writing 0 bytes succeeds.
    bool writeData(unsigned char* data, Poco::UInt64 length);
    /// Raw bytes, no prefix. Writing 0 bytes succeeds.
    bool writeData(const unsigned char* data, Poco::UInt64 length);
    /// u32 length + 1, the text, a NUL (length + 5 bytes); all or nothing.
    bool writeData(const std::string& value);
    /// 4 bytes little-endian.
    bool writeData(int value);
    /// 4 bytes little-endian.
    bool writeData(unsigned int value);
    /// 8 bytes little-endian (Poco::Int64 on LP64).
    bool writeData(long value);
    /// 8 bytes little-endian (Poco::UInt64 and size_t on LP64).
    bool writeData(unsigned long value);
    /// 8 bytes little-endian.
    bool writeData(long long value);
    /// 8 bytes little-endian.
    bool writeData(unsigned long long value);
    /// 8 bytes, IEEE-754 binary64, little-endian.
    bool writeData(double value);
    /// 16 bytes, the UUID's standard binary form.
    bool writeData(const Poco::UUID& value);
    /// Family byte (0 IPv4, 1 IPv6), address bytes and port in network order, as three
    /// writes; a failed one leaves the earlier ones written. Other families: false.
    bool writeData(const Poco::Net::SocketAddress& value);
    /// The identity's text form, as a string.
    bool writeData(const PeerID& value);

    /// Raw bytes; fails (nothing consumed) for a null destination, 0 bytes or too few left.
    bool readData(unsigned char* dest, Poco::UInt64 length);
    /// A string. A length beyond the end fails with the 4 prefix bytes consumed; a length of 0
    /// succeeds and leaves `value` as it was. Counted bytes that do not end in NUL raise
    /// Poco::AssertionViolationException ("*pTermination == 0", source "RawData").
    bool readData(std::string& value);
    /// 4 bytes little-endian.
    bool readData(int& value);
    /// 4 bytes little-endian.
    bool readData(unsigned int& value);
    /// 8 bytes little-endian.
    bool readData(long& value);
    /// 8 bytes little-endian.
    bool readData(unsigned long& value);
    /// 8 bytes little-endian.
    bool readData(long long& value);
    /// 8 bytes little-endian.
    bool readData(unsigned long long& value);
    /// 8 bytes, IEEE-754 binary64, little-endian.
    bool readData(double& value);
    /// 16 bytes, the UUID's standard binary form.
    bool readData(Poco::UUID& value);
    /// Family byte, address and port; an unknown family or a short read gives false with the
    /// bytes read so far consumed.
    bool readData(Poco::Net::SocketAddress& value);
    /// A string parsed as a PeerID; true whenever the string could be read, even if the text
    /// does not parse (the identity is then the empty one, not valid). The identity read
    /// writes back as a text that reads as the same identity.
    bool readData(PeerID& value);

    /// Cursor back to the first byte; always true.
    bool reset();
    /// Bytes between the cursor and the end.
    Poco::UInt64 getRemainingBytes() const { return _remaining; }
    /// Size of the buffer.
    Poco::UInt64 getTotalBytes() const { return _total; }
    /// The first byte of the buffer (not the cursor); null for an empty buffer.
    unsigned char* getRawData() { return _buffer; }
    /// The first byte of the buffer (not the cursor); null for an empty buffer.
    const unsigned char* getRawData() const { return _buffer; }

    /// Writes the whole buffer, whatever the cursor, to a file (created or truncated); true
    /// when the stream is good afterwards. A file that cannot be opened throws.
    bool writeFile(const std::string& path) const;

    /// Base64 of the bytes into `out` (replacing it): standard alphabet, padding, CR LF after
    /// every 72 characters.
    static void encode64(std::string& out, const unsigned char* data, Poco::UInt32 length);
    /// Appends the bytes that `text` decodes to (white space skipped) to `out`.
    static void decode64(const std::string& text, std::string& out);

private:
    struct Unfilled {};
    RawData(Poco::UInt64 size, Unfilled);

    template <typename T>
    bool writeNumber(T value);
    template <typename T>
    bool readNumber(T& value);

    bool _owned;
    Poco::UInt64 _total;
    Poco::UInt64 _remaining;
    unsigned char* _cursor;
    unsigned char* _buffer;
};

/// The shared handle through which a RawData is passed between objects.
typedef boost::shared_ptr<RawData> RawDataPtr;

}  // namespace Data
}  // namespace Orvane
