#pragma once
// Text cleaners for what browsers, guests and peers send.

#include <string>

namespace Orvane {
namespace Util {

/// Decodes every encoded angle bracket ("%3c", "&lt;", "&#60;", "&#x3c;" and their variants,
/// any case), removes everything from a "<" to the next ">", and with `escape` replaces
/// < > ( ) " ' by "&lt;" "&gt;" "&#40;" "&#41;" "&#34;" "&#39;". Never throws: a failure
/// gives "" (POCO failures logged on "root").
std::string sanitizeString(const std::string& text, bool escape);
/// sanitizeString(text, false), keeping every "<br>" (any case) as a line-break tag; a
/// typed "[br]" (any case) becomes one too.
std::string allowBROnly(const std::string& text);
/// Decodes encoded angle brackets and removes the plain tags of a fixed list of dangerous
/// elements (script, iframe, form, ...; span too, and every "<!-", when `strict`). Tags with
/// attributes stay. Never throws: a failure gives "" (POCO failures logged on "root").
std::string cleanHTML(const std::string& text, bool strict);
/// The text without leading and trailing blanks, tabs, line breaks, vertical tabs and form
/// feeds.
std::string trim(const std::string& text);
/// The text as HTML character data or a quoted attribute value: & < > " ' become "&amp;"
/// "&lt;" "&gt;" "&quot;" "&#39;"; nothing else changes.
std::string htmlEscape(const std::string& text);
/// The text with every apostrophe doubled, for an SQL string literal.
std::string sanitizeSQL(const std::string& text);

}  // namespace Util
}  // namespace Orvane
