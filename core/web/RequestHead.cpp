/*
 * Judges a request head at two stages: headProgress looks at raw bytes as they arrive, while
 * checkRequestHead looks at the parsed fields. The helpers in the unnamed namespace gather a
 * field's values and test them one at a time, and parse errors from Poco::URI become plain false
 * results. The first failed check decides the verdict, so the order of the checks settles which
 * status a head with several faults gets. RequestProgress passes the answer of streamsBody to
 * checkRequestHead as bodyUnbounded. No state is kept between calls.
 */
#include "RequestHead.h"

#include "RequestHandlerFactory.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <algorithm>
#include <limits>
#include <vector>

namespace Orvane {
namespace Core {

namespace {

/// Every value of field `name` (any case), in the order received.
std::vector<std::string> values(const Poco::Net::HTTPRequest& head, const std::string& name)
{
    std::vector<std::string> out;
    // Fields of equal name stand next to each other in Poco's collection, so the walk can stop at
    // the first different name.
    for (auto it = head.find(name); it != head.end() && Poco::icompare(it->first, name) == 0; ++it)
        out.push_back(it->second);
    return out;
}

bool isTokenChar(char c)
{
    static const std::string marks = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           marks.find(c) != std::string::npos;
}

bool isControl(char c)
{
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20 without
    // this cast.
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

/// Base64 text: the alphabet, a length that is a multiple of four, at most two '=' at the end.
bool isBase64(const std::string& text)
{
    if (text.empty() || text.size() % 4 != 0) return false;
    std::string::size_type end = text.size();
    while (end > 0 && text.size() - end < 2 && text[end - 1] == '=') --end;
    // Padding is already cut off, so an '=' met here is refused: "QQ==" leaves "QQ" and passes,
    // while "Q===" leaves "Q=" and fails.
    for (std::string::size_type i = 0; i < end; ++i) {
        const char c = text[i];
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

/// "scheme" or "scheme credentials"; Basic credentials must be Base64.
bool isAuthorization(const std::string& value)
{
    std::string::size_type i = 0;
    while (i < value.size() && isTokenChar(value[i])) ++i;
    if (i == 0) return false;
    const std::string scheme = value.substr(0, i);
    // Only a space may end the scheme, so "Basic:abc" is refused.
    if (i < value.size() && value[i] != ' ') return false;
    while (i < value.size() && value[i] == ' ') ++i;
    const std::string credentials = value.substr(i);
    for (char c : credentials)
        if (isControl(c)) return false;
    // "Basic" alone fails here, since isBase64 refuses empty text; other schemes may come without
    // credentials.
    if (Poco::icompare(scheme, "Basic") == 0) return isBase64(credentials);
    return true;
}

bool isURI(const std::string& value)
{
    if (value.empty()) return false;
    try {
        const Poco::URI uri(value);
        (void)uri.getPath();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

/// True when field `name` is absent or every value of it is one of `allowed` (any case).
bool allOneOf(const Poco::Net::HTTPRequest& head, const std::string& name,
              std::initializer_list<const char*> allowed)
{
    // An absent field gives an empty list, so the loop is skipped and the result is true.
    for (const std::string& value : values(head, name)) {
        bool found = false;
        for (const char* a : allowed) found = found || Poco::icompare(Poco::trim(value), a) == 0;
        if (!found) return false;
    }
    return true;
}

HeadVerdict refuse(int status, const std::string& reason)
{
    HeadVerdict verdict;
    verdict.status = status;
    verdict.reason = reason;
    return verdict;
}

}  // namespace

bool readContentLength(const std::string& text, Poco::UInt64& length)
{
    if (text.empty()) return false;
    const Poco::UInt64 max = static_cast<Poco::UInt64>(std::numeric_limits<Poco::Int64>::max());
    Poco::UInt64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const Poco::UInt64 digit = static_cast<Poco::UInt64>(c - '0');
        // Tests before multiplying, so value * 10 + digit never passes max. With value
        // 922337203685477580, a digit 7 gives exactly 2^63 - 1 and is taken; a digit 8 lowers the
        // quotient to 922337203685477579 and is refused.
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // Written only on success; after a false result the caller's variable is unchanged.
    length = value;
    return true;
}

HeadVerdict checkRequestHead(const Poco::Net::HTTPRequest& head, Poco::UInt64 bodyLimit,
                             bool bodyUnbounded)
{
    const std::vector<std::string> lengths = values(head, "Content-Length");
    const std::vector<std::string> codings = values(head, "Transfer-Encoding");
    if (!codings.empty()) {
        if (codings.size() > 1 || Poco::icompare(Poco::trim(codings[0]), "chunked") != 0)
            return refuse(501, "Transfer-Encoding not supported");
        if (!lengths.empty()) return refuse(400, "Content-Length beside Transfer-Encoding");
    }
    Poco::UInt64 length = 0;
    for (const std::string& text : lengths) {
        Poco::UInt64 value = 0;
        if (!readContentLength(text, value)) return refuse(400, "malformed Content-Length");
        // The first value has nothing to be compared with. Numbers are compared, not text, so "5"
        // and "05" agree.
        if (&text != &lengths.front() && value != length)
            return refuse(400, "conflicting Content-Length");
        length = value;
    }
    // A length equal to bodyLimit passes. A chunked body has no length here, so this check does
    // not bound it.
    if (!lengths.empty() && length > bodyLimit && !bodyUnbounded)
        return refuse(413, "body above MaxRequestBodyBytes");
    for (const std::string& value : values(head, "Destination"))
        if (!isURI(value)) return refuse(400, "malformed Destination");
    if (!allOneOf(head, "Overwrite", {"T", "F"})) return refuse(400, "malformed Overwrite");
    if (!allOneOf(head, "Depth", {"0", "1", "infinity"})) return refuse(400, "malformed Depth");
    for (const std::string& value : values(head, "Authorization"))
        if (!isAuthorization(value)) return refuse(400, "malformed Authorization");
    return HeadVerdict();
}

HeadProgress headProgress(const char* data, std::size_t size, std::size_t lineLimit)
{
    const char* end = data + size;
    const char* lineEnd = std::find(data, end, '\n');
    std::size_t line = static_cast<std::size_t>(lineEnd - data);
    // With a limit of 10, 11 bytes without "\n" may still be a full line and its "\r"; 12 cannot.
    if (lineEnd == end) {
        // Its last byte may be the "\r" of a line end still to come.
        return line > lineLimit + 1 ? HeadProgress::LineTooLong : HeadProgress::Partial;
    }
    if (line > 0 && data[line - 1] == '\r') --line;
    if (line > lineLimit) return HeadProgress::LineTooLong;
    // An empty line after the request line ends the head; a lone "\r" before its "\n" too.
    for (const char* p = lineEnd; p != end; ++p) {
        if (*p != '\n') continue;
        // A "\r" as the last byte received stays Partial until the byte after it is known.
        const char* next = p + 1;
        if (next != end && *next == '\n') return HeadProgress::Complete;
        if (next != end && *next == '\r' && next + 1 != end && next[1] == '\n')
            return HeadProgress::Complete;
    }
    return HeadProgress::Partial;
}

bool streamsBody(const std::string& method, const std::string& target)
{
    // Tested first, so a PUT counts as streamed even when its target does not parse.
    if (method == "PUT" || routeTarget(target) == Route::Upload) return true;
    try {
        const std::string path = Poco::URI(target).getPath();
        // The prefix is 10 characters with its closing slash, so "/app/sync" alone does not match.
        // getPath leaves out the query and decodes percent escapes.
        return path.compare(0, 10, "/app/sync/") == 0;
    } catch (const Poco::Exception&) {
        // A target that does not parse stays under the ordinary body limit.
        return false;
    }
}

}  // namespace Core
}  // namespace Orvane
