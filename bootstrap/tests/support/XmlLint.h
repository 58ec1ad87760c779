#pragma once
// Checks of produced XML with a real parser (xmllint), independent of the code under test.

#include "support/TestSupport.h"

#include <string>

namespace Orvane {
namespace Test {

/// True when xmllint reads `document` as well-formed XML.
inline bool xmlWellFormed(const std::string& document)
{
    return runTool("xmllint", {"--noout", "-"}, document).exitCode == 0;
}

/// The string value of the XPath expression over `document`, as xmllint decodes it.
inline std::string xmlText(const std::string& document, const std::string& xpath)
{
    std::string text = runTool("xmllint", {"--xpath", "string(" + xpath + ")", "-"}, document).out;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();  // xmllint ends the value with a line break of its own
    return text;
}

}  // namespace Test
}  // namespace Orvane
