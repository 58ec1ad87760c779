#include "orvane/util/ContentDisposition.h"

#include <cstring>

namespace Orvane {
namespace Util {

namespace {

/// The text without control characters, double quotes and backslashes.
std::string clean(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
        out += static_cast<char>(c);
    }
    return out;
}

/// Printable ASCII kept; each non-ASCII character (a lead byte and its continuation bytes,
/// or a stray byte) becomes one "_".
std::string asciiFallback(const std::string& name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        out += '_';
        if (c >= 0xC0) {
            while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

/// RFC 5987 attr-char: kept as is in an extended parameter value.
bool isAttrChar(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$&+-.^_`|~", c) != nullptr;
}

std::string percentEncoded(const std::string& name)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (isAttrChar(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

std::string contentDisposition(const std::string& type, const std::string& fileName)
{
    const std::string name = clean(fileName);
    return clean(type) + "; filename=\"" + asciiFallback(name) + "\"; filename*=UTF-8''" +
           percentEncoded(name);
}

}  // namespace Util
}  // namespace Orvane
