#include "orvane/util/XmlText.h"

namespace Orvane {
namespace Util {

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
const char replacementCharacter[] = "\xEF\xBF\xBD";

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence of an XML 1.0 character that starts at
// `pos` (1 for a byte below 0x80), or 0 when the bytes there are not one.
std::size_t sequenceLength(const std::string& text, std::size_t pos)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned long value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;  // a continuation byte, an overlong lead (C0, C1) or beyond U+10FFFF
    }
    if (text.size() - pos < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[pos + i]);
        if (!isContinuation(c)) return 0;
        value = (value << 6) | (c & 0x3F);
    }
    static const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF) return 0;  // overlong or too large
    if (value >= 0xD800 && value <= 0xDFFF) return 0;            // a surrogate
    if (value == 0xFFFE || value == 0xFFFF) return 0;            // not an XML character
    return length;
}

}  // namespace

std::string replaceNonXmlUtf8(const std::string& text)
{
    if (!hasNonXmlUtf8(text)) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            out += replacementCharacter;
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

bool hasNonXmlUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) return true;
        i += length;
    }
    return false;
}

}  // namespace Util
}  // namespace Orvane
