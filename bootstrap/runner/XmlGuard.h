#pragma once
// XmlGuard: what text the XML reader may be given.

#include <string>

namespace Orvane {
namespace Plugin {

/// True when `text` is well-formed UTF-8 without NUL bytes. TinyXML, reading UTF-8, steps
/// over as many bytes as a lead byte announces: on text that breaks off inside a sequence
/// it reads past the end of the buffer. Readers of outside text refuse any other text.
bool isWellFormedUtf8(const std::string& text);

}  // namespace Plugin
}  // namespace Orvane
