/*
 * Converts names and paths for the three places they are written to, HTML, addresses and scripts,
 * and supplies the name helpers the listings use. The escapes are not interchangeable: each fits
 * one place, and running the same one twice changes the text again. nameLabel() works on raw text
 * and has to run before htmlText(). The functions keep no state and treat the text as UTF-8 bytes.
 */
#include "PorticoPageText.h"

#include "orvane/util/Sanitizers.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace Orvane {
namespace Portico {

std::string htmlText(const std::string& text) { return Util::htmlEscape(text); }

// Works byte by byte, so a two-byte character gives two escapes: "é" becomes "%C3%A9". A slash is
// encoded as well, which makes this fit for one path segment only; urlPath() handles whole paths.
std::string urlPart(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A plain char may be negative, which isalnum does not accept and which would give a
        // negative index into the digits below.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// Encodes the pieces between slashes and puts the slashes back, so leading, trailing and doubled
// ones survive: "a b/c/" gives "a%20b/c/". An empty path stays empty.
std::string urlPath(const std::string& path)
{
    std::string out;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = path.find('/', start);
        out += urlPart(path.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

// Returns the literal with its double quotes. Angle brackets and the ampersand are escaped too, so
// a name containing "</script>" cannot end the surrounding script element.
std::string jsString(const std::string& text)
{
    std::string out = "\"";
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 end a line in older JavaScript: E2 80 A8 and E2 80 A9.
        if (byte == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Skips two bytes here and the third through the loop's own increment.
            i += 2;
            continue;
        }
        if (byte == '"' || byte == '\'' || byte == '\\' || byte == '<' || byte == '>' ||
            byte == '&' || byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out + "\"";
}

namespace {

/// The byte offsets at which the UTF-8 characters of the text begin.
std::vector<std::size_t> characterStarts(const std::string& text)
{
    std::vector<std::size_t> starts;
    // Continuation bytes have the form 10xxxxxx; every other byte begins a character.
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

}  // namespace

// Lengths are counted in characters, so a cut never splits a UTF-8 sequence. With 50, 5 and 40, a
// name of 51 characters becomes 5 + 3 + 40 = 48. The head may not exceed the longest length, and
// the tail must be at least 1 and at most one more than that length, or the indexes leave the
// vector.
std::string nameLabel(const std::string& name, std::size_t longest, std::size_t head,
                      std::size_t tail)
{
    const std::vector<std::size_t> starts = characterStarts(name);
    if (starts.size() <= longest) return name;
    return name.substr(0, starts[head]) + "..." + name.substr(starts[starts.size() - tail]);
}

bool NameOrder::operator()(const std::string& a, const std::string& b) const
{
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // Reached for names that differ only in case. Without this comparison a map would treat
    // "Readme" and "readme" as one key and keep only the first.
    return a < b;
}

// Takes what follows the last dot, in its original case: "a.tar.gz" gives "gz", ".profile" gives
// "profile", and "name." or "name" gives an empty string.
std::string nameExtension(const std::string& name)
{
    const std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool isMusicExtension(const std::string& extension)
{
    return extension == "mp3" || extension == "MP3";
}

// Splits "a/b/c" into "a" and "b/c". Without a slash the tail keeps whatever the caller had in it.
// The head is written before the tail is read, so text and head must not be the same string.
void splitAtFirstSlash(const std::string& text, std::string& head, std::string& tail)
{
    const std::string::size_type slash = text.find('/');
    if (slash == std::string::npos) {
        head = text;
        return;
    }
    head = text.substr(0, slash);
    tail = text.substr(slash + 1);
}

}  // namespace Portico
}  // namespace Orvane
