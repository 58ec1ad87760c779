#pragma once
// Request heads of a chosen length, for the bounds of what the web server reads of a head.
#include <cstddef>
#include <string>

namespace Orvane {
namespace Test {

/// A request head of exactly `size` bytes that begins with `line` (a request line and its
/// "\r\n", and any header lines to come first), then fields of at most 8100 bytes: ended by its
/// empty line when `whole`, else cut inside its last field, so that it goes on. `size` must leave
/// room for a field.
inline std::string headOfSize(const std::string& line, std::size_t size, bool whole)
{
    std::string head = line;
    for (int i = 0; head.size() + 8100 < size; ++i)
        head += "X" + std::to_string(i) + ": " + std::string(7980, 'v') + "\r\n";
    const std::string end = whole ? "\r\n\r\n" : "";
    return head + "F: " + std::string(size - head.size() - 3 - end.size(), 'v') + end;
}

}  // namespace Test
}  // namespace Orvane
