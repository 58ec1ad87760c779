/*
 * Cleans or escapes text bound for HTML or SQL. The HTML cleaners first turn encoded angle
 * brackets into real ones, so that one tag pattern matches both spellings, and then edit a private
 * copy inside guarded. If that work throws, the caller gets an empty string, not half-cleaned
 * text. allowBROnly wraps sanitizeString with a placeholder, while htmlEscape, trim and
 * sanitizeSQL are plain text passes without regular expressions.
 */
#include "orvane/util/Sanitizers.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/RegularExpression.h>

#include <exception>

namespace Orvane {
namespace Util {

namespace {

// Within each group the forms with ";" come before those without: the first alternative that
// matches wins, so "&lt;" is consumed whole and leaves no stray ";". Upper-case spellings match
// through RE_CASELESS.
const char* const LESS_THAN_FORMS =
    "%3c|&lt;|&lt|&#60;|&#060;|&#0060;|&#00060;|&#000060;|&#0000060;|&#60|&#060|&#0060|"
    "&#00060|&#000060|&#0000060|&#x3c;|&#x03c;|&#x003c;|&#x0003c;|&#x00003c;|&#x000003c;|"
    "&#x3c|&#x03c|&#x003c|&#x0003c|&#x00003c|&#x000003c";
const char* const GREATER_THAN_FORMS =
    "%3e|&gt;|&gt|&#62;|&#062;|&#0062;|&#00062;|&#000062;|&#0000062;|&#62|&#062|&#0062|"
    "&#00062|&#000062|&#0000062|&#x3e;|&#x03e;|&#x003e;|&#x0003e;|&#x00003e;|&#x000003e;|"
    "&#x3e|&#x03e|&#x003e|&#x0003e|&#x00003e|&#x000003e";

const char* const DANGEROUS_TAGS =
    "applet|area|base|basefont|bdo|body|button|caption|embed|fieldset|form|frame|frameset|"
    "head|html|iframe|input|isindex|link|meta|noframes|noscript|object|optgroup|option|param|"
    "script|select|small|style|textarea|title|tt|var|xmp";

/// Replaces every match of `pattern` (case-insensitive) by the literal `replacement`.
void replaceAll(std::string& text, const std::string& pattern, const std::string& replacement)
{
    Poco::RegularExpression expression(pattern, Poco::RegularExpression::RE_CASELESS);
    // RE_NO_VARS keeps a "$" in the replacement from being read as a group reference.
    expression.subst(text, replacement,
                     Poco::RegularExpression::RE_GLOBAL | Poco::RegularExpression::RE_NO_VARS);
}

/// Replaces every occurrence of `from` by `to`, left to right.
void replaceText(std::string& text, const std::string& from, const std::string& to)
{
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Resumes after the inserted text. sanitizeSQL needs this: "''" contains the "'" being
        // searched for, and rescanning it would never end.
        pos += to.size();
    }
}

void decodeAngleBrackets(std::string& text)
{
    replaceAll(text, LESS_THAN_FORMS, "<");
    replaceAll(text, GREATER_THAN_FORMS, ">");
}

/// Runs `clean` on a copy of the text; a failure gives "" and POCO failures are logged.
template <typename Clean>
std::string guarded(const std::string& text, const char* where, const char* what, Clean clean)
{
    // Poco::Exception derives from std::exception, so its handler must stay first or the log entry
    // would be lost.
    try {
        std::string result(text);
        clean(result);
        return result;
    } catch (const Poco::Exception& e) {
        Poco::Logger::get("root").error(std::string(where) + " " + what + " : " + e.what());
    } catch (const std::exception&) {
    }
    return std::string();
}

}  // namespace

std::string sanitizeString(const std::string& text, bool escape)
{
    // Every pattern and replacement below starts at one of these characters: a text without
    // any comes out as it went in.
    if (text.find_first_of("%&<>()\"'") == std::string::npos) return text;
    return guarded(text, "Orvane::Util::sanitizeString",
                   "PocoException in SanitizeString, Clearing String", [&](std::string& s) {
                       // The order matters: brackets are decoded before tags are stripped, and
                       // escaping comes last so that it only meets what stripping left. With
                       // `escape`, "&lt;b&gt;hi (x)" becomes "<b>hi (x)", then "hi (x)", then "hi
                       // &#40;x&#41;". A lone "<" without a later ">" survives stripping and is
                       // escaped as "&lt;". No replacement contains a character that a later step
                       // searches for.
                       decodeAngleBrackets(s);
                       replaceAll(s, "<[^>]*>", "");
                       if (!escape) return;
                       replaceText(s, "<", "&lt;");
                       replaceText(s, ">", "&gt;");
                       replaceText(s, "(", "&#40;");
                       replaceText(s, ")", "&#41;");
                       replaceText(s, "\"", "&#34;");
                       replaceText(s, "'", "&#39;");
                   });
}

std::string htmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // A single pass over the input, so the "&" of an entity just written is not escaped again.
    // Entities already in the text are escaped: "&lt;" becomes "&amp;lt;".
    for (const char c : text) {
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
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string allowBROnly(const std::string& text)
{
    std::string marked(text);
    try {
        // The bracketed form has no "<" and so outlives the tag stripping. Only the plain tag in
        // either case is marked; "<br/>" and "&lt;br&gt;" are stripped like other tags.
        replaceAll(marked, "<br>", "[br]");
    } catch (const std::exception&) {
        return std::string();
    }
    std::string result = sanitizeString(marked, false);
    try {
        // The brackets are escaped because an unescaped "[br]" would match a single "b" or "r".
        replaceAll(result, "\\[br\\]", "<br>");
    } catch (const std::exception&) {
        return std::string();
    }
    return result;
}

std::string cleanHTML(const std::string& text, bool strict)
{
    return guarded(text, "Orvane::Util::cleanHTML", "PocoException in cleanHTML, Clearing String",
                   [&](std::string& s) {
        decodeAngleBrackets(s);
        std::string tags(DANGEROUS_TAGS);
        if (strict) {
            // Runs after decoding, so "&lt;!-" is caught too.
            replaceAll(s, "<!-", "");
            tags += "|span";
        }
        replaceAll(s, "</?(" + tags + ")\\.*>", "");
    });
}

std::string trim(const std::string& text)
{
    static const char* const WHITE = " \t\n\v\f\r";
    std::string::size_type first = text.find_first_not_of(WHITE);
    // Text of whitespace alone has no first character to keep; returning here keeps npos out of
    // the substr arithmetic.
    if (first == std::string::npos) return std::string();
    std::string::size_type last = text.find_last_not_of(WHITE);
    return text.substr(first, last - first + 1);
}

std::string sanitizeSQL(const std::string& text)
{
    std::string result(text);
    // "it's" becomes "it''s", the SQL way to write a quote inside a quoted literal; no other
    // character changes.
    replaceText(result, "'", "''");
    return result;
}

}  // namespace Util
}  // namespace Orvane
