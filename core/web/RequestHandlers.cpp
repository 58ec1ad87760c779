#include "RequestHandlers.h"

#include "CoreHTTPHandlers.h"
#include "WebEnvironment.h"
#include "files/UIArchives.h"

#include "orvane/message/Exceptions.h"
#include "orvane/replies/VirtualFS.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <functional>
#include <sstream>

namespace Orvane {
namespace Core {

namespace {

typedef Poco::Net::HTTPServerRequest Request;
typedef Poco::Net::HTTPServerResponse Response;

/// Reads and drops up to 64 KiB of a body the handler left unread, so that
/// closing the connection does not reset it before the client has read the
/// answer.
void discardBody(Request& request)
{
    if (!request.hasContentLength() && !request.getChunkedTransferEncoding()) return;
    try {
        std::istream& in = request.stream();
        char buffer[4096];
        std::streamsize left = 64 * 1024;
        while (left > 0 && in.good()) {
            in.read(buffer, std::min<std::streamsize>(sizeof buffer, left));
            if (in.gcount() <= 0) break;
            left -= in.gcount();
        }
    } catch (...) {
    }
}

void redirect(Request& request, Response& response, const std::string& location)
{
    response.redirect(location);
    discardBody(request);
}

/// Sends one member of "resources.zip"; a missing archive or member, or an
/// empty member, answers 404 with an empty body.
void sendResource(Response& response, const std::string& member, const std::string& type)
{
    std::stringstream data;
    Poco::UInt32 size = 0;
    try {
        Util::VirtualFS vfs;
        vfs.setArchive("resources.zip");
        vfs.readFile(member, data, size);
    } catch (const Orvane::Exception& e) {
        Poco::Logger::root().error(std::string("Caught Orvane::Exception : ") + e.what() + ": " +
                                   e.className() + " : " + e.message());
        size = 0;
    }
    if (size > 0) {
        const std::string bytes = data.str();
        response.setContentType(type);
        response.sendBuffer(bytes.data(), bytes.size());
    } else {
        response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentLength(0);
        response.send();
    }
}

}  // namespace

void runGuarded(const char* name, Request& request, Response& response,
                const std::function<void()>& work)
{
    Poco::Logger& root = Poco::Logger::root();
    try {
        work();
    } catch (const Poco::Exception& e) {
        root.error(std::string("Caught Poco::Exception : ") + e.what() + ": " + e.className() +
                   " : " + e.message());
    } catch (const Orvane::Exception& e) {
        root.error(std::string("Caught Orvane::Exception : ") + e.what() + ": " + e.className() +
                   " : " + e.message());
    } catch (...) {
        root.error(std::string(name) + "Unknown Exception caught : ");
    }
    if (!response.sent()) {
        try {
            CoreHTTPHandlers::get500(request, response);
        } catch (...) {
        }
    }
    discardBody(request);
}

#define ORVANE_GUARDED(NAME, BODY)                                                                \
    void NAME::handleRequest(Request& request, Response& response)                                \
    {                                                                                             \
        runGuarded("Orvane::Core::" #NAME "::handleRequest", request, response, [&]() { BODY; }); \
    }

ORVANE_GUARDED(Core404RequestHandler, sendNotFound(request, response))
ORVANE_GUARDED(Core403RequestHandler, CoreHTTPHandlers::get403(request, response))
ORVANE_GUARDED(CoreWebDAVRequestHandler, CoreHTTPHandlers::getWebDAV(request, response))
ORVANE_GUARDED(CoreUIRequestHandler, serveUI(request, response))
ORVANE_GUARDED(CoreCoreRequestHandler, CoreHTTPHandlers::getCore(request, response))
ORVANE_GUARDED(CoreUpLoader, CoreHTTPHandlers::upload(request, response))
ORVANE_GUARDED(CoreAppRequestHandler, CoreHTTPHandlers::getApp(request, response))
ORVANE_GUARDED(CoreP2PRequestHandler, CoreHTTPHandlers::getP2P(request, response))
ORVANE_GUARDED(CoreWebDAVFileRequestHandler,
               CoreHTTPHandlers::getWebDAVFileRequest(request, response))
ORVANE_GUARDED(CoreFavIconLoader, sendResource(response, "standard/favicon.ico", "image/x-icon"))
ORVANE_GUARDED(CoreAppleIconLoader,
               sendResource(response, "standard/apple-touch-icon.png", "image/png"))
ORVANE_GUARDED(CoreDownloader, CoreHTTPHandlers::getCore(request, response))
ORVANE_GUARDED(CoreAudio, CoreHTTPHandlers::getAudio(request, response))
ORVANE_GUARDED(CoreDyn, CoreHTTPHandlers::getDyn(request, response))
ORVANE_GUARDED(CoreDynLogin, CoreHTTPHandlers::getDynLogin(request, response))
ORVANE_GUARDED(CoreRobotsHandler, sendResource(response, "standard/robots.txt", "text/plain"))
ORVANE_GUARDED(CoreAppEx, CoreHTTPHandlers::getAppEx(request, response))

#undef ORVANE_GUARDED

void CoreEntryRequestRedirect::handleRequest(Request& request, Response& response)
{
    std::string base;
    const Poco::Net::NameValueCollection::ConstIterator forwarded = request.find("X-Forwarded-For");
    if (forwarded != request.end()) {
        std::shared_ptr<const WebEnvironment> env = WebEnvironment::current();
        // An unknown public address matches nothing (not even an empty header).
        const std::string publicIP = env->cachedPublicIP();
        if (!publicIP.empty() && forwarded->second == publicIP) {
            const bool flag = env->wanLanRedirect();
            const std::string priv = env->cachedPrivateIP();
            if (flag && !priv.empty() && priv != "127.0.0.1")
                base = std::string(env->isHTTPS() ? "https://" : "http://") + priv + ":" +
                       std::to_string(env->httpPort());
        }
    }
    redirect(request, response, base + "/ui/core/index.html");
}

void CoreMobileRequestRedirect::handleRequest(Request& request, Response& response)
{
    redirect(request, response, "/ui/mobile/index.html");
}

void CoreGuestRequestRedirect::handleRequest(Request& request, Response& response)
{
    redirect(request, response, "/ui/guest/index.html");
}

Poco::Net::HTTPRequestHandler* makeHandler(Route route)
{
    switch (route) {
    case Route::NotFound:
        return new Core404RequestHandler;
    case Route::Forbidden:
        return new Core403RequestHandler;
    case Route::WebDAV:
        return new CoreWebDAVRequestHandler;
    case Route::Entry:
        return new CoreEntryRequestRedirect;
    case Route::UI:
        return new CoreUIRequestHandler;
    case Route::Core:
        return new CoreCoreRequestHandler;
    case Route::Upload:
        return new CoreUpLoader;
    case Route::App:
        return new CoreAppRequestHandler;
    case Route::P2P:
        return new CoreP2PRequestHandler;
    case Route::WebDAVFile:
        return new CoreWebDAVFileRequestHandler;
    case Route::FavIcon:
        return new CoreFavIconLoader;
    case Route::AppleIcon:
        return new CoreAppleIconLoader;
    case Route::Download:
        return new CoreDownloader;
    case Route::Audio:
        return new CoreAudio;
    case Route::Dyn:
        return new CoreDyn;
    case Route::Mobile:
        return new CoreMobileRequestRedirect;
    case Route::Guest:
        return new CoreGuestRequestRedirect;
    case Route::DynLogin:
        return new CoreDynLogin;
    case Route::Robots:
        return new CoreRobotsHandler;
    case Route::AppEx:
        return new CoreAppEx;
    }
    return new Core404RequestHandler;
}

}  // namespace Core
}  // namespace Orvane
