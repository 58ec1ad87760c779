#pragma once
// WebDAVTestServer: a Poco server on 127.0.0.1 that serves a folder through the WebDAV method
// objects, as the web server's front does for a drive path (without its authentication).
#include "WebDAVProcessor.h"

#include "files/FileSending.h"
#include "orvane/replies/HTTP.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>
#include <functional>
#include <memory>
#include <string>

namespace Orvane {
namespace Test {

/// Serves `root`: the URL path P names root + P; "/top/" names the top level (the empty
/// path). GET and HEAD send the file; the WebDAV methods run through a WebDAVProcessor that
/// allows writing, with the href of a folder ending in "/" and that of a file as requested.
class WebDAVTestServer {
public:
    explicit WebDAVTestServer(const std::string& root) : _root(root)
    {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setKeepAlive(true);
        params->setMaxThreads(4);
        _server.reset(new Poco::Net::HTTPServer(new Factory(*this), socket, params));
        _server->start();
    }
    ~WebDAVTestServer() { _server->stopAll(true); }

    /// "http://127.0.0.1:port" followed by `path`.
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(_server->port()) + path;
    }

    /// The local path of a decoded URL path.
    std::string localPath(const std::string& urlPath) const
    {
        if (urlPath == "/top/") return std::string();
        return _root + urlPath;
    }

    void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
    {
        const std::string path = Poco::URI(request.getURI()).getPath();
        const std::string local = localPath(path);
        const std::string& method = request.getMethod();
        if (method == "GET" || method == "HEAD") {
            Core::sendFileResponse(request, response, local,
                                   Util::HTTP::getHTTPContentType(local), "", "", "");
            return;
        }
        std::string base = path;
        if (!local.empty() && base.back() != '/' && Poco::File(local).exists() &&
            Poco::File(local).isDirectory())
            base += "/";
        std::string destination;
        if (request.has("Destination"))
            destination = localPath(Poco::URI(request.get("Destination")).getPath());
        Core::WebDAVProcessor processor(true);
        boost::shared_ptr<Core::WebDAVRequest> object = processor.parseRequest(request);
        if (!object ||
            !processor.processRequest(object, request, response, local, base, destination)) {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
            response.setContentLength(0);
            response.send();
        }
    }

private:
    struct Handler : public Poco::Net::HTTPRequestHandler {
        explicit Handler(WebDAVTestServer& s) : server(s) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            server.serve(request, response);
        }
        WebDAVTestServer& server;
    };
    struct Factory : public Poco::Net::HTTPRequestHandlerFactory {
        explicit Factory(WebDAVTestServer& s) : server(s) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(server);
        }
        WebDAVTestServer& server;
    };

    std::string _root;
    std::unique_ptr<Poco::Net::HTTPServer> _server;
};

}  // namespace Test
}  // namespace Orvane
