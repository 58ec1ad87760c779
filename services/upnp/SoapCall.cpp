/*
 * Picks a SOAP call apart by searching the text for tags, without an XML parser. readSoapCall()
 * finds the first element in the Body, takes its name as the action, then walks its children and
 * passes their text through unescapeSoapText().
 */
#include "upnp/SoapCall.h"

namespace Orvane {
namespace Services {

namespace {

// Decodes in one pass and goes on behind each entity, so "&amp;lt;" becomes "&lt;" and not "<". An
// ampersand that starts none of the five entities is copied as it stands.
std::string unescapeSoapText(const std::string& text)
{
    static const std::pair<const char*, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        if (text[at] == '&') {
            for (const auto& entity : entities) {
                const std::string name(entity.first);
                if (text.compare(at, name.size(), name) == 0) {
                    out += entity.second;
                    at += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[at++];
    }
    return out;
}

}  // namespace

// Arguments are appended to `args` without clearing it, and a false return can leave `action` and
// `args` partly filled, so callers should pass in empty ones.
bool readSoapCall(const std::string& body, std::string& action, SoapArguments& args)
{
    std::size_t at = body.find(":Body>");
    if (at == std::string::npos) at = body.find("<Body>");
    if (at == std::string::npos) return false;
    // Searching from at + 1 skips the "<" of an unprefixed "<Body>". If a closing tag comes next,
    // the Body is empty and there is no call.
    at = body.find('<', at + 1);
    if (at == std::string::npos || at + 1 >= body.size() || body[at + 1] == '/') return false;
    // The slash among the stop characters lets "<u:GetStatusInfo/>" end its name before the "/";
    // the prefix "u:" is cut off below.
    const std::size_t nameEnd = body.find_first_of(" \t\r\n/>", at + 1);
    const std::size_t tagEnd = body.find('>', at);
    if (nameEnd == std::string::npos || tagEnd == std::string::npos) return false;
    action = body.substr(at + 1, nameEnd - at - 1);
    const std::size_t colon = action.rfind(':');
    if (colon != std::string::npos) action = action.substr(colon + 1);
    if (action.empty()) return false;
    if (body[tagEnd - 1] == '/') return true;
    at = tagEnd + 1;
    for (;;) {
        at = body.find('<', at);
        // Each round consumes an argument with its own closing tag, so a closing tag met here ends
        // the action.
        if (at == std::string::npos || at + 1 >= body.size() || body[at + 1] == '/') return true;
        const std::size_t end = body.find('>', at);
        if (end == std::string::npos) return false;
        std::string name = body.substr(at + 1, end - at - 1);
        if (!name.empty() && name.back() == '/') {
            name.pop_back();
            args.emplace_back(name, "");
            at = end + 1;
            continue;
        }
        const std::size_t blank = name.find_first_of(" \t\r\n");
        if (blank != std::string::npos) name.resize(blank);
        // Arguments hold plain text, so the next closing tag is taken as the argument's own.
        const std::size_t close = body.find("</", end + 1);
        if (close == std::string::npos) return false;
        args.emplace_back(name, unescapeSoapText(body.substr(end + 1, close - end - 1)));
        const std::size_t closeEnd = body.find('>', close);
        if (closeEnd == std::string::npos) return false;
        at = closeEnd + 1;
    }
}

}  // namespace Services
}  // namespace Orvane
