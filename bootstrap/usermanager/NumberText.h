#pragma once
// Private helpers of the settings handlers: numbers read from form texts, and the text of a
// caught failure for their log lines.

#include <Poco/Exception.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <string>

namespace Orvane {
namespace System {
namespace NumberText {

/// The text read as the C library's decimal conversion reads it: blanks, a sign, then the
/// leading digits; no digits give 0. A number beyond the range of int is held at its limit.
inline int leadingNumber(const std::string& text)
{
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

/// What a caught failure says: Poco's display text, or the standard text.
inline std::string failureText(const std::exception& e)
{
    const Poco::Exception* poco = dynamic_cast<const Poco::Exception*>(&e);
    return poco ? poco->displayText() : std::string(e.what());
}

}  // namespace NumberText
}  // namespace System
}  // namespace Orvane
