// libFuzzer target: file-system text made fit for XML, on arbitrary bytes.
//
// Valid text comes back unchanged, the result is always valid (a second pass keeps it), and
// every input byte gives at most the three bytes of U+FFFD.

#include "orvane/util/XmlText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = Orvane::Util::replaceNonXmlUtf8(text);
    if (Orvane::Util::hasNonXmlUtf8(shown)) std::abort();
    if (!Orvane::Util::hasNonXmlUtf8(text) && shown != text) std::abort();
    if (shown.size() > 3 * text.size()) std::abort();
    return 0;
}
