#include "orvane/util/EncodeString.h"

#include <cctype>

namespace Orvane {
namespace Util {

namespace {

// The length of the hexadecimal character reference that starts at `pos`, or 0 when the
// bytes there are not one ("&#x", hex digits, ";", a code point from 1 to 0x10FFFF).
std::size_t characterReferenceLength(const std::string& text, std::size_t pos)
{
    if (text.compare(pos, 3, "&#x") != 0)
        return 0;
    std::size_t end = pos + 3;
    unsigned long value = 0;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[end])));
        value = value * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'a' + 10);
        if (value > 0x10FFFF)
            return 0;
        ++end;
    }
    if (end == pos + 3 || end >= text.size() || text[end] != ';' || value == 0)
        return 0;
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
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c < 32) {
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

}  // namespace Util
}  // namespace Orvane
