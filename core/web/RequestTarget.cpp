/*
 * Answers questions about a request from its target string alone, keeping no state. The keep-open
 * rule goes through the same route table as the dispatch, while the masking for logs works on the
 * raw query text.
 */
#include "RequestTarget.h"

namespace Orvane {
namespace Core {

namespace {

bool beginsWith(const std::string& text, const char* prefix)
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
// Each table line becomes an if that returns, so the first match wins: "/app/zuzevorizo/upload"
// has to stand before "/app/", or it would route to App.
#define ORVANE_EXACT(TEXT, ROUTE) \
    if (t == TEXT) return Route::ROUTE;
#define ORVANE_PREFIX(TEXT, ROUTE) \
    if (beginsWith(t, TEXT)) return Route::ROUTE;
    ORVANE_ROUTE_TARGETS(ORVANE_EXACT, ORVANE_PREFIX)
#undef ORVANE_EXACT
#undef ORVANE_PREFIX
    return Route::NotFound;
}

bool keepsConnection(const std::string& method, const std::string& target)
{
    return method == "POST" && routeTarget(target) == Route::P2P;
}

std::string maskedTarget(const std::string& target)
{
    const std::string::size_type q = target.find('?');
    if (q == std::string::npos) return target;
    std::string out = target.substr(0, q + 1);
    std::string::size_type pos = q + 1;
    // The <= lets a target that ends in '?' or '&' give one last, empty field. "/ui/?key=ab&x"
    // comes out as "/ui/?key=***&x".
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
