/*
 * Binds a free local port, runs the test's function for each request on a pool thread, and reads
 * back the headers curl saved. The Factory owns the function and is kept by the HTTP server, while
 * a Forward made for one request only refers to it. Requests may overlap, so the function must
 * bear parallel calls. Tests get the address from url() or port(), and parse what curl wrote with
 * parseCurlHeaders.
 */
#pragma once
// A Poco HTTP server on 127.0.0.1 whose every request runs one function, as the web server's
// handlers do (no keep-alive, one request per connection).

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>

#include "support/StopServer.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace Orvane {
namespace Test {

class TestServer {
public:
    using Handler =
        std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;

    /// Plain HTTP, or HTTPS with `context`.
    explicit TestServer(Handler handler, Poco::Net::Context::Ptr context = nullptr)
        : _scheme(context ? "https" : "http")
    {
        // Poco sockets are handles to a shared implementation, so the TLS one keeps its behaviour
        // when held as a plain ServerSocket. Port 0 lets the system pick a free port, which keeps
        // parallel test runs apart.
        Poco::Net::ServerSocket socket =
            context ? Poco::Net::SecureServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 64,
                                                    context)
                    : Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0));
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(15);
        params->setMaxQueued(25);
        params->setKeepAlive(false);
        _server.reset(
            new Poco::Net::HTTPServer(new Factory(std::move(handler)), _threads, socket, params));
        _server->start();
        // The socket was bound on construction, so it now knows the port the system chose.
        _port = socket.address().port();
    }
    /// Returns once no request is being answered.
    ~TestServer() { stopServer(*_server, _threads); }

    /// "http://127.0.0.1:port" (or "https://...") + target.
    std::string url(const std::string& target) const
    {
        return _scheme + "://127.0.0.1:" + std::to_string(_port) + target;
    }
    unsigned short port() const { return _port; }

private:
    class Forward : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Forward(const Handler& handler) : _handler(handler) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            _handler(request, response);
        }

    private:
        // Refers to the function inside the Factory, which must outlive this handler.
        const Handler& _handler;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(Handler handler) : _handler(std::move(handler)) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            // Ownership passes to the Poco server, which deletes the handler after its request.
            return new Forward(_handler);
        }

    private:
        Handler _handler;
    };

    std::string _scheme;
    // Declared before _server, so it is destroyed after the server that uses its threads.
    Poco::ThreadPool _threads{1, 15};
    std::unique_ptr<Poco::Net::HTTPServer> _server;
    unsigned short _port = 0;
};

/// The status and the headers (names lower-cased) of the last answer in a curl "-D" file.
struct CurlHeaders {
    int status = 0;
    std::map<std::string, std::string> fields;
    bool has(const std::string& name) const { return fields.count(name) > 0; }
    // A missing header and an empty one both give ""; has() tells them apart. Names must be given
    // in lower case.
    std::string get(const std::string& name) const
    {
        auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    }
};

inline CurlHeaders parseCurlHeaders(const std::string& text)
{
    CurlHeaders headers;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 5, "HTTP/") == 0) {
            // Each status line starts afresh, so of "100 Continue" followed by "200 OK" only the
            // second answer remains.
            headers = CurlHeaders();
            const std::string::size_type space = line.find(' ');
            // atoi stops at the next blank: "HTTP/1.1 206 Partial Content" gives 206.
            if (space != std::string::npos) headers.status = std::atoi(line.c_str() + space + 1);
            continue;
        }
        // Only the first colon splits, so the colons in a time of day stay in the value. The blank
        // line that ends the headers has none and is skipped.
        const std::string::size_type colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // When a header is repeated, the last value wins.
        headers.fields[name] = value;
    }
    return headers;
}

}  // namespace Test
}  // namespace Orvane
