#pragma once
// EncodeString: the XML entity escaping of every text the system writes into XML by hand.

#include <string>

namespace Orvane {
namespace Util {

/// The text escaped for XML 1.0, byte by byte: "&" as "&amp;", "<" as "&lt;", ">" as
/// "&gt;", a double quote as "&quot;", an apostrophe as "&apos;", a tab, line feed or
/// carriage return as "&#x", two upper-case hexadecimal digits and ";" (a line feed becomes
/// "&#x0A;"). Every other byte below 32, which XML 1.0 does not allow in any form, becomes
/// U+FFFD (the bytes EF BF BD), so that the document stays readable. Other bytes, 0x80-0xFF
/// included, are kept. A hexadecimal character reference already in the text ("&#x", one
/// or more hexadecimal digits, ";", naming a character that XML 1.0 allows) is copied
/// unchanged; an "&" that does not begin such a reference is escaped.
std::string EncodeString(const std::string& text);

/// The same escaping, appended to `out`.
void EncodeString(const std::string& text, std::string& out);

/// True when EncodeString replaces some byte of the text with U+FFFD (a byte below 32 other
/// than tab, line feed and carriage return).
bool hasForbiddenControlBytes(const std::string& text);

}  // namespace Util
}  // namespace Orvane
