#pragma once
// Checks of produced XML with a real parser (libxml2, the library of xmllint, read as
// `xmllint -` reads a document), independent of the code under test. In process: a suite
// asks thousands of times, and starting xmllint for each cost most of some suites' time.

#include "support/TestSupport.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// True when libxml2 reads `document` as well-formed XML.
bool xmlWellFormed(const std::string& document);

/// The string value of the XPath expression over `document`, as libxml2 decodes it ("" when
/// the document is not well-formed or the expression fails).
std::string xmlText(const std::string& document, const std::string& xpath);

/// The string values of the XPath expressions over `document`, as libxml2 decodes them;
/// false (and `texts` empty) when the document is not well-formed XML or an expression fails.
bool xmlTexts(const std::string& document, const std::vector<std::string>& xpaths,
              std::vector<std::string>& texts);

}  // namespace Test
}  // namespace Orvane
