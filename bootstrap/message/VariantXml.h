#pragma once
// Loading of the variant records' XML files, shared by VariantRow and VariantTable.

#include <functional>
#include <iosfwd>
#include <string>

class TiXmlDocument;

namespace Orvane {
namespace Data {

/// Reads the whole stream (in blocks of 8192 bytes) and parses it as UTF-8 XML into `doc`;
/// false on a parse error or when the document has no root element.
bool loadVariantXml(std::istream& in, TiXmlDocument& doc);

/// Replaces the file at `path` without a window in which it is half written: `save` writes
/// a temporary file beside it, which is then renamed over `path`. Returns what `save`
/// returned; on false or an exception the temporary file is removed (the exception goes on).
bool saveReplacing(const std::string& path, const std::function<bool(const std::string&)>& save);

}  // namespace Data
}  // namespace Orvane
