/*
 * Turns Poco's SAX events into a flat list of records. The start of the record element opens a
 * fresh field map, any other start sets the current name and empties the text buffer, and an
 * ending element files the buffer in the open map. The end of the record element appends that map
 * to the list. The two parse functions connect a handler to the parser, whose exceptions pass
 * through to their caller.
 */
#include "OrvaneXmlHandler.h"

#include <Poco/Logger.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>

namespace Orvane {

OrvaneXmlHandler::OrvaneXmlHandler(const std::string& recordElement)
    : _locator(nullptr), _recordElement(recordElement), _inRecord(false)
{
}

OrvaneXmlHandler::~OrvaneXmlHandler() = default;

void OrvaneXmlHandler::logRecords() const
{
    Poco::Logger& root = Poco::Logger::root();
    // Leaves before the loop so that no strings are built when trace is off.
    if (!root.trace()) return;
    for (const XmlRecord& record : _records) {
        for (const auto& field : *record) root.trace(field.first + " : " + field.second);
    }
}

void OrvaneXmlHandler::setDocumentLocator(const Poco::XML::Locator* locator) { _locator = locator; }

void OrvaneXmlHandler::startDocument() { _records.clear(); }

void OrvaneXmlHandler::endDocument() {}

void OrvaneXmlHandler::startElement(const Poco::XML::XMLString&,
                                    const Poco::XML::XMLString& localName,
                                    const Poco::XML::XMLString&, const Poco::XML::Attributes&)
{
    if (localName == _recordElement) {
        _currentRecord = std::make_shared<XmlRecordFields>();
        _inRecord = true;
        return;
    }
    _currentElement = localName;
    // Drops the whitespace between siblings: with a line break between <a>1</a> and <b>2</b>, b
    // still gets just "2".
    _currentText.clear();
}

void OrvaneXmlHandler::endElement(const Poco::XML::XMLString&,
                                  const Poco::XML::XMLString& localName,
                                  const Poco::XML::XMLString&)
{
    if (localName == _recordElement) {
        _inRecord = false;
        _records.push_back(_currentRecord);
        return;
    }
    // Text outside a record is dropped; before the first record there is no map to write to.
    if (_inRecord) (*_currentRecord)[_currentElement] = _currentText;
}

void OrvaneXmlHandler::characters(const Poco::XML::XMLChar ch[], int start, int length)
{
    // Appends because the parser may deliver one element's text in several calls, for instance
    // around an entity such as &amp;.
    _currentText.append(ch + start, static_cast<std::size_t>(length));
}

void OrvaneXmlHandler::ignorableWhitespace(const Poco::XML::XMLChar[], int, int) {}
void OrvaneXmlHandler::processingInstruction(const Poco::XML::XMLString&,
                                             const Poco::XML::XMLString&)
{
}
void OrvaneXmlHandler::startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&)
{
}
void OrvaneXmlHandler::endPrefixMapping(const Poco::XML::XMLString&) {}
void OrvaneXmlHandler::skippedEntity(const Poco::XML::XMLString&) {}
void OrvaneXmlHandler::startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                const Poco::XML::XMLString&)
{
}
void OrvaneXmlHandler::endDTD() {}
void OrvaneXmlHandler::startEntity(const Poco::XML::XMLString&) {}
void OrvaneXmlHandler::endEntity(const Poco::XML::XMLString&) {}
void OrvaneXmlHandler::startCDATA() {}
void OrvaneXmlHandler::endCDATA() {}
void OrvaneXmlHandler::comment(const Poco::XML::XMLChar[], int, int) {}

void parseXMLRecords(OrvaneXmlHandler& handler, std::istream& input)
{
    Poco::XML::SAXParser parser;
    // The handler compares local names, so an element x:lock has to arrive as "lock".
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setContentHandler(&handler);
    // The property travels as an untyped pointer, so the cast must pick the LexicalHandler base,
    // whose address can differ from the handler's own.
    parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                       static_cast<Poco::XML::LexicalHandler*>(&handler));
    Poco::XML::InputSource source(input);
    parser.parse(&source);
}

XmlRecordList parseXMLRecords(const std::string& recordElement, std::istream& input)
{
    OrvaneXmlHandler handler(recordElement);
    parseXMLRecords(handler, input);
    return handler.getRecords();
}

}  // namespace Orvane
