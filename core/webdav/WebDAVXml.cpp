/*
 * Turns PROPFIND and LOCK bodies into plain values by way of a Poco DOM tree. Both parse functions
 * return an empty result for an empty body and otherwise go through parseDocument, which checks
 * the text before the parser gets it. The elements they look for are matched by namespace and
 * local name, so the client's choice of prefix does not matter.
 */
#include "WebDAVXml.h"

#include "orvane/message/XmlGuard.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/Exception.h>
#include <Poco/SAX/XMLReader.h>

namespace Orvane {
namespace Core {

namespace {

const std::string DAV_NS = "DAV:";

Poco::AutoPtr<Poco::XML::Document> parseDocument(const std::string& body)
{
    if (!isReadableWebDAVXml(body))
        throw Poco::DataFormatException("WebDAV body nested too deeply or not UTF-8 text");
    Poco::XML::DOMParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    return parser.parseString(body);
}

}  // namespace

bool isReadableWebDAVXml(const std::string& body)
{
    // The search covers the whole text, so a body that only quotes this spelling in a comment is
    // refused too.
    return Util::isReadableXml(body) && body.find("<!DOCTYPE") == std::string::npos;
}

std::set<std::string> parsePropfindBody(const std::string& body)
{
    std::set<std::string> names;
    if (body.empty()) return names;
    // The AutoPtr owns the tree; root, prop and child are borrowed from it and must not outlive
    // it.
    Poco::AutoPtr<Poco::XML::Document> document = parseDocument(body);
    Poco::XML::Element* root = document ? document->documentElement() : nullptr;
    if (!root) return names;
    Poco::XML::Element* prop = root->getChildElementNS(DAV_NS, "prop");
    if (!prop) return names;
    for (Poco::XML::Node* child = prop->firstChild(); child; child = child->nextSibling())
        names.insert(child->localName());
    return names;
}

WebDAVLockOwner parseLockBody(const std::string& body)
{
    WebDAVLockOwner owner;
    if (body.empty()) return owner;
    Poco::AutoPtr<Poco::XML::Document> document = parseDocument(body);
    Poco::XML::Element* root = document ? document->documentElement() : nullptr;
    if (!root) return owner;
    owner.hasDocument = true;
    Poco::XML::Element* element = root->getChildElementNS(DAV_NS, "owner");
    if (!element) return owner;
    Poco::XML::Element* href = element->getChildElementNS(DAV_NS, "href");
    if (href) {
        owner.isHref = true;
        // An empty href has no child node: text stays "" while isHref is already true.
        if (href->firstChild()) owner.text = href->firstChild()->nodeValue();
    } else {
        owner.text = element->innerText();
    }
    return owner;
}

}  // namespace Core
}  // namespace Orvane
