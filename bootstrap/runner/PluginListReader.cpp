/*
 * Parses a plug-in list and turns each child of its root into one manifest entry, leaving the
 * reading of the fields to ManifestReader.
 */
#include "runner/PluginListReader.h"

#include "orvane/message/XmlGuard.h"

#include <tinyxml.h>

namespace Orvane {
namespace Patch {

bool PluginListReader::read(const std::string& text,
                            const Plugin::ManifestReader::Translate& translate,
                            std::vector<Plugin::Manifest::ManifestData>& entries)
{
    // Each entry's fields are one level below it: the list needs three levels.
    if (!Util::isReadableXml(text)) return false;
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // Document and root are both checked before the first append, so a false result leaves
    // `entries` as it was.
    if (document.Error()) return false;
    const TiXmlElement* root = document.RootElement();
    if (!root || root->ValueStr() != "PluginList") return false;
    for (const TiXmlElement* item = root->FirstChildElement(); item;
         item = item->NextSiblingElement()) {
        Plugin::Manifest::ManifestData data;
        Plugin::ManifestReader::readMeta(item, data, translate);
        entries.push_back(data);
    }
    // A root without children is a valid, empty list.
    return true;
}

}  // namespace Patch
}  // namespace Orvane
