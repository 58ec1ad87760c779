#pragma once
// Checks of produced XML with a real parser (xmllint), independent of the code under test.

#include "support/TestSupport.h"

#include <string>
#include <vector>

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

/// The string values of the XPath expressions over `document`, as xmllint decodes them, read
/// in one run of xmllint; false (and `texts` empty) when xmllint does not read the document as
/// well-formed XML.
inline bool xmlTexts(const std::string& document, const std::vector<std::string>& xpaths,
                     std::vector<std::string>& texts)
{
    // The values joined by a line no value of a test holds.
    static const std::string kBetween = "\n-- xmllint value --\n";
    texts.clear();
    if (xpaths.empty()) return xmlWellFormed(document);
    std::string expression = "concat(''";
    for (const std::string& xpath : xpaths) {
        if (&xpath != &xpaths.front()) expression += ", \"" + kBetween + "\"";
        expression += ", string(" + xpath + ")";
    }
    expression += ")";
    const ToolResult run = runTool("xmllint", {"--xpath", expression, "-"}, document);
    if (run.exitCode != 0) return false;
    std::string all = run.out;
    if (!all.empty() && all.back() == '\n') all.pop_back();  // xmllint's own line break
    for (std::size_t from = 0;;) {
        const std::size_t at = all.find(kBetween, from);
        texts.push_back(all.substr(from, at == std::string::npos ? at : at - from));
        if (at == std::string::npos) break;
        from = at + kBetween.size();
    }
    return texts.size() == xpaths.size();
}

}  // namespace Test
}  // namespace Orvane
