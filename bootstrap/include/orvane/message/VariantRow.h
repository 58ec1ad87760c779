#pragma once
// VariantRow: an ordered set of named VariantFields with a binary and an XML form.

#include "orvane/message/VariantField.h"

#include <iosfwd>
#include <map>
#include <string>

class TiXmlElement;

namespace Orvane {
namespace Data {

/// A map from field name (byte order, case-sensitive) to field, with one cursor for the index
/// and field iterations. Inserting keeps the cursor valid; clear() and assignment do not.
class VariantRow {
public:
    VariantRow();
    /// Copies the fields; the copy's cursor is not set.
    VariantRow(const VariantRow& other);
    /// Takes the fields; the new row's cursor is not set.
    VariantRow(VariantRow&& other) noexcept;
    /// Copies the fields; the cursor is no longer valid.
    VariantRow& operator=(const VariantRow& other);
    /// Takes the fields; the cursor is no longer valid.
    VariantRow& operator=(VariantRow&& other) noexcept;

    /// The field of that name, inserted empty when missing.
    VariantField& operator[](const std::string& name);
    /// The field of that name, inserted empty when missing.
    VariantField& getVariantField(const std::string& name);
    /// Assigns the field under that name.
    void setVariantField(const std::string& name, const VariantField& field);
    /// True when an entry of that name exists (empty or not).
    bool hasField(const std::string& name) const;
    /// The field of that name, or null.
    VariantField* find(const std::string& name);
    /// The field of that name, or null.
    const VariantField* find(const std::string& name) const;
    /// Entries, empty ones included.
    int getNumFields() const;
    /// Removes every entry.
    void clear();

    /// The first name, or null when the row is empty; moves the cursor there.
    const std::string* getFirstIndex();
    /// The next name, or null at the end. Only after a non-null first/next call.
    const std::string* getNextIndex();
    /// The first field, or null when the row is empty; moves the cursor there.
    VariantField* getFirstField();
    /// The next field, or null at the end. Only after a non-null first/next call.
    VariantField* getNextField();
    /// Erases the entry under the cursor, moves to the following one and returns its name, or
    /// null at the end.
    const std::string* removeCurrentEntry();

    /// Bytes of the binary form: 4 + per non-empty field (name length + 5 + field size).
    Poco::UInt64 getSize() const;
    /// int32 count of non-empty fields, then name and field of each in name order; false when
    /// the buffer refuses a write.
    bool write(const RawDataPtr& raw) const;
    /// Clears the row and reads it. False when no bytes are left, or when a name or field
    /// runs out of bytes or meets a length beyond the end (the fields read before it stay).
    /// A raw-data field of length 0 is logged on "Variant" and skipped; an unknown type code
    /// is skipped. A count that cannot be read leaves the row empty and succeeds.
    bool read(const RawDataPtr& raw);

    /// Appends a "rowentry" (name, type, value) per non-empty field to `parent`. Throws
    /// BadVariantRequest for a raw-data field; the entries before it stay.
    void toXML(TiXmlElement* parent) const;
    /// Stores a field per child element of `element` ("rowentry": name, type, value; a missing
    /// type is "string", a missing value ""). Entries without a name are skipped. An unknown
    /// type name raises Poco::AssertionViolationException ("false", source "Variant").
    bool fromXML(const TiXmlElement* element);
    /// Writes the "variantrow" XML file (tab indent). A file that cannot be opened throws.
    bool write(const std::string& path) const;
    /// Clears the row and reads a "variantrow" XML file; false for a missing, unreadable or
    /// unparsable file or an unknown type name (entries read before it stay).
    bool read(const std::string& path);

    /// One line per field: "    [", the name padded to 15, "] = ", the value padded to 20.
    void toString(std::ostream& out) const;
    /// One "<tr>" per field with name and value cells; odd rows carry class = "odd".
    void toHTML(std::ostream& out) const;

private:
    typedef std::map<std::string, VariantField> FieldMap;

    bool writeTo(RawData& raw) const;
    bool readFrom(RawData& raw);

    friend class VariantTable;

    FieldMap _fields;
    FieldMap::iterator _cursor;
};

}  // namespace Data
}  // namespace Orvane
