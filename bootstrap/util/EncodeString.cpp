#include "orvane/util/EncodeString.h"

#include <cctype>

namespace Orvane {
namespace Util {

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
const char replacementCharacter[] = "\xEF\xBF\xBD";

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

}  // namespace

void EncodeString(const std::string& text, std::string& out)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': {
            const std::size_t reference = characterReferenceLength(text, i);
            if (reference != 0) {
                out.append(text, i, reference);
                i += reference - 1;
            } else {
                out += "&amp;";
            }
            break;
        }
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            if (isForbiddenControl(c)) {
                out += replacementCharacter;
            } else if (c < 32) {
                out += "&#x";
                out += hexDigits[c >> 4];
                out += hexDigits[c & 0x0F];
                out += ';';
            } else {
                out += static_cast<char>(c);
            }
        }
    }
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
