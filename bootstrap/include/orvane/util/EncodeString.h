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

/// Appends "<name>", the text escaped as by `EncodeString`, and "</name>" to `out`.
void appendElement(std::string& out, const char* name, const std::string& text);

/// The forms of escaping `EncodeString` writes.
enum class XmlEscapeMode {
    /// The replies' form, described at `EncodeString(const std::string&)`.
    Reply,
    /// Character data written byte for byte as UTF-8: a double quote, "&", "<" and ">" as
    /// entities (an "&" always, character references included), an apostrophe, tab, line feed
    /// and carriage return as they are, each byte of a sequence that is not well-formed UTF-8
    /// (a stray or missing continuation byte, an overlong form, a surrogate, a value above
    /// U+10FFFF) as "?". Any other byte below 32 has no form: the text cannot be written.
    CharacterData
};

/// The text escaped in `mode`, appended to `out`. False, with `out` as it was, when the mode
/// has no form for one of its bytes; `Reply` always writes.
bool EncodeString(const std::string& text, std::string& out, XmlEscapeMode mode);

/// True when EncodeString replaces some byte of the text with U+FFFD (a byte below 32 other
/// than tab, line feed and carriage return).
bool hasForbiddenControlBytes(const std::string& text);

}  // namespace Util
}  // namespace Orvane
