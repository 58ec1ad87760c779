/*
 * Drains a stream into one string and lets TinyXML parse it only once the XML guard accepts it.
 */
#include "VariantXml.h"

#include "orvane/message/XmlGuard.h"

#include <Poco/File.h>
#include <tinyxml.h>

#include <istream>
#include <string>

namespace Orvane {
namespace Data {

bool loadVariantXml(std::istream& in, TiXmlDocument& doc)
{
    std::string text;
    char block[8192];
    // The last short block fails the read but still counts: 10000 bytes arrive as 8192, then 1808.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        text.append(block, static_cast<std::size_t>(in.gcount()));
    if (!Util::isReadableXml(text)) return false;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !doc.Error() && doc.RootElement() != nullptr;
}

}  // namespace Data
}  // namespace Orvane
