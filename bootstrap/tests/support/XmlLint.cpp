/*
 * Parses XML held in memory with libxml2 and returns the string values of XPath expressions over
 * it. xmlText hands its one expression to xmlTexts, which parses the document once and evaluates
 * its whole list in one context; xmlWellFormed stops after the parse. A null document from the
 * parse step is how malformed input shows up in both paths.
 */
#include "support/XmlLint.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <memory>

namespace Orvane {
namespace Test {

namespace {

// As xmllint reads a document (no entity substitution, no DTD loaded), with its complaints
// kept off the test's output.
const int kXmlLintOptions = XML_PARSE_COMPACT | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR |
                            XML_PARSE_NOWARNING;

struct XmlLintDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlLintContextFree {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XmlLintObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
using XmlLintDoc = std::unique_ptr<xmlDoc, XmlLintDocFree>;

/// Swallows libxml2's complaints about expressions (the parse's are off by option).
void xmlLintQuiet(void*, const char*, ...) {}

XmlLintDoc xmlLintRead(const std::string& document)
{
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
    // Without the recover option, malformed or empty input gives null rather than a partial tree.
    return XmlLintDoc(xmlReadMemory(document.data(), static_cast<int>(document.size()), "-",
                                    nullptr, kXmlLintOptions));
}

/// The string value of `expression` in `context`; false when it fails.
bool xmlLintString(xmlXPathContext* context, const std::string& expression, std::string& text)
{
    xmlSetGenericErrorFunc(nullptr, xmlLintQuiet);
    std::unique_ptr<xmlXPathObject, XmlLintObjectFree> value(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context));
    // Null puts libxml2's default handler back, not one that was set before the call.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    if (!value || value->type != XPATH_STRING || !value->stringval) return false;
    text = reinterpret_cast<const char*>(value->stringval);
    return true;
}

}  // namespace

bool xmlWellFormed(const std::string& document) { return xmlLintRead(document) != nullptr; }

// An empty result can mean malformed XML, a bad expression, no match or an empty element.
std::string xmlText(const std::string& document, const std::string& xpath)
{
    std::vector<std::string> texts;
    return xmlTexts(document, {xpath}, texts) ? texts.front() : std::string();
}

bool xmlTexts(const std::string& document, const std::vector<std::string>& xpaths,
              std::vector<std::string>& texts)
{
    texts.clear();
    const XmlLintDoc doc = xmlLintRead(document);
    if (!doc) return false;
    // Declared after `doc`, so it is freed first: the context points into the document.
    std::unique_ptr<xmlXPathContext, XmlLintContextFree> context(xmlXPathNewContext(doc.get()));
    if (!context) return false;
    for (const std::string& xpath : xpaths) {
        std::string text;
        // string() turns any result into text: with two matches, "count(//a)" gives "2" and "//a"
        // the first one's text. No match gives "" and still succeeds.
        if (!xmlLintString(context.get(), "string(" + xpath + ")", text)) {
            texts.clear();
            return false;
        }
        texts.push_back(text);
    }
    return true;
}

}  // namespace Test
}  // namespace Orvane
