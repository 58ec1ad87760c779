#pragma once
// EncodeString: the XML entity escaping of every text the system writes into XML by hand.

#include <string>

namespace Orvane {
namespace Util {

/// The text escaped for XML, byte by byte: "&" as "&amp;", "<" as "&lt;", ">" as "&gt;",
/// a double quote as "&quot;", an apostrophe as "&apos;", a byte below 32 as "&#x", two
/// upper-case hexadecimal digits and ";" (a line feed becomes "&#x0A;"); other bytes,
/// 0x80-0xFF included, are kept. A hexadecimal character reference already in the text
/// ("&#x", one or more hexadecimal digits, ";", naming a code point from 1 to 0x10FFFF) is
/// copied unchanged; an "&" that does not begin such a reference is escaped.
std::string EncodeString(const std::string& text);

/// The same escaping, appended to `out`.
void EncodeString(const std::string& text, std::string& out);

}  // namespace Util
}  // namespace Orvane
