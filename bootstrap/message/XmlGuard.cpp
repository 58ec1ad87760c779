/*
 * Checks text before an XML parser sees it, in two passes: the bytes must be strict UTF-8 without
 * NUL, and elements may not nest deeper than a limit. Neither pass builds a tree or keeps state
 * between calls. The nesting pass only counts tags, so malformed markup can get through it and is
 * left to the parser.
 */
#include "orvane/message/XmlGuard.h"

namespace Orvane {
namespace Util {

namespace {

/// The position after the first `end` at or after `from`; npos when there is none.
std::string::size_type after(const std::string& text, std::string::size_type from, const char* end)
{
    const std::string::size_type at = text.find(end, from);
    return at == std::string::npos ? at : at + std::char_traits<char>::length(end);
}

}  // namespace

bool isWellFormedUtf8(const std::string& text)
{
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned long codePoint = 0;
        // NUL is valid UTF-8 but refused here: loadVariantXml hands the text on as a C string,
        // which would end at the first NUL.
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;  // a continuation byte, or 0xF8 and above
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > size) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        static const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The table is indexed by sequence length. The bytes C0 AF decode to 0x2F, below the 0x80
        // that two bytes must reach, so they are refused; E2 82 AC gives 0x20AC and passes.
        if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool xmlNestingWithin(const std::string& text, int limit)
{
    int depth = 0;
    std::string::size_type i = 0;
    const std::string::size_type n = text.size();
    while (i < n) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // Comments and CDATA must be tested before the plain "<!" case, which would stop at the
        // first ">" inside them and count the tags that follow.
        if (text.compare(i, 4, "<!--") == 0) {
            i = after(text, i + 4, "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = after(text, i + 9, "]]>");
        } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
            i = after(text, i + 2, ">");
        } else if (text.compare(i, 2, "</") == 0) {
            --depth;
            i = after(text, i + 2, ">");
        } else {
            // A start tag: up to its ">" outside quoted attribute values.
            std::string::size_type j = i + 1;
            char quote = 0;
            for (; j < n; ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= n) return true;  // unterminated: the reader refuses it
            // A self-closing tag leaves the depth alone. With a limit of 2, a, b and an empty c
            // inside each other pass, while an opened c makes the depth 3 and fails.
            if (text[j - 1] != '/' && ++depth > limit) return false;
            i = j + 1;
        }
        if (i == std::string::npos) return true;
    }
    return true;
}

bool isReadableXml(const std::string& text, int limit)
{
    return isWellFormedUtf8(text) && xmlNestingWithin(text, limit);
}

}  // namespace Util
}  // namespace Orvane
