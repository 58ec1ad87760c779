#pragma once
// WebDAVXml: reading the XML bodies of PROPFIND and LOCK, and what text may be read.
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

/// True when `body` may be given to the XML reader: well-formed UTF-8 without NUL bytes,
/// elements nested no deeper than Util::MAX_XML_DEPTH, and no document type declaration
/// (whose entities could nest elements that the count of start tags does not see). The
/// reader builds a tree and takes it down again recursively, so deeper text could exhaust
/// the stack. The empty body is readable.
bool isReadableWebDAVXml(const std::string& body);

/// The local names of the children of the "prop" element (namespace "DAV:") directly below
/// the document element of a PROPFIND body, in byte order without repeats (a text child
/// gives ""). Empty for an empty body and for a body without "prop". Throws a
/// Poco::Exception for a body that is not readable (isReadableWebDAVXml, a
/// Poco::DataFormatException) or not well-formed XML (Poco::XML::SAXParseException).
std::set<std::string> parsePropfindBody(const std::string& body);

/// The owner of a LOCK body: the element "owner" (namespace "DAV:") directly below the
/// document element; its "href" child's first text when it has one, else its whole inner
/// text. Throws a Poco::Exception for a body that is not readable (isReadableWebDAVXml) or not
/// well-formed XML.
WebDAVLockOwner parseLockBody(const std::string& body);

}  // namespace Core
}  // namespace Orvane
