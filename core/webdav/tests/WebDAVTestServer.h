#pragma once
// WebDAVTestServer: a Poco server on 127.0.0.1 that serves a folder through the WebDAV method
// objects, as the web server's front does for a drive path (without its authentication).
#include "WebDAVProcessor.h"

#include "files/FileSending.h"
#include "orvane/replies/HTTP.h"
#include "support/StopServer.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>
#include <functional>
#include <memory>
#include <string>

namespace Orvane {
namespace Test {

/// What curl saw: status, headers (raw) and body.
struct DAVReply {
    int status = 0;
    std::string headers;
    std::string body;
};

/// Runs curl with `args` plus the URL and reads the status, headers and body.
inline DAVReply davCurl(const std::string& url, std::vector<std::string> args = {})
{
    TempDir dir;
    std::vector<std::string> all = {
        "-sS", "-o",           dir.file("body"), "-D", dir.file("headers"),
        "-w",  "%{http_code}", "--max-time",     "20"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(url);
    const ToolResult r = runTool("curl", all);
    DAVReply reply;
    reply.status = std::atoi(r.out.c_str());
    reply.headers = readFile(dir.file("headers"));
    reply.body = readFile(dir.file("body"));
    return reply;
}

/// The value of the first header `name` (matched without regard to case) in raw headers.
inline std::string davHeader(const std::string& headers, const std::string& name)
{
    std::string lower = headers, key = name + ":";
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string::size_type at = lower.find("\n" + key);
    if (at == std::string::npos) return std::string();
    at += key.size() + 1;
    const std::string::size_type end = headers.find_first_of("\r\n", at);
    std::string value = headers.substr(at, end - at);
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    return value;
}

/// Sends `bytes` as they stand to 127.0.0.1:`port`, closes the sending side and returns all
/// that comes back.
inline std::string rawExchange(Poco::UInt16 port, const std::string& bytes)
{
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    socket.setReceiveTimeout(Poco::Timespan(20, 0));
    socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    socket.shutdownSend();
    std::string answer;
    char buffer[4096];
    for (;;) {
        const int n = socket.receiveBytes(buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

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
        _server.reset(new Poco::Net::HTTPServer(new Factory(*this), _threads, socket, params));
        _server->start();
    }
    /// Returns once no request is being answered: the handlers use this object.
    ~WebDAVTestServer() { stopServer(*_server, _threads); }

    /// "http://127.0.0.1:port" followed by `path`.
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(_server->port()) + path;
    }

    /// The server's port.
    Poco::UInt16 port() const { return _server->port(); }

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
            Core::sendFileResponse(request, response, local, Util::HTTP::getHTTPContentType(local),
                                   "", "", "");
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
    Poco::ThreadPool _threads{1, 4};
    std::unique_ptr<Poco::Net::HTTPServer> _server;
};

}  // namespace Test
}  // namespace Orvane
