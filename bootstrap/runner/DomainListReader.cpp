/*
 * Turns domain list text into field values by parsing it with TinyXML and loading the root element
 * into a variant row.
 */
#include "runner/DomainListReader.h"

#include "orvane/message/VariantRow.h"
#include "orvane/message/XmlGuard.h"

#include <tinyxml.h>

namespace Orvane {
namespace Misc {

bool DomainListReader::read(const std::string& text, std::vector<std::string>& domains)
{
    domains.clear();
    // Checked before TinyXML sees the text, so refused input never reaches the parser.
    if (!Util::isReadableXml(text)) return false;
    try {
        TiXmlDocument document;
        document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        if (document.Error() || !document.RootElement()) return false;
        Data::VariantRow list;
        list.fromXML(document.RootElement());
        for (Data::VariantField* field = list.getFirstField(); field; field = list.getNextField())
            domains.push_back(field->getString());
        return true;
    } catch (...) {
        // Drops values added before the exception, so a half-read list is not returned.
        domains.clear();
        return false;
    }
}

}  // namespace Misc
}  // namespace Orvane
