/*
 * Keeps named fields in a map and stores them as a binary block or as XML, with plain text and
 * HTML as output for people. Binary writing puts the number of filled fields first and then name
 * and field in turn; reading takes that count to know when to stop. Empty fields exist in the map
 * but are left out of the size, the binary form and the XML. One cursor serves the walks over
 * names and fields, and copying, moving or assigning a row resets it.
 */
#include "orvane/message/VariantRow.h"

#include "VariantXml.h"
#include "orvane/message/FileReplace.h"
#include "orvane/message/Exceptions.h"

#include <Poco/Bugcheck.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <tinyxml.h>

#include <cstdlib>
#include <iomanip>
#include <ostream>
#include <utility>

namespace Orvane {
namespace Data {

namespace {

// XML type names by type code; raw data has none.
const char* const xmlTypeNames[] = {"bool", "int", "double", "string", "int64", "uint64", "uint32"};

// Gives null both when the child is missing and when it has no text, so callers cannot tell the
// two apart.
const char* childText(const TiXmlElement* entry, const char* name)
{
    const TiXmlElement* child = entry->FirstChildElement(name);
    return child ? child->GetText() : nullptr;
}

// LinkEndChild hands ownership to the parent node, so nothing is deleted here.
void appendTextElement(TiXmlElement* parent, const char* name, const std::string& text)
{
    TiXmlElement* element = new TiXmlElement(name);
    element->LinkEndChild(new TiXmlText(text));
    parent->LinkEndChild(element);
}

// The field of an XML entry's type and value texts.
VariantField fieldFromXML(const std::string& type, const std::string& value)
{
    // atoi reads leading digits and gives 0 for text without a number, so a damaged entry becomes
    // 0 instead of an error.
    if (type == "int") return VariantField(std::atoi(value.c_str()));
    if (type == "string") return VariantField(value);
    if (type == "bool") return VariantField(std::atoi(value.c_str()) != 0);
    // Base 0 lets the prefix choose the notation: "0x10" gives 16 and "010" gives 8.
    if (type == "uint32")
        return VariantField(static_cast<unsigned int>(std::strtoul(value.c_str(), nullptr, 0)));
    if (type == "uint64") {
        Poco::UInt64 number = 0;
        // The whole text must be a number here: "12abc" gives 0, while the int case above would
        // give 12.
        if (!Poco::NumberParser::tryParseUnsigned64(value, number)) number = 0;
        return VariantField(static_cast<unsigned long long>(number));
    }
    if (type == "int64") {
        Poco::Int64 number = 0;
        if (!Poco::NumberParser::tryParse64(value, number)) number = 0;
        return VariantField(static_cast<long long>(number));
    }
    if (type == "double") return VariantField(std::atof(value.c_str()));
    // An unknown type name throws from this assertion; the return below satisfies the compiler.
    Poco::Bugcheck::assertion("false", "Variant", __LINE__);
    return VariantField();
}

}  // namespace

// The cursor is taken from _fields, so _fields must be declared before it. The end position means
// that no walk is under way.
VariantRow::VariantRow() : _cursor(_fields.end()) {}

// Copying the other cursor would leave this row pointing into the other row's map.
VariantRow::VariantRow(const VariantRow& other) : _fields(other._fields), _cursor(_fields.end()) {}

VariantRow::VariantRow(VariantRow&& other) noexcept
    : _fields(std::move(other._fields)), _cursor(_fields.end())
{
    // A moved-from map has no promised content. Clearing it leaves the source an empty row with
    // its cursor at its own end.
    other.clear();
}

VariantRow& VariantRow::operator=(VariantRow&& other) noexcept
{
    if (&other != this) {
        _fields = std::move(other._fields);
        other.clear();
    }
    _cursor = _fields.end();
    return *this;
}

VariantRow& VariantRow::operator=(const VariantRow& other)
{
    if (&other != this) _fields = other._fields;
    _cursor = _fields.end();
    return *this;
}

// Creates an empty field when the name is missing, which hasField() and getNumFields() then count.
// Use find() to look without adding.
VariantField& VariantRow::operator[](const std::string& name) { return _fields[name]; }

VariantField& VariantRow::getVariantField(const std::string& name) { return _fields[name]; }

void VariantRow::setVariantField(const std::string& name, const VariantField& field)
{
    _fields[name] = field;
}

bool VariantRow::hasField(const std::string& name) const { return _fields.count(name) != 0; }

VariantField* VariantRow::find(const std::string& name)
{
    FieldMap::iterator it = _fields.find(name);
    return it == _fields.end() ? nullptr : &it->second;
}

const VariantField* VariantRow::find(const std::string& name) const
{
    FieldMap::const_iterator it = _fields.find(name);
    return it == _fields.end() ? nullptr : &it->second;
}

int VariantRow::getNumFields() const { return static_cast<int>(_fields.size()); }

void VariantRow::clear()
{
    _fields.clear();
    _cursor = _fields.end();
}

// Starts the walk that getNextIndex() continues. The field walk moves the same cursor, so calling
// getNextField() after this returns the second entry's field, not the first's.
const std::string* VariantRow::getFirstIndex()
{
    _cursor = _fields.begin();
    return _cursor == _fields.end() ? nullptr : &_cursor->first;
}

const std::string* VariantRow::getNextIndex()
{
    if (_cursor == _fields.end() || ++_cursor == _fields.end()) return nullptr;
    return &_cursor->first;
}

VariantField* VariantRow::getFirstField()
{
    _cursor = _fields.begin();
    return _cursor == _fields.end() ? nullptr : &_cursor->second;
}

VariantField* VariantRow::getNextField()
{
    if (_cursor == _fields.end() || ++_cursor == _fields.end()) return nullptr;
    return &_cursor->second;
}

// Erases the entry under the cursor, moves to the following one and returns its name. With entries
// a, b, c and the cursor on a, it returns "b"; a getNextIndex() straight after gives "c", so a
// loop that removes must not advance as well.
const std::string* VariantRow::removeCurrentEntry()
{
    if (_cursor == _fields.end()) return nullptr;
    _cursor = _fields.erase(_cursor);
    return _cursor == _fields.end() ? nullptr : &_cursor->first;
}

// Starts with the 4-byte field count. A row with the single int field "id" needs 4 + (2 + 5) + 8 =
// 19 bytes.
Poco::UInt64 VariantRow::getSize() const
{
    Poco::UInt64 size = 4;
    for (const FieldMap::value_type& entry : _fields)
        if (!entry.second.isEmpty()) size += entry.first.size() + 5 + entry.second.getSize();
    return size;
}

bool VariantRow::write(const RawDataPtr& raw) const { return raw && writeTo(*raw); }

bool VariantRow::writeTo(RawData& raw) const
{
    // Counts the filled fields by the same test as the loop below; if the two differed, a reader
    // would stop early or run into the data that follows.
    int count = 0;
    for (const FieldMap::value_type& entry : _fields)
        if (!entry.second.isEmpty()) ++count;
    if (!raw.writeData(count)) return false;
    for (const FieldMap::value_type& entry : _fields) {
        if (entry.second.isEmpty()) continue;
        if (!raw.writeData(entry.first) || !entry.second.writeTo(raw)) return false;
    }
    return true;
}

bool VariantRow::read(const RawDataPtr& raw)
{
    if (!raw) {
        clear();
        return false;
    }
    return readFrom(*raw);
}

// Replaces the former content. Fields read before a failure stay in the row, and a repeated name
// keeps its last value.
bool VariantRow::readFrom(RawData& raw)
{
    clear();
    if (raw.getRemainingBytes() == 0) return false;
    int count;
    if (!raw.readData(count)) return true;
    for (int i = 0; i < count; ++i) {
        std::string name;
        if (!raw.readData(name)) return false;
        VariantField field;
        VariantField::ReadResult result = field.readFrom(raw);
        // A skipped field is logged and left out, but the stream is still in step, so reading goes
        // on with the next name. A broken one ends the read, as the start of the next name is no
        // longer known.
        if (result != VariantField::READ_OK) {
            Poco::Logger::get("Variant").error(std::string("Orvane::Data::VariantRow::read") +
                                               "Bad Variant Data for : " + name);
            if (result == VariantField::READ_BROKEN) return false;
            continue;
        }
        // A field can still be empty after READ_OK when its type code was unknown; it gets no
        // entry.
        if (!field.isEmpty()) _fields[std::move(name)] = std::move(field);
    }
    return true;
}

void VariantRow::toXML(TiXmlElement* parent) const
{
    for (const FieldMap::value_type& entry : _fields) {
        const VariantField& field = entry.second;
        if (field.isEmpty()) continue;
        // Raw data has no XML form. Throwing before the element is created leaves no unowned node
        // behind, and the check also keeps the lookup in xmlTypeNames within its bounds.
        if (field.type() == VariantField::TYPE_RAWDATA) throw BadVariantRequest();
        TiXmlElement* rowEntry = new TiXmlElement("rowentry");
        appendTextElement(rowEntry, "name", entry.first);
        appendTextElement(rowEntry, "type", xmlTypeNames[field.type()]);
        appendTextElement(rowEntry, "value", field.valueText());
        parent->LinkEndChild(rowEntry);
    }
}

// Adds to the present fields and overwrites equal names; read() clears the row beforehand. Entries
// without a name are skipped, a missing type means string, and a missing or empty value becomes
// "".
bool VariantRow::fromXML(const TiXmlElement* element)
{
    for (const TiXmlElement* entry = element->FirstChildElement(); entry;
         entry = entry->NextSiblingElement()) {
        const char* name = childText(entry, "name");
        if (!name) continue;
        const char* type = childText(entry, "type");
        const char* value = childText(entry, "value");
        _fields[name] = fieldFromXML(type ? type : "string", value ? value : "");
    }
    return true;
}

bool VariantRow::write(const std::string& path) const
{
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* root = new TiXmlElement("variantrow");
    doc.LinkEndChild(root);
    // Runs before the file is touched, so the exception for raw data leaves an existing file
    // unchanged.
    toXML(root);
    TiXmlPrinter printer;
    printer.SetIndent("\t");
    doc.Accept(&printer);
    return Util::replaceFileWith(path, printer.Str());
}

// Turns failures, including exceptions from opening the file or from an unknown type name, into
// false. The row may then hold the entries read up to that point.
bool VariantRow::read(const std::string& path)
{
    clear();
    try {
        if (!Poco::File(path).exists()) return false;
        Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
        if (!in.good()) return false;
        TiXmlDocument doc;
        if (!loadVariantXml(in, doc)) return false;
        return fromXML(doc.RootElement());
    } catch (...) {
        return false;
    }
}

void VariantRow::toString(std::ostream& out) const
{
    for (const FieldMap::value_type& entry : _fields) {
        // Restores the caller's alignment, which std::left would otherwise change for good.
        std::ios_base::fmtflags flags = out.flags();
        out << "    [" << std::left << std::setw(15) << entry.first << "] = ";
        out.flags(flags);
        entry.second.toString(out);
        out << std::endl;
    }
}

void VariantRow::toHTML(std::ostream& out) const
{
    int count = 0;
    for (const FieldMap::value_type& entry : _fields) {
        // Marks the second, fourth and later even table rows for striping: count is 0 for the
        // first, which gets no class, and 1 for the second, which does.
        out << "<tr " << (count++ % 2 ? "class = \"odd\" " : "") << "><td>" << entry.first
            << "</td>"
            << "<td>";
        entry.second.toHTML(out);
        out << "</td>"
            << "</tr>";
    }
}

}  // namespace Data
}  // namespace Orvane
