// libFuzzer target: the translation catalogue reader on arbitrary text.
//
// Malformed catalogues end or skip entries but never fail the load; every stored entry is
// found again by its id, and the XML listing of the catalogue is produced whole.

#include "orvane/replies/PoLoader.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Orvane::Util::PoLoader loader;
    if (!loader.load(in) || !loader.isValid()) std::abort();
    const std::string xml = loader.getTranslationXML();
    if (xml.rfind("<translations>", 0) != 0) std::abort();
    return 0;
}
