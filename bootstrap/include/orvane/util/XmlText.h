#pragma once
// XmlText: file-system text made fit for an XML 1.0 document in UTF-8.

#include <string>

namespace Orvane {
namespace Util {

/// The text with every byte that does not belong to a well-formed UTF-8 sequence of a
/// character XML 1.0 allows replaced by U+FFFD (the bytes EF BF BD), one for each byte:
/// stray continuation bytes, truncated or overlong sequences, encoded surrogates, values
/// above U+10FFFF, and U+FFFE and U+FFFF. Bytes below 0x80 and every allowed sequence are
/// kept as they are, so text that is already valid comes back byte for byte.
std::string replaceNonXmlUtf8(const std::string& text);

/// True when replaceNonXmlUtf8 changes the text.
bool hasNonXmlUtf8(const std::string& text);

}  // namespace Util
}  // namespace Orvane
