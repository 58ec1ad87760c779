#include "QueryFields.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>

namespace Orvane {
namespace System {

namespace {

// Below the form's own limits (fields, name and value lengths): a text that comes near them
// is left to the form, which decides whether it refuses it.
const std::size_t kMostFields = 99;
const std::size_t kLongestName = 1000;
const std::size_t kLongestValue = 64 * 1024;

/// Appends text[from, to) to `out` decoded as the form decodes it ("+" a blank, "%hh" its
/// byte); false at a "%" without two hex digits.
bool decodeInto(const std::string& text, std::size_t from, std::size_t to, std::string& out)
{
    // "+" is a blank before the escapes are decoded, as in the form (the decoder's own
    // option works only past a "?").
    std::string part = text.substr(from, to - from);
    std::replace(part.begin(), part.end(), '+', ' ');
    try {
        Poco::URI::decode(part, out);
        return true;
    } catch (const Poco::SyntaxException&) {
        return false;
    }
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
    std::string ignored;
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
        if (!decodeInto(query, start, equals, name)) return false;
        QueryField* first = nullptr;
        for (std::size_t f = 0; f < count && !first; ++f)
            if (!fields[f].found && Poco::icompare(name, fields[f].name) == 0) first = &fields[f];
        // Every value is checked: the form refuses the whole text for one bad escape.
        ignored.clear();
        if (equals < end && !decodeInto(query, equals + 1, end, first ? first->value : ignored))
            return false;
        if (first) first->found = true;
        start = end + 1;
    }
    return true;
}

}  // namespace System
}  // namespace Orvane
