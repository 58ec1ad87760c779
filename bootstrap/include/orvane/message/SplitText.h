#pragma once
// SplitText: the one way identities and version texts are cut into parts. Defined in this
// header, so that header-only types (PeerID) compile the same definition everywhere.

#include <cctype>
#include <string>
#include <vector>

namespace Orvane {
namespace Util {

/// The parts of `text` between the `separator` characters, each trimmed of white space at
/// both ends. Empty parts stay parts (",a" gives "" and "a"; "a,,b" three parts), except
/// that a separator at the very end of the text adds no empty last part ("a," gives "a";
/// "a, " gives "a" and ""). An empty text has no parts.
inline std::vector<std::string> splitTrimmed(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    const auto trimmed = [](const std::string& part) {
        std::string::size_type first = 0, last = part.size();
        while (first < last && std::isspace(static_cast<unsigned char>(part[first]))) ++first;
        while (last > first && std::isspace(static_cast<unsigned char>(part[last - 1]))) --last;
        return part.substr(first, last - first);
    };
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find(separator, start);
        if (end == std::string::npos) {
            parts.push_back(trimmed(text.substr(start)));
            return parts;
        }
        parts.push_back(trimmed(text.substr(start, end - start)));
        start = end + 1;
    }
    // Here the text was empty or ended in a separator, which closed the last part.
    return parts;
}

}  // namespace Util
}  // namespace Orvane
