#pragma once
// QueryFields: a few named fields of a command's query text, read in one pass.

#include <cstddef>
#include <string>

namespace Orvane {
namespace System {

/// One field asked of a query text: its name, and its value once found.
struct QueryField {
    QueryField(const char* fieldName) : name(fieldName) {}  // NOLINT: a list of names reads best
    const char* name;
    std::string value;
    bool found = false;
};

/// Reads the `count` fields of `query` (the text after "?": "name=value&...") as Poco's
/// HTMLForm reads a GET request's query and answers get() and has(): "+" is a blank and
/// percent escapes are decoded, in names and values; a name matches whatever the ASCII case;
/// a repeated name gives its first value; a field without "=" has an empty value. Each
/// field's `found` and `value` are set.
///
/// False, the fields then undefined, when the text holds what the form reads with more
/// care or refuses: a "#", a "%" without two hex digits after it, a leading byte-order mark,
/// 100 fields or more, or a name or value near the form's length limits. The caller reads
/// such a text with HTMLForm. Names and values are decoded by the form's own decoder.
bool readQueryFields(const std::string& query, QueryField* fields, std::size_t count);

}  // namespace System
}  // namespace Orvane
