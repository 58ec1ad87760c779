#pragma once
// VariantTable: an ordered set of named VariantRows with a binary and an XML form.

#include "orvane/message/VariantRow.h"

#include <iosfwd>
#include <map>
#include <string>

class TiXmlDocument;

namespace Orvane {
namespace Data {

/// A map from row name (byte order, case-sensitive) to row, with one cursor for row
/// iteration and another for row-name iteration. Inserting keeps the cursors valid;
/// clearAll() and assignment do not.
class VariantTable {
public:
    VariantTable();
    /// Copies the rows deeply; the copy's cursors are not set.
    VariantTable(const VariantTable& other);
    /// Copies the rows deeply; the cursors are no longer valid.
    VariantTable& operator=(const VariantTable& other);

    /// The row of that name, inserted empty when missing.
    VariantRow& operator[](const std::string& name);
    /// The row of that name, inserted empty when missing.
    VariantRow& getVariantRow(const std::string& name);
    /// Assigns the row under that name.
    void setVariantRow(const std::string& name, const VariantRow& row);
    /// True when a row of that name exists.
    bool hasRow(const std::string& name) const;
    /// The row of that name, or null; changes nothing.
    const VariantRow* findRow(const std::string& name) const;
    /// Inserts an empty row only when none of that name exists.
    void addRow(const std::string& name);
    /// Removes the row of that name, if any.
    void deleteRow(const std::string& name);
    /// Removes every row.
    void clearAll();

    /// The first row, or null; moves the row cursor there.
    VariantRow* getFirstRow();
    /// The next row, or null at the end. Only after a non-null first/next call.
    VariantRow* getNextRow();
    /// The first row name, or null; moves the name cursor there.
    const std::string* getFirstRowName();
    /// The next row name, or null at the end. Only after a non-null first/next call.
    const std::string* getNextRowName();

    /// Bytes of the binary form: 4 + per row (name length + 5 + row size).
    Poco::UInt64 getSize() const;
    /// int32 row count, then name and row of each in name order; false when the buffer
    /// refuses a write.
    bool write(const RawDataPtr& raw) const;
    /// Clears the table and reads it; false when no bytes are left, the count cannot be read,
    /// or a row name or row cannot be read. A later row of the same name replaces an earlier.
    bool read(const RawDataPtr& raw);

    /// The "varianttable" XML document (four-space indent). Throws BadVariantRequest for a
    /// raw-data field.
    std::string toXML() const;
    /// The same document with only the first row of that name (an empty root when none).
    std::string toXMLbyName(const std::string& name) const;
    /// Saves the XML document to a file; the save's result.
    bool write(const std::string& path) const;
    /// Clears the table and reads a "varianttable" XML file: every child of the root with a
    /// "name" attribute becomes a row. False for an unreadable or unparsable file; a file
    /// that cannot be opened throws.
    bool read(const std::string& path);

    /// Per row "--[", the name padded to 15, "]--", end of line, then the row's text.
    void toString(std::ostream& out) const;
    /// Per row an HTML table with the name as caption and the row's HTML rows.
    void toHTML(std::ostream& out) const;

private:
    typedef std::map<std::string, VariantRow> RowMap;

    void buildXML(TiXmlDocument& doc, const std::string* only) const;
    std::string printXML(const std::string* only) const;

    friend class Message;
    bool writeTo(RawData& raw) const;
    bool readFrom(RawData& raw);

    RowMap _rows;
    RowMap::iterator _rowCursor;
    RowMap::iterator _nameCursor;
};

}  // namespace Data
}  // namespace Orvane
