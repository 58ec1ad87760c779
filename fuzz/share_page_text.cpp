// libFuzzer target: the share pages' writing of names and paths from another's bytes.
//
// The input is a name (up to the first NUL) and a second name after it. Whatever the bytes,
// the HTML text holds no markup character, the percent-encoded forms decode to the name
// again, the JavaScript literal cannot end its string or its script element, the label stays
// within its character count, and the order of names is a strict order.

#include "PorticoPageText.h"

#include <Poco/URI.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool holdsAny(const std::string& text, const char* characters)
{
    return text.find_first_of(characters) != std::string::npos;
}

std::size_t characterCount(const std::string& text)
{
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Orvane::Portico;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string::size_type nul = input.find('\0');
    const std::string name = input.substr(0, nul);
    const std::string other = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    const std::string html = htmlText(name);
    if (holdsAny(html, "<>\"'")) std::abort();

    const std::string part = urlPart(name);
    if (part.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                               "-_.~%") != std::string::npos)
        std::abort();
    std::string decoded;
    Poco::URI::decode(part, decoded);
    if (decoded != name) std::abort();
    const std::string path = urlPath(name);
    decoded.clear();
    Poco::URI::decode(path, decoded);
    if (decoded != name) std::abort();

    const std::string literal = jsString(name);
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') std::abort();
    const std::string inner = literal.substr(1, literal.size() - 2);
    if (holdsAny(inner, "\"'<>&\n\r")) std::abort();
    for (std::string::size_type i = 0; i < inner.size(); ++i) {
        // Every backslash starts an escape of its own: none escapes the closing quote.
        if (inner[i] == '\\') {
            if (i + 1 >= inner.size()) std::abort();
            ++i;
        }
    }

    const std::size_t characters = characterCount(name);
    const std::string label = nameLabel(name, 30, 20, 7);
    if (characters <= 30 ? label != name : characterCount(label) != 30) std::abort();
    // The pages' own sizes: never more characters than the longest allowed.
    if (characterCount(nameLabel(name, 50, 5, 40)) > 50) std::abort();
    if (characterCount(nameLabel(name, 20, 5, 12)) > 20) std::abort();

    const NameOrder before;
    if (before(name, name)) std::abort();
    if (before(name, other) && before(other, name)) std::abort();
    if (name != other && !before(name, other) && !before(other, name)) std::abort();

    std::string head, tail = "kept";
    splitAtFirstSlash(name, head, tail);
    if (name.find('/') == std::string::npos ? (head != name || tail != "kept")
                                            : head + "/" + tail != name)
        std::abort();
    return 0;
}
