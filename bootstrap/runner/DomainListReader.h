#pragma once
// DomainListReader: the candidate domains of a domain list's text.

#include <string>
#include <vector>

namespace Orvane {
namespace Misc {

/// Reads the text of "domainlist.xml": a variant row whose every field value is one candidate
/// domain, in the row's order (ascending field names). The text may come from anywhere: it
/// is refused unless it is well-formed UTF-8 (the XML reader would read past a sequence cut
/// short), a parsable document with a root element and known field types.
class DomainListReader {
public:
    /// Replaces `domains` with the list's values; false (and `domains` empty) when the text
    /// is refused. A list without fields is read (true) and gives none.
    static bool read(const std::string& text, std::vector<std::string>& domains);
};

}  // namespace Misc
}  // namespace Orvane
