/*
 * Builds the small XML answer that carries a type, a number and a message. Both texts pass through
 * the escaper, so markup characters in them cannot end an element early.
 */
#include "common/Envelope.h"

namespace Orvane {
namespace Services {

std::string escapeXml(const std::string& text)
{
    std::string out;
    // A lower bound only: "a&b" reserves three bytes but grows to the seven of "a&amp;b".
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string envelope(const std::string& type, int result, const std::string& message)
{
    return "<commands><command><type>" + escapeXml(type) + "</type><result>" +
           std::to_string(result) + "</result><message>" + escapeXml(message) +
           "</message></command></commands>";
}

}  // namespace Services
}  // namespace Orvane
