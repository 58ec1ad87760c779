/*
 * Builds the list of environment entries for one script run from the request head and the run's
 * own facts. Text from the client and from the run passes through cgiValue before it is added; the
 * query and the cookies are first extracted by their own helpers. The fixed entries come first,
 * and those that depend on the request or the caller are appended after them, some only when they
 * apply.
 */
#include "CgiEnvironment.h"

#include "LoginCredentials.h"

#include "orvane/message/AuthKey.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <cstring>

namespace Orvane {
namespace Core {

namespace {

/// `text` with NUL, CR, LF, and the characters of `also`, percent-encoded.
std::string cgiValue(const std::string& text, const char* also = "")
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A NUL would end the C string an environment entry is handed over as, losing the rest. A
        // line feed, byte 10, has the halves 0 and 10 and is written "%0A".
        if (c == '\0' || c == '\r' || c == '\n' || std::strchr(also, c)) {
            const unsigned char byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string rawQuery(const std::string& target)
{
    try {
        return Poco::URI(target).getRawQuery();
    } catch (const Poco::Exception&) {
        return std::string();
    }
}

/// The cookies as "name=value;" each, without spaces, in the collection's order.
std::string cookieText(const Poco::Net::HTTPRequest& head)
{
    Poco::Net::NameValueCollection cookies;
    readRequestCookies(head, cookies);
    std::string text;
    for (const auto& cookie : cookies)
        text += cgiValue(cookie.first, ";") + "=" + cgiValue(cookie.second, ";") + ";";
    return text;
}

}  // namespace

std::vector<std::string> cgiEnvironment(const Poco::Net::HTTPRequest& head, const CgiRun& run)
{
    const std::string& target = head.getURI();
    // SERVER_NAME and HTTP_HOST both take the run's server name; the request's own Host header is
    // not consulted.
    std::vector<std::string> env = {
        "DOCUMENT_ROOT=" + cgiValue(run.folder) + "/plugins/",
        "GATEWAY_INTERFACE=CGI/1.1",
        "REDIRECT_STATUS=1",
        "AUTH_TYPE=",
        "QUERY_STRING=" + cgiValue(rawQuery(target)),
        "REQUEST_METHOD=" + cgiValue(head.getMethod()),
        "REQUEST_URI=" + cgiValue(target),
        "SCRIPT_NAME=/dyn/" + cgiValue(run.relative),
        "SCRIPT_FILENAME=plugins/" + cgiValue(run.relative),
        "SERVER_NAME=" + cgiValue(run.serverName),
        "HTTP_HOST=" + cgiValue(run.serverName),
        "SERVER_PORT=" + cgiValue(run.serverPort),
        "SERVER_PROTOCOL=HTTP/1.1",
        "SERVER_SIGNATURE=Orvane/x.x",
        "SERVER_SOFTWARE=Orvane/x.x",
    };
    const std::pair<const char*, const char*> headers[] = {
        {"User-Agent", "HTTP_USER_AGENT"},
        {"Accept", "HTTP_ACCEPT"},
        {"Accept-Encoding", "HTTP_ACCEPT_ENCODING"},
        {"Range", "HTTP_RANGE"}};
    // A header the client did not send gets no variable at all, so a script can tell it from an
    // empty one.
    for (const auto& header : headers)
        if (head.has(header.first))
            env.push_back(std::string(header.second) + "=" + cgiValue(head.get(header.first)));
    if (run.https) env.push_back("HTTPS=on");
    env.push_back("ORVANE_AUTH_ROLE=" +
                  Data::AuthKey::authRoleAsString(static_cast<Data::AuthKey::AuthRole>(run.role)));
    // The entry is present for every role, but it holds a name only for the guest role.
    env.push_back("ORVANE_AUTH_USER=" +
                  (run.role == Data::AuthKey::AUTH_ROLE_GUEST ? cgiValue(run.user) : ""));
    if (run.role == Data::AuthKey::AUTH_ROLE_OWNER)
        env.push_back("ORVANE_AUTH_API_KEY=" + cgiValue(run.apiKey));
    for (const std::string& entry : run.profileVariables) env.push_back(cgiValue(entry));
    if (head.has("Referer")) env.push_back("HTTP_REFERER=" + cgiValue(head.get("Referer")));
    env.push_back("HTTP_COOKIE=" + cookieText(head));
    const std::string type = head.getContentType();
    env.push_back("CONTENT_TYPE=" +
                  (type.empty() ? "application/x-www-form-urlencoded" : cgiValue(type)));
    // Only a POST reports bodySize; a PUT with a body, for instance, is given 0.
    env.push_back(
        "CONTENT_LENGTH=" +
        std::to_string(head.getMethod() == Poco::Net::HTTPRequest::HTTP_POST ? run.bodySize : 0));
    return env;
}

}  // namespace Core
}  // namespace Orvane
