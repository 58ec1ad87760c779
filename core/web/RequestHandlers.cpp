#include "RequestHandlers.h"

#include "CoreHTTPHandlers.h"
#include "EntryLocation.h"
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

/// Reads and drops up to 64 KiB of a body the handler left unread. A body still
/// arriving ends at the first read after the answer: the connection drops what
/// the client still sends of it (WebConnection).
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
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentLength(0);
        response.send();
    }
}

/// The answer of "/": a redirect to entryLocation.
void redirectToEntry(Request& request, Response& response)
{
    redirect(request, response, entryLocation(request, *WebEnvironment::current()));
}

}  // namespace

void runGuarded(const char* name, Request& request, Response& response,
                const std::function<void()>& work)
{
    // The logger is looked up (under POCO's global lock) only when there is something to log.
    const auto log = [](const std::string& text) { Poco::Logger::root().error(text); };
    try {
        work();
    } catch (const Poco::Exception& e) {
        log(std::string("Caught Poco::Exception : ") + e.what() + ": " + e.className() + " : " +
            e.message());
    } catch (const Orvane::Exception& e) {
        log(std::string("Caught Orvane::Exception : ") + e.what() + ": " + e.className() + " : " +
            e.message());
    } catch (...) {
        log(std::string(name) + "Unknown Exception caught : ");
    }
    if (!response.sent()) {
        try {
            CoreHTTPHandlers::get500(request, response);
        } catch (...) {
        }
    }
    discardBody(request);
}

#define ORVANE_GUARDED(ROUTE, NAME, WORK)                                                         \
    void NAME::handleRequest(Request& request, Response& response)                                \
    {                                                                                             \
        runGuarded("Orvane::Core::" #NAME "::handleRequest", request, response, [&]() { WORK; }); \
    }
#define ORVANE_PLAIN(ROUTE, NAME, WORK) \
    void NAME::handleRequest(Request& request, Response& response) { WORK; }

ORVANE_ROUTES(ORVANE_GUARDED, ORVANE_PLAIN)

#undef ORVANE_GUARDED
#undef ORVANE_PLAIN

Poco::Net::HTTPRequestHandler* makeHandler(Route route)
{
#define ORVANE_MAKE(ROUTE, NAME, WORK) \
    case Route::ROUTE:                 \
        return new NAME;
    switch (route) {
        ORVANE_ROUTES(ORVANE_MAKE, ORVANE_MAKE)
    }
#undef ORVANE_MAKE
    return new Core404RequestHandler;
}

}  // namespace Core
}  // namespace Orvane
