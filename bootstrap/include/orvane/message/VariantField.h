#pragma once
// VariantField: one typed value of the variant record model.

#include "orvane/message/RawData.h"

#include <Poco/Types.h>
#include <boost/variant.hpp>

#include <iosfwd>
#include <string>

namespace Orvane {
namespace Data {

/// One typed value: bool, int, double, string, int64, uint64, uint32 or raw data. The type
/// code (the union's index) is the code on the wire. A default-constructed field is empty
/// (its value is then false); every writer skips empty fields. Typed getters never convert:
/// asking an empty field or the wrong type raises Poco::AssertionViolationException ("false",
/// source "Variant").
class VariantField {
public:
    /// Type codes, as on the wire and as returned by getImpl().which().
    enum Type {
        TYPE_BOOL = 0,
        TYPE_INT = 1,
        TYPE_DOUBLE = 2,
        TYPE_STRING = 3,
        TYPE_INT64 = 4,
        TYPE_UINT64 = 5,
        TYPE_UINT32 = 6,
        TYPE_RAWDATA = 7
    };
    /// The tagged union; its index is the type code.
    typedef boost::variant<bool, int, double, std::string, long long, unsigned long long,
                           unsigned int, RawDataPtr>
        Value;

    /// An empty field.
    VariantField();
    VariantField(int value);
    VariantField(double value);
    VariantField(bool value);
    VariantField(const std::string& value);
    /// A string field.
    VariantField(const char* value);
    VariantField(long long value);
    VariantField(unsigned long long value);
    /// An int64 field (Poco::Int64 on LP64).
    VariantField(long value);
    /// A uint64 field (Poco::UInt64 and size_t on LP64).
    VariantField(unsigned long value);
    VariantField(unsigned int value);
    /// A raw-data field sharing the buffer.
    VariantField(const RawDataPtr& value);
    VariantField(const VariantField&) = default;
    VariantField(VariantField&&) = default;
    VariantField& operator=(const VariantField&) = default;
    VariantField& operator=(VariantField&&) = default;

    /// The tagged union, for callers that switch on the type code.
    const Value& getImpl() const { return _value; }
    /// The type code (TYPE_BOOL for an empty field).
    int type() const { return _value.which(); }

    bool getBool() const;
    int getInt() const;
    double getDouble() const;
    std::string getString() const;
    long long getInt64() const;
    unsigned long long getUInt64() const;
    unsigned int getUInt32() const;
    const RawDataPtr& getRawData() const;

    /// True for a default-constructed field that was never given a value.
    bool isEmpty() const { return _empty; }
    /// Bytes of the binary form: 0 when empty, else 4 + the payload.
    Poco::UInt64 getSize() const;
    /// Writes the type code and the payload; false for an empty field or when the buffer
    /// refuses a write.
    bool write(const RawDataPtr& raw) const;
    /// Reads a field. An unknown type code consumes its 4 bytes and succeeds, leaving the
    /// field as it was; a raw-data length of 0 or beyond the end fails.
    bool read(const RawDataPtr& raw);
    /// The value left-aligned in 20 characters ("[BinaryData]" for raw data).
    void toString(std::ostream& out) const;
    /// The value as the stream prints it ("[BinaryData]" for raw data).
    void toHTML(std::ostream& out) const;

private:
    friend class VariantRow;

    /// Outcome of a binary read: a field, a field that cannot be read but leaves the stream
    /// in step, or input that can no longer be read in step.
    enum ReadResult { READ_OK, READ_SKIPPED, READ_BROKEN };

    ReadResult readFrom(RawData& raw);
    bool writeTo(RawData& raw) const;
    /// The value as text: bool "1"/"0", numbers in decimal, doubles with six significant
    /// digits, strings as they are, raw data "[BinaryData]".
    std::string valueText() const;

    Value _value;
    bool _empty;
};

}  // namespace Data
}  // namespace Orvane
