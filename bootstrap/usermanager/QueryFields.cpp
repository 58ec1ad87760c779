#include "QueryFields.h"

namespace Orvane {
namespace System {

namespace {

// Below the form's own limits (fields, name and value lengths): a text that comes near them
// is left to the form, which decides whether it refuses it.
const std::size_t kMostFields = 99;
const std::size_t kLongestName = 1000;
const std::size_t kLongestValue = 64 * 1024;

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

/// Appends the decoded text[from, to) to `out` ("+" a blank, "%hh" its byte), or only checks
/// it when `out` is null; false at a "%" without two hex digits.
bool decodeInto(const std::string& text, std::size_t from, std::size_t to, std::string* out)
{
    for (std::size_t i = from; i < to; ++i) {
        char c = text[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            const int high = i + 1 < to ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < to ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (out) *out += c;
    }
    return true;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(const std::string& decoded, const char* name)
{
    std::size_t i = 0;
    for (; i < decoded.size(); ++i)
        if (name[i] == '\0' || lowerAscii(decoded[i]) != lowerAscii(name[i])) return false;
    return name[i] == '\0';
}

}  // namespace

bool readQueryFields(const std::string& query, QueryField* fields, std::size_t count)
{
    for (std::size_t f = 0; f < count; ++f) {
        fields[f].value.clear();
        fields[f].found = false;
    }
    if (query.find('#') != std::string::npos || query.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return false;
    std::string name;
    std::size_t seen = 0;
    std::size_t start = 0;
    while (start < query.size()) {
        if (++seen > kMostFields) return false;
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::size_t equals = query.find('=', start);
        if (equals > end) equals = end;
        if (equals - start > kLongestName || end - equals > kLongestValue) return false;
        name.clear();
        if (!decodeInto(query, start, equals, &name)) return false;
        QueryField* first = nullptr;
        for (std::size_t f = 0; f < count && !first; ++f)
            if (!fields[f].found && sameName(name, fields[f].name)) first = &fields[f];
        // Every value is checked: the form refuses the whole text for one bad escape.
        if (equals < end && !decodeInto(query, equals + 1, end, first ? &first->value : nullptr))
            return false;
        if (first) first->found = true;
        start = end + 1;
    }
    return true;
}

}  // namespace System
}  // namespace Orvane
