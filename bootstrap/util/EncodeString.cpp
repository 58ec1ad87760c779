#include "orvane/util/EncodeString.h"

#include <cctype>

namespace Orvane {
namespace Util {

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
const char kReplacementCharacter[] = "\xEF\xBF\xBD";

// A control byte that XML 1.0 does not allow, not even as a character reference.
bool isForbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// True when XML 1.0 allows the code point in a document (its production Char).
bool isXmlChar(unsigned long value)
{
    return value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
           (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
}

// The length of the hexadecimal character reference that starts at `pos`, or 0 when the
// bytes there are not one ("&#x", hex digits, ";", a code point that XML 1.0 allows).
std::size_t characterReferenceLength(const std::string& text, std::size_t pos)
{
    if (text.compare(pos, 3, "&#x") != 0) return 0;
    std::size_t end = pos + 3;
    unsigned long value = 0;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[end])));
        value = value * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'a' + 10);
        if (value > 0x10FFFF) return 0;
        ++end;
    }
    if (end == pos + 3 || end >= text.size() || text[end] != ';' || !isXmlChar(value)) return 0;
    return end + 1 - pos;
}

/// The entity of a markup character other than "&" (the apostrophe's only when
/// `apostrophe`), or null.
const char* markupEntity(unsigned char c, bool apostrophe)
{
    switch (c) {
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return apostrophe ? "&apos;" : nullptr;
    default:
        return nullptr;
    }
}

/// The length of the well-formed UTF-8 sequence of two to four bytes that starts at `pos`,
/// or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(const std::string& text, std::size_t pos)
{
    const std::size_t size = text.size();
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (c >= 0xF5) length = 0;
    bool valid = length > 0 && pos + length <= size;
    for (std::size_t k = 1; valid && k < length; ++k)
        valid = (static_cast<unsigned char>(text[pos + k]) & 0xC0) == 0x80;
    if (valid && length == 3) {
        const unsigned char d = static_cast<unsigned char>(text[pos + 1]);
        valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
    } else if (valid && length == 4) {
        const unsigned char d = static_cast<unsigned char>(text[pos + 1]);
        valid = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    return valid ? length : 0;
}

/// `XmlEscapeMode::CharacterData`; false at the first byte it has no form for.
bool encodeCharacterData(const std::string& text, std::string& out)
{
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (isForbiddenControl(c)) return false;
            const char* entity = c == '&' ? "&amp;" : markupEntity(c, false);
            if (entity) {
                out += entity;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text, i);
        if (length != 0) {
            out.append(text, i, length);
            i += length;
        } else {
            out += '?';
            ++i;
        }
    }
    return true;
}

}  // namespace

bool EncodeString(const std::string& text, std::string& out, XmlEscapeMode mode)
{
    if (mode == XmlEscapeMode::Reply) {
        EncodeString(text, out);
        return true;
    }
    const std::size_t mark = out.size();
    if (encodeCharacterData(text, out)) return true;
    out.resize(mark);
    return false;
}

void EncodeString(const std::string& text, std::string& out)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '&') {
            const std::size_t reference = characterReferenceLength(text, i);
            if (reference != 0) {
                out.append(text, i, reference);
                i += reference - 1;
            } else {
                out += "&amp;";
            }
        } else if (const char* entity = markupEntity(c, true)) {
            out += entity;
        } else if (isForbiddenControl(c)) {
            out += kReplacementCharacter;
        } else if (c < 32) {
            out += "&#x";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0x0F];
            out += ';';
        } else {
            out += static_cast<char>(c);
        }
    }
}

void appendElement(std::string& out, const char* name, const std::string& text)
{
    out += '<';
    out += name;
    out += '>';
    EncodeString(text, out);
    out += "</";
    out += name;
    out += '>';
}

std::string EncodeString(const std::string& text)
{
    std::string out;
    EncodeString(text, out);
    return out;
}

bool hasForbiddenControlBytes(const std::string& text)
{
    for (const char c : text)
        if (isForbiddenControl(static_cast<unsigned char>(c))) return true;
    return false;
}

}  // namespace Util
}  // namespace Orvane
