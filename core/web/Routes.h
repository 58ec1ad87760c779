#pragma once
// Routes: every road of the web server, in one place. A new road is a line in ORVANE_ROUTES
// (its route, handler class and work) and one in ORVANE_ROUTE_TARGETS (the targets it takes);
// the route enumeration, the handler classes, their definitions (RequestHandlers.cpp), the
// factory's switch and the route table (RequestTarget.cpp) all come from these two lists.

namespace Orvane {
namespace Core {

/// The roads: GUARDED(route, handler class, work) runs the work inside runGuarded (an exception
/// is logged and answered with the 500 page); PLAIN(route, handler class, work) runs it as it
/// is. The work is a statement on `request` and `response`, compiled in RequestHandlers.cpp;
/// CoreHTTPHandlers.h says which file defines each CoreHTTPHandlers function.
#define ORVANE_ROUTES(GUARDED, PLAIN)                                                              \
    GUARDED(NotFound, Core404RequestHandler, sendNotFound(request, response))                      \
    GUARDED(Forbidden, Core403RequestHandler, CoreHTTPHandlers::get403(request, response))         \
    GUARDED(WebDAV, CoreWebDAVRequestHandler, CoreHTTPHandlers::getWebDAV(request, response))      \
    PLAIN(Entry, CoreEntryRequestRedirect, redirectToEntry(request, response))                     \
    GUARDED(UI, CoreUIRequestHandler, serveUI(request, response))                                  \
    GUARDED(Core, CoreCoreRequestHandler, CoreHTTPHandlers::getCore(request, response))            \
    GUARDED(Upload, CoreUpLoader, CoreHTTPHandlers::upload(request, response))                     \
    GUARDED(App, CoreAppRequestHandler, CoreHTTPHandlers::getApp(request, response))               \
    GUARDED(P2P, CoreP2PRequestHandler, CoreHTTPHandlers::getP2P(request, response))               \
    GUARDED(WebDAVFile, CoreWebDAVFileRequestHandler,                                              \
            CoreHTTPHandlers::getWebDAVFileRequest(request, response))                             \
    GUARDED(FavIcon, CoreFavIconLoader,                                                            \
            sendResource(response, "standard/favicon.ico", "image/x-icon"))                        \
    GUARDED(AppleIcon, CoreAppleIconLoader,                                                        \
            sendResource(response, "standard/apple-touch-icon.png", "image/png"))                  \
    GUARDED(Download, CoreDownloader, CoreHTTPHandlers::getCore(request, response))                \
    GUARDED(Audio, CoreAudio, CoreHTTPHandlers::getAudio(request, response))                       \
    GUARDED(Dyn, CoreDyn, CoreHTTPHandlers::getDyn(request, response))                             \
    PLAIN(Mobile, CoreMobileRequestRedirect, redirect(request, response, "/ui/mobile/index.html")) \
    PLAIN(Guest, CoreGuestRequestRedirect, redirect(request, response, "/ui/guest/index.html"))    \
    GUARDED(DynLogin, CoreDynLogin, CoreHTTPHandlers::getDynLogin(request, response))              \
    GUARDED(Robots, CoreRobotsHandler,                                                             \
            sendResource(response, "standard/robots.txt", "text/plain"))                           \
    GUARDED(AppEx, CoreAppEx, CoreHTTPHandlers::getAppEx(request, response))

/// The route table, tried in this order on the target as received (byte for byte,
/// case-sensitive): EXACT(text, route) takes the target equal to the text, PREFIX(text, route)
/// every target that begins with it (no boundary). A target that matches none is NotFound;
/// WebDAV methods take the WebDAV route before the table is asked.
#define ORVANE_ROUTE_TARGETS(EXACT, PREFIX)   \
    EXACT("/", Entry)                         \
    PREFIX("/ui/", UI)                        \
    PREFIX("/core/", Core)                    \
    PREFIX("/app/zuzevorizo/upload", Upload)  \
    PREFIX("/app/", App)                      \
    PREFIX("/p2p", P2P)                       \
    PREFIX("/Drive", WebDAVFile)              \
    EXACT("/favicon.ico", FavIcon)            \
    EXACT("/apple-touch-icon.png", AppleIcon) \
    PREFIX("/upload", Upload)                 \
    PREFIX("/download", Download)             \
    PREFIX("/getaudio", Audio)                \
    PREFIX("/dyn", Dyn)                       \
    EXACT("/mobile", Mobile)                  \
    EXACT("/guest", Guest)                    \
    PREFIX("/logindyn", DynLogin)             \
    PREFIX("/robots.txt", Robots)             \
    PREFIX("/appex", AppEx)

#define ORVANE_ROUTE_NAME(ROUTE, CLASS, WORK) ROUTE,

/// The handler classes a request can be given, one per road.
enum class Route { ORVANE_ROUTES(ORVANE_ROUTE_NAME, ORVANE_ROUTE_NAME) };

#undef ORVANE_ROUTE_NAME

}  // namespace Core
}  // namespace Orvane
