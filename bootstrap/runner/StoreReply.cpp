/*
 * Judges a store reply and prepares its text for the log. The judgement parses the reply as XML,
 * while the removal of pass values is a plain text scan, so it also works on replies that do not
 * parse.
 */
#include "runner/StoreReply.h"

#include "runner/ManifestReader.h"
#include "orvane/message/XmlGuard.h"

#include <tinyxml.h>

namespace Orvane {
namespace Plugin {

namespace {

std::string textOf(const TiXmlElement* element, const std::string& fallback)
{
    if (!element) return fallback;
    const char* text = element->GetText();
    return text ? std::string(text) : fallback;
}

}  // namespace

bool StoreReply::accepted(const std::string& body, std::string& pass)
{
    // Runs before the parser because TinyXML descends recursively into nested elements.
    if (!Util::isReadableXml(body)) return false;
    TiXmlDocument document;
    document.Parse(body.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return false;
    const TiXmlElement* result = document.FirstChildElement("result");
    if (!result) return false;
    const TiXmlElement* code = result->FirstChildElement("code");
    if (!code) return false;
    const std::string passText = textOf(result->FirstChildElement("pass"), "");
    // A code without text reads as "0" and is refused. The comparison is on text, so "01" is
    // refused too.
    if (textOf(code, "0") != "1" || passText.empty()) return false;
    pass = passText;
    return true;
}

std::string StoreReply::withoutPass(const std::string& body)
{
    std::string text = body;
    std::string::size_type at = 0;
    while ((at = text.find("<pass", at)) != std::string::npos) {
        // 5 is the length of "<pass".
        const std::string::size_type nameEnd = at + 5;
        // Only the element "pass" itself, not "<password>" or "<passes>".
        if (nameEnd < text.size() && text[nameEnd] != '>' && text[nameEnd] != '/' &&
            text[nameEnd] != ' ' && text[nameEnd] != '\t' && text[nameEnd] != '\r' &&
            text[nameEnd] != '\n') {
            at = nameEnd;
            continue;
        }
        const std::string::size_type tagEnd = text.find('>', nameEnd);
        if (tagEnd == std::string::npos) {
            text.erase(at);  // an unfinished tag: nothing after it is shown
            break;
        }
        if (text[tagEnd - 1] == '/') {
            at = tagEnd + 1;
            continue;
        }
        const std::string::size_type close = text.find("</pass", tagEnd + 1);
        if (close == std::string::npos) {
            text.erase(tagEnd + 1);  // an unclosed element: its text runs to the end
            break;
        }
        text.erase(tagEnd + 1, close - tagEnd - 1);
        // 6 is the length of "</pass", which now starts right after the opening tag. With
        // "<pass>ab</pass>", tagEnd is 5 and close is 8: two characters go, and the search resumes
        // at 12.
        at = tagEnd + 1 + 6;
    }
    return text;
}

}  // namespace Plugin
}  // namespace Orvane
