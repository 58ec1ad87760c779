#include "RequestHandlerFactory.h"

#include "WebEnvironment.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Core {

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool isWebDAVMethod(const std::string& method)
{
    static const char* const methods[] = {"OPTIONS", "PROPFIND", "PROPPATCH", "MKCOL", "MOVE",
                                          "PUT",     "COPY",     "DELETE",    "LOCK",  "UNLOCK"};
    for (const char* m : methods)
        if (method == m) return true;
    return false;
}

bool isSecretField(const std::string& name)
{
    return name == "th" || name == "ts" || name == "key" || name == "password";
}

}  // namespace

Route routeTarget(const std::string& t)
{
    if (t == "/") return Route::Entry;
    if (startsWith(t, "/ui/")) return Route::UI;
    if (startsWith(t, "/core/")) return Route::Core;
    if (startsWith(t, "/app/zuzevorizo/upload")) return Route::Upload;
    if (startsWith(t, "/app/")) return Route::App;
    if (startsWith(t, "/p2p")) return Route::P2P;
    if (startsWith(t, "/Drive")) return Route::WebDAVFile;
    if (t == "/favicon.ico") return Route::FavIcon;
    if (t == "/apple-touch-icon.png") return Route::AppleIcon;
    if (startsWith(t, "/upload")) return Route::Upload;
    if (startsWith(t, "/download")) return Route::Download;
    if (startsWith(t, "/getaudio")) return Route::Audio;
    if (startsWith(t, "/dyn")) return Route::Dyn;
    if (t == "/mobile") return Route::Mobile;
    if (t == "/guest") return Route::Guest;
    if (startsWith(t, "/logindyn")) return Route::DynLogin;
    if (startsWith(t, "/robots.txt")) return Route::Robots;
    if (startsWith(t, "/appex")) return Route::AppEx;
    return Route::NotFound;
}

Admission admitRequest(const std::string& method, const std::string& target,
                       const Poco::Net::IPAddress& client, const WebEnvironment& environment)
{
    Admission a;
    try {
        Poco::URI uri(target);
        (void)uri.getPath();
        (void)uri.getQuery();
    } catch (const Poco::Exception&) {
        a.route = Route::NotFound;
        return a;
    }
    const bool peer = startsWith(target, "/p2p");
    if (!peer) {
        const int level = environment.httpAccessLevel();
        if (level == 0 || (level == 1 && !client.isLoopback())) {
            a.route = Route::Forbidden;
            return a;
        }
    }
    if (!client.isLoopback() && environment.isIPBlocked(client)) {
        a.route = Route::Forbidden;
        a.blocked = true;
        return a;
    }
    a.admitted = true;
    if (isWebDAVMethod(method)) {
        a.route = Route::WebDAV;
        return a;
    }
    a.route = routeTarget(target);
    a.noRoute = a.route == Route::NotFound;
    return a;
}

std::string maskedTarget(const std::string& target)
{
    const std::string::size_type q = target.find('?');
    if (q == std::string::npos) return target;
    std::string out = target.substr(0, q + 1);
    std::string::size_type pos = q + 1;
    while (pos <= target.size()) {
        std::string::size_type end = target.find('&', pos);
        if (end == std::string::npos) end = target.size();
        const std::string field = target.substr(pos, end - pos);
        const std::string::size_type eq = field.find('=');
        if (eq != std::string::npos && isSecretField(field.substr(0, eq)))
            out += field.substr(0, eq + 1) + "***";
        else
            out += field;
        if (end == target.size()) break;
        out += '&';
        pos = end + 1;
    }
    return out;
}

}  // namespace Core
}  // namespace Orvane
