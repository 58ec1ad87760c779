#pragma once
// Login cookies in the web server's tests: the session token and the cookies a server sets.
#include "CoreHTTPHandlers.h"
#include "CoreHTTPServer.h"

#include "orvane/message/Message.h"

#include <Poco/String.h>

#include <sstream>
#include <string>

namespace Orvane {
namespace Test {

/// Gives the web server the session security token `token`, as the command service does.
inline void setSessionToken(const std::string& token)
{
    Core::CoreHTTPServer::resetForTests();
    Core::CoreHTTPServer server;
    Data::MessagePtr m(new Data::Message);
    m->setOperation("MO_SET_ENV");
    m->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_INTERNAL, Data::AuthKey::AUTH_ROLE_OWNER,
                                Data::AuthKey::AUTH_LOCATION_LOCAL));
    (*m)["MS_ENV_SECURITY"]["S_TOKEN"] = Data::VariantField(token);
    server.onMessage(nullptr, m);
}

/// Answers a test server's "/set?u=USER" with the login cookies of USER (body "set", or
/// "refused" when the web server would not set them). False, with nothing sent, for any
/// other request.
inline bool answerLoginCookies(Poco::Net::HTTPServerRequest& request,
                               Poco::Net::HTTPServerResponse& response)
{
    const std::string& uri = request.getURI();
    if (uri.compare(0, 7, "/set?u=") != 0) return false;
    const std::string body =
        Core::setAuthCookies(request, response, uri.substr(7), false) ? "set" : "refused";
    response.sendBuffer(body.data(), body.size());
    return true;
}

/// The "Cookie" header value that the "Set-Cookie" lines of `headers` ask for.
inline std::string cookieHeader(const std::string& headers)
{
    std::string out;
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 12, "Set-Cookie: ") != 0) continue;
        out += (out.empty() ? "" : "; ") + line.substr(12, line.find(';') - 12);
    }
    return out;
}

/// The value of header `name` (any case) in a header block; "" when absent.
inline std::string headerValue(const std::string& headers, const std::string& name)
{
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > name.size() && line[name.size()] == ':' &&
            Poco::icompare(line.substr(0, name.size()), name) == 0)
            return Poco::trim(line.substr(name.size() + 1));
    }
    return "";
}

}  // namespace Test
}  // namespace Orvane
