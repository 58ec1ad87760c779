/*
 * Holds one value of a fixed set of types, or nothing, and converts it to and from a binary stream
 * and to text. The binary form is a type code followed by the payload, and getSize() has to agree
 * with what writeTo() produces. Reading reports whether the stream is still in step, which lets a
 * caller such as VariantRow go on after a skipped field. An empty field has size 0 and refuses to
 * be written, so containers leave it out.
 */
#include "orvane/message/VariantField.h"

#include <Poco/Bugcheck.h>

#include <iomanip>
#include <ostream>
#include <sstream>

namespace Orvane {
namespace Data {

namespace {

const char* const binaryText = "[BinaryData]";

// The typed getters' check: the field holds a value of exactly that type.
template <typename T>
const T& typed(const VariantField::Value& value, bool empty)
{
    // No conversion takes place: a field holding the int 5 fails getInt64(). An empty field still
    // holds a bool, so its flag is tested too. The assertion throws, which keeps a null pointer
    // from being dereferenced below.
    const T* held = boost::get<T>(&value);
    if (empty || !held) Poco::Bugcheck::assertion("false", "Variant", __LINE__);
    return *held;
}

}  // namespace

// The variant cannot be without a value, so an empty field holds a placeholder false and _empty
// tells it from a real one.
VariantField::VariantField() : _value(false), _empty(true) {}
VariantField::VariantField(int value) : _value(value), _empty(false) {}
VariantField::VariantField(double value) : _value(value), _empty(false) {}
VariantField::VariantField(bool value) : _value(value), _empty(false) {}
VariantField::VariantField(const std::string& value) : _value(value), _empty(false) {}
// Without this overload a string literal would convert to bool. Null becomes an empty string, and
// the field still counts as filled.
VariantField::VariantField(const char* value)
    : _value(std::string(value ? value : "")), _empty(false)
{
}
VariantField::VariantField(long long value) : _value(value), _empty(false) {}
VariantField::VariantField(unsigned long long value) : _value(value), _empty(false) {}
// Widened so that the stored form takes 8 bytes whether long itself has 4 or 8.
VariantField::VariantField(long value) : _value(static_cast<long long>(value)), _empty(false) {}
VariantField::VariantField(unsigned long value)
    : _value(static_cast<unsigned long long>(value)), _empty(false)
{
}
VariantField::VariantField(unsigned int value) : _value(value), _empty(false) {}
VariantField::VariantField(const RawDataPtr& value) : _value(value), _empty(false) {}

bool VariantField::getBool() const { return typed<bool>(_value, _empty); }
int VariantField::getInt() const { return typed<int>(_value, _empty); }
double VariantField::getDouble() const { return typed<double>(_value, _empty); }
std::string VariantField::getString() const { return typed<std::string>(_value, _empty); }
long long VariantField::getInt64() const { return typed<long long>(_value, _empty); }
unsigned long long VariantField::getUInt64() const
{
    return typed<unsigned long long>(_value, _empty);
}
unsigned int VariantField::getUInt32() const { return typed<unsigned int>(_value, _empty); }
const RawDataPtr& VariantField::getRawData() const { return typed<RawDataPtr>(_value, _empty); }

// Counts the 4-byte type code plus the payload as RawData lays it out. The string "abc" needs 4 +
// 3 + 5 = 12 bytes, and 10 bytes of raw data need 4 + 8 + 10 = 22.
Poco::UInt64 VariantField::getSize() const
{
    if (_empty) return 0;
    switch (_value.which()) {
    case TYPE_DOUBLE:
    case TYPE_INT64:
    case TYPE_UINT64:
        return 4 + 8;
    case TYPE_STRING:
        return 4 + boost::get<std::string>(_value).size() + 5;
    case TYPE_RAWDATA: {
        const RawDataPtr& raw = boost::get<RawDataPtr>(_value);
        return 4 + 8 + (raw ? raw->getTotalBytes() : 0);
    }
    default:  // bool, int, uint32
        return 4 + 4;
    }
}

bool VariantField::write(const RawDataPtr& raw) const { return raw && writeTo(*raw); }

// A skipped zero-length blob counts as failure here; callers that must tell the two apart use
// readFrom().
bool VariantField::read(const RawDataPtr& raw) { return raw && readFrom(*raw) == READ_OK; }

// The stored code is the position of the type in the variant's type list, so reordering that list
// would change the format. When the payload does not fit, the code has already been written; a
// buffer sized with getSize() avoids this.
bool VariantField::writeTo(RawData& raw) const
{
    if (_empty) return false;
    int code = _value.which();
    if (!raw.writeData(code)) return false;
    switch (code) {
    case TYPE_BOOL:
        return raw.writeData(boost::get<bool>(_value) ? 1 : 0);
    case TYPE_INT:
        return raw.writeData(boost::get<int>(_value));
    case TYPE_DOUBLE:
        return raw.writeData(boost::get<double>(_value));
    case TYPE_STRING:
        return raw.writeData(boost::get<std::string>(_value));
    case TYPE_INT64:
        return raw.writeData(boost::get<long long>(_value));
    case TYPE_UINT64:
        return raw.writeData(boost::get<unsigned long long>(_value));
    case TYPE_UINT32:
        return raw.writeData(boost::get<unsigned int>(_value));
    // Null and zero-length raw data both store a length of 0, which readFrom() reports as
    // READ_SKIPPED, so such a field does not come back.
    default: {
        const RawDataPtr& data = boost::get<RawDataPtr>(_value);
        Poco::UInt64 length = data ? data->getTotalBytes() : 0;
        return raw.writeData(static_cast<unsigned long long>(length)) &&
               (length == 0 || raw.writeData(data->getRawData(), length));
    }
    }
}

namespace {

// Reads one payload of type T into the field's value.
template <typename T>
VariantField::Value readValue(RawData& raw, bool& ok)
{
    T value{};
    ok = raw.readData(value);
    return VariantField::Value(value);
}

}  // namespace

// Parses into a local value that is swapped in at the end, so a failed read leaves the field as it
// was, although the cursor may have moved.
VariantField::ReadResult VariantField::readFrom(RawData& raw)
{
    int code;
    if (!raw.readData(code)) return READ_BROKEN;
    bool ok = false;
    Value value;
    switch (code) {
    case TYPE_BOOL: {
        int stored = 0;
        ok = raw.readData(stored);
        // A stored 1 is true; other numbers read as false.
        value = (stored == 1);
        break;
    }
    case TYPE_INT:
        value = readValue<int>(raw, ok);
        break;
    case TYPE_DOUBLE:
        value = readValue<double>(raw, ok);
        break;
    case TYPE_STRING:
        value = readValue<std::string>(raw, ok);
        break;
    case TYPE_INT64:
        value = readValue<long long>(raw, ok);
        break;
    case TYPE_UINT64:
        value = readValue<unsigned long long>(raw, ok);
        break;
    case TYPE_UINT32:
        value = readValue<unsigned int>(raw, ok);
        break;
    case TYPE_RAWDATA: {
        unsigned long long length = 0;
        if (!raw.readData(length)) return READ_BROKEN;
        // A length of 0 leaves the stream in step; one beyond the end does not.
        if (length == 0) return READ_SKIPPED;
        // Checked before allocating, since a damaged length could otherwise ask for an enormous
        // buffer.
        if (length > raw.getRemainingBytes()) return READ_BROKEN;
        RawDataPtr data(new RawData(length));
        ok = raw.readData(data->getRawData(), length);
        value = data;
        break;
    }
    default:
        return READ_OK;  // unknown type: only the code is consumed, the field stays as it was
    }
    if (!ok) return READ_BROKEN;
    _value.swap(value);
    _empty = false;
    return READ_OK;
}

// A bool becomes 1 or 0, which is what the XML reader in VariantRow parses. An empty field gives
// "0" from its placeholder, so callers that care must test isEmpty() first.
std::string VariantField::valueText() const
{
    if (_value.which() == TYPE_RAWDATA) return binaryText;
    std::ostringstream text;
    switch (_value.which()) {
    case TYPE_BOOL:
        text << (boost::get<bool>(_value) ? 1 : 0);
        break;
    case TYPE_STRING:
        return boost::get<std::string>(_value);
    default:
        text << _value;
    }
    return text.str();
}

void VariantField::toString(std::ostream& out) const
{
    // The width set by setw ends with the next output, but std::left would stay on the caller's
    // stream, so the flags are put back.
    std::ios_base::fmtflags flags = out.flags();
    out << std::left << std::setw(20) << valueText();
    out.flags(flags);
}

void VariantField::toHTML(std::ostream& out) const { out << valueText(); }

}  // namespace Data
}  // namespace Orvane
