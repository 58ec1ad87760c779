// libFuzzer target: the plug-in list reader on arbitrary text.
//
// Text nested too deeply is refused before the XML reader sees it; a document whose root is
// "PluginList" gives one entry per element child, anything else none.

#include "runner/PluginListReader.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<Orvane::Plugin::Manifest::ManifestData> entries;
    const bool read = Orvane::Patch::PluginListReader::read(
        text, [](const std::string& t) { return t; }, entries);
    if (!read && !entries.empty()) std::abort();
    if (read) {
        TiXmlDocument document;
        document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        std::size_t children = 0;
        for (const TiXmlElement* e = document.RootElement()->FirstChildElement(); e;
             e = e->NextSiblingElement())
            ++children;
        if (children != entries.size()) std::abort();
    }
    return 0;
}
