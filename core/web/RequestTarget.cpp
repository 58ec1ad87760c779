#include "RequestHandlerFactory.h"

namespace Orvane {
namespace Core {

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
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
