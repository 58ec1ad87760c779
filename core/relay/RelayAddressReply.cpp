/*
 * Reads one address out of an XML reply, returning an empty string at the first check that fails.
 */
#include "RelayAddressReply.h"

#include "orvane/message/XmlGuard.h"

#include <tinyxml.h>

namespace Orvane {
namespace Core {

std::string relayAddressOfReply(const std::string& body)
{
    if (!Util::isReadableXml(body)) return std::string();
    TiXmlDocument document;
    document.Parse(body.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = document.RootElement();
    if (document.Error() || root == nullptr || std::string(root->Value()) != "relay")
        return std::string();
    const TiXmlElement* ip = root->FirstChildElement("ip");
    // GetText returns null when the element holds no text, and building a std::string from null is
    // undefined behaviour.
    if (ip == nullptr || ip->GetText() == nullptr) return std::string();
    return ip->GetText();
}

}  // namespace Core
}  // namespace Orvane
