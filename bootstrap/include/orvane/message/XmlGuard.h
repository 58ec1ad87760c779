#pragma once
// XmlGuard: what text the XML reader (TinyXML) may be given. Every reader of outside XML
// checks its text with these before it parses.

#include <string>

namespace Orvane {
namespace Util {

/// Deepest element nesting that the readers of outside XML accept (their documents need a
/// handful of levels).
const int MAX_XML_DEPTH = 32;

/// True when `text` is well-formed UTF-8 without NUL bytes. TinyXML, reading UTF-8, steps
/// over as many bytes as a lead byte announces: on text that breaks off inside a sequence
/// it reads past the end of the buffer.
bool isWellFormedUtf8(const std::string& text);

/// False when the text nests elements deeper than `limit` (counting every start tag that is
/// not closed at once; comments, CDATA and declarations do not count). The XML reader
/// recurses once per level, so deeper text could exhaust the stack.
bool xmlNestingWithin(const std::string& text, int limit);

/// Both checks: well-formed UTF-8 without NUL bytes, nested no deeper than `limit`.
bool isReadableXml(const std::string& text, int limit = MAX_XML_DEPTH);

}  // namespace Util
}  // namespace Orvane
