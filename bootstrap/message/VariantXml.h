#pragma once
// Loading of the variant records' XML files, shared by VariantRow and VariantTable.

#include <iosfwd>
#include <string>

class TiXmlDocument;

namespace Orvane {
namespace Data {

/// Reads the whole stream (in blocks of 8192 bytes) and parses it as UTF-8 XML into `doc`;
/// false when the text is not readable XML (Util::isReadableXml), on a parse error or when
/// the document has no root element.
bool loadVariantXml(std::istream& in, TiXmlDocument& doc);

}  // namespace Data
}  // namespace Orvane
