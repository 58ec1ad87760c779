#pragma once
// OrvaneXmlHandler: a server reply read as a flat list of records.

#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>

#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {

/// One occurrence of the record element: the text of each element inside it, by local name.
typedef std::map<std::string, std::string> XmlRecordFields;
typedef std::shared_ptr<XmlRecordFields> XmlRecord;
/// Records in the order their record elements end.
typedef std::vector<XmlRecord> XmlRecordList;

/// A SAX content and lexical handler that collects every element named `recordElement`
/// (local name, attributes ignored) as one record. Inside a record, the text collected since
/// the most recently started element is stored under that element's name when any element
/// ends: for the flat records the server sends each child keeps its own text and a name met
/// twice keeps the later text; an element that holds further elements re-assigns its last
/// child's entry. One handler serves one parse on one thread.
class OrvaneXmlHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    explicit OrvaneXmlHandler(const std::string& recordElement);
    ~OrvaneXmlHandler() override;

    /// The records so far (the list is a copy, the records are shared).
    XmlRecordList getRecords() const { return _records; }
    /// Writes each field of each record as name + " : " + text, at trace level on the root
    /// logger.
    void logRecords() const;

    // ContentHandler
    void setDocumentLocator(const Poco::XML::Locator* locator) override;
    void startDocument() override;
    void endDocument() override;
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname,
                      const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;
    void ignorableWhitespace(const Poco::XML::XMLChar ch[], int start, int length) override;
    void processingInstruction(const Poco::XML::XMLString& target,
                               const Poco::XML::XMLString& data) override;
    void startPrefixMapping(const Poco::XML::XMLString& prefix,
                            const Poco::XML::XMLString& uri) override;
    void endPrefixMapping(const Poco::XML::XMLString& prefix) override;
    void skippedEntity(const Poco::XML::XMLString& name) override;

    // LexicalHandler
    void startDTD(const Poco::XML::XMLString& name, const Poco::XML::XMLString& publicId,
                  const Poco::XML::XMLString& systemId) override;
    void endDTD() override;
    void startEntity(const Poco::XML::XMLString& name) override;
    void endEntity(const Poco::XML::XMLString& name) override;
    void startCDATA() override;
    void endCDATA() override;
    void comment(const Poco::XML::XMLChar ch[], int start, int length) override;

private:
    const Poco::XML::Locator* _locator;
    const std::string _recordElement;
    XmlRecordList _records;
    XmlRecord _currentRecord;
    bool _inRecord;
    std::string _currentElement;
    std::string _currentText;
};

/// Parses `input` (namespace processing on) and collects its `recordElement` records. A reply
/// that is not well-formed XML, an empty one included, raises the parser's exception (a
/// Poco::Exception); one without any record element gives an empty list.
XmlRecordList parseXMLRecords(const std::string& recordElement, std::istream& input);

/// Parses with `handler` as above (the connector keeps the handler to log the records).
void parseXMLRecords(OrvaneXmlHandler& handler, std::istream& input);

}  // namespace Orvane
