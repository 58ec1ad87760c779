/*
 * Keeps named VariantRows in a map and stores the table as nested binary data or as XML. The
 * binary form is a row count followed by name and row in turn, with each row handling its own
 * fields. XML output goes through one builder, whether for the whole table or a single row. Two
 * separate cursors let a walk over rows and a walk over names run side by side, and both return to
 * the end when the table is assigned or cleared.
 */
#include "orvane/message/VariantTable.h"

#include "VariantXml.h"
#include "orvane/message/FileReplace.h"

#include <Poco/FileStream.h>
#include <tinyxml.h>

#include <iomanip>
#include <ostream>
#include <utility>

namespace Orvane {
namespace Data {

VariantTable::VariantTable() : _rowCursor(_rows.end()), _nameCursor(_rows.end()) {}

// The cursors belong to this object's own map; copied ones would point into the other table.
VariantTable::VariantTable(const VariantTable& other)
    : _rows(other._rows), _rowCursor(_rows.end()), _nameCursor(_rows.end())
{
}

VariantTable& VariantTable::operator=(const VariantTable& other)
{
    if (&other != this) _rows = other._rows;
    _rowCursor = _nameCursor = _rows.end();
    return *this;
}

// Adds an empty row when the name is missing. findRow() looks without adding.
VariantRow& VariantTable::operator[](const std::string& name) { return _rows[name]; }

VariantRow& VariantTable::getVariantRow(const std::string& name) { return _rows[name]; }

void VariantTable::setVariantRow(const std::string& name, const VariantRow& row)
{
    _rows[name] = row;
}

bool VariantTable::hasRow(const std::string& name) const { return _rows.count(name) != 0; }

const VariantRow* VariantTable::findRow(const std::string& name) const
{
    RowMap::const_iterator it = _rows.find(name);
    return it == _rows.end() ? nullptr : &it->second;
}

// insert leaves a row of the same name as it is, whereas setVariantRow() replaces it.
void VariantTable::addRow(const std::string& name)
{
    _rows.insert(RowMap::value_type(name, VariantRow()));
}

void VariantTable::deleteRow(const std::string& name)
{
    RowMap::iterator it = _rows.find(name);
    if (it == _rows.end()) return;
    // Erasing would leave a cursor on this row dangling, so it is moved to the end first. The walk
    // concerned is then over: its next call returns null until it is restarted from the first row.
    if (_rowCursor == it) _rowCursor = _rows.end();
    if (_nameCursor == it) _nameCursor = _rows.end();
    _rows.erase(it);
}

void VariantTable::clearAll()
{
    _rows.clear();
    _rowCursor = _nameCursor = _rows.end();
}

VariantRow* VariantTable::getFirstRow()
{
    _rowCursor = _rows.begin();
    return _rowCursor == _rows.end() ? nullptr : &_rowCursor->second;
}

// Stays at the end once it gets there, so further calls return null. The test before the increment
// matters because stepping past the end is undefined.
VariantRow* VariantTable::getNextRow()
{
    if (_rowCursor == _rows.end() || ++_rowCursor == _rows.end()) return nullptr;
    return &_rowCursor->second;
}

const std::string* VariantTable::getFirstRowName()
{
    _nameCursor = _rows.begin();
    return _nameCursor == _rows.end() ? nullptr : &_nameCursor->first;
}

const std::string* VariantTable::getNextRowName()
{
    if (_nameCursor == _rows.end() || ++_nameCursor == _rows.end()) return nullptr;
    return &_nameCursor->first;
}

// Empty rows count too, as writeTo() stores them. A table with one row "a" holding the single int
// field "id" needs 4 + (1 + 5) + 19 = 29 bytes.
Poco::UInt64 VariantTable::getSize() const
{
    Poco::UInt64 size = 4;
    for (const RowMap::value_type& entry : _rows)
        size += entry.first.size() + 5 + entry.second.getSize();
    return size;
}

bool VariantTable::write(const RawDataPtr& raw) const { return raw && writeTo(*raw); }

// Stops at the first part that does not fit, leaving the earlier ones in the buffer. Sizing the
// block with getSize() avoids that.
bool VariantTable::writeTo(RawData& raw) const
{
    if (!raw.writeData(static_cast<int>(_rows.size()))) return false;
    for (const RowMap::value_type& entry : _rows)
        if (!raw.writeData(entry.first) || !entry.second.writeTo(raw)) return false;
    return true;
}

bool VariantTable::read(const RawDataPtr& raw)
{
    if (!raw) {
        clearAll();
        return false;
    }
    return readFrom(*raw);
}

// Clears the table first. Rows completed before a failure remain, while the row that failed is
// dropped because it is stored after a full read. A repeated name keeps the last row.
bool VariantTable::readFrom(RawData& raw)
{
    clearAll();
    if (raw.getRemainingBytes() == 0) return false;
    int count;
    if (!raw.readData(count)) return false;
    for (int i = 0; i < count; ++i) {
        std::string name;
        if (!raw.readData(name)) return false;
        VariantRow row;
        // An empty row still has its 4-byte count in the stream, so running out of bytes here
        // means a truncated table.
        if (!row.readFrom(raw)) return false;
        _rows[name] = std::move(row);
    }
    return true;
}

// A null `only` takes the whole table; otherwise just the row of that name is added. An unknown
// name gives a document with an empty root element.
void VariantTable::buildXML(TiXmlDocument& doc, const std::string* only) const
{
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* root = new TiXmlElement("varianttable");
    doc.LinkEndChild(root);
    for (const RowMap::value_type& entry : _rows) {
        if (only && entry.first != *only) continue;
        TiXmlElement* row = new TiXmlElement("row");
        row->SetAttribute("name", entry.first);
        // Linking the row before filling it lets the document free it if toXML() throws on raw
        // data.
        root->LinkEndChild(row);
        entry.second.toXML(row);
        // Row names are unique in the map, so there is nothing more to find.
        if (only) break;
    }
}

std::string VariantTable::printXML(const std::string* only) const
{
    TiXmlDocument doc;
    buildXML(doc, only);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

std::string VariantTable::toXML() const { return printXML(nullptr); }

std::string VariantTable::toXMLbyName(const std::string& name) const { return printXML(&name); }

bool VariantTable::write(const std::string& path) const
{
    TiXmlDocument doc;
    // Built before the file is replaced, so an exception for raw data leaves an existing file
    // alone.
    buildXML(doc, nullptr);
    return Util::replaceFile(path, [&doc](const std::string& file) { return doc.SaveFile(file); });
}

// The old rows are gone even if the file cannot be read. Unlike VariantRow::read(path), nothing is
// caught here, so exceptions from opening the file or from an unknown field type reach the caller.
bool VariantTable::read(const std::string& path)
{
    clearAll();
    Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
    if (!in.good()) return false;
    TiXmlDocument doc;
    if (!loadVariantXml(in, doc)) return false;
    for (const TiXmlElement* child = doc.RootElement()->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        const char* name = child->Attribute("name");
        // A row without a name attribute has no key to be stored under and is passed over.
        if (!name) continue;
        VariantRow row;
        row.fromXML(child);
        _rows[name] = std::move(row);
    }
    return true;
}

void VariantTable::toString(std::ostream& out) const
{
    for (const RowMap::value_type& entry : _rows) {
        std::ios_base::fmtflags flags = out.flags();
        out << "--[" << std::left << std::setw(15) << entry.first << "]--" << std::endl;
        // Restored before the row prints, so the left alignment used for the heading does not
        // carry over.
        out.flags(flags);
        entry.second.toString(out);
    }
}

void VariantTable::toHTML(std::ostream& out) const
{
    for (const RowMap::value_type& entry : _rows) {
        out << "<table> <caption>" << entry.first
            << "</caption> <thead ><th >Parameter </th><th >Value</th></thead>";
        entry.second.toHTML(out);
        out << "</table> <BR />";
    }
}

}  // namespace Data
}  // namespace Orvane
