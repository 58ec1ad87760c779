#pragma once
// WebDAVXml: reading the XML bodies of PROPFIND and LOCK.
#include <set>
#include <string>

namespace Orvane {
namespace Core {

/// The owner a LOCK body names.
struct WebDAVLockOwner {
    /// True when the body has a document element (a LOCK without one is refused).
    bool hasDocument = false;
    /// True when "owner" holds an "href": `text` is then that href's text.
    bool isHref = false;
    /// The owner text ("" without an "owner" element).
    std::string text;
};

/// The local names of the children of the "prop" element (namespace "DAV:") directly below
/// the document element of a PROPFIND body, in byte order without repeats (a text child
/// gives ""). Empty for an empty body and for a body without "prop". Throws a
/// Poco::Exception (Poco::XML::SAXParseException) for a body that is not well-formed XML.
std::set<std::string> parsePropfindBody(const std::string& body);

/// The owner of a LOCK body: the element "owner" (namespace "DAV:") directly below the
/// document element; its "href" child's first text when it has one, else its whole inner
/// text. Throws a Poco::Exception for a body that is not well-formed XML.
WebDAVLockOwner parseLockBody(const std::string& body);

}  // namespace Core
}  // namespace Orvane
