#pragma once
// An HTTP server on 127.0.0.1 whose every request runs one function, as the web server's
// handlers do (POCO's server connection, no keep-alive, one request per connection).

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Test {

class TestServer {
public:
    using Handler =
        std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;

    /// Plain HTTP, or HTTPS with `context`.
    explicit TestServer(Handler handler, Poco::Net::Context::Ptr context = nullptr)
        : _scheme(context ? "https" : "http"),
          _socket(context ? Poco::Net::SecureServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0),
                                                          64, context)
                          : Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0))),
          _params(new Poco::Net::HTTPServerParams),
          _factory(new Factory(std::move(handler)))
    {
        _params->setKeepAlive(false);
        _port = _socket.address().port();
        _acceptor = std::thread([this] { accept(); });
    }
    ~TestServer()
    {
        _stopping = true;
        _acceptor.join();
        for (std::thread& connection : _connections) connection.join();
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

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
        const Handler& _handler;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(Handler handler) : _handler(std::move(handler)) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            return new Forward(_handler);
        }

    private:
        Handler _handler;
    };

    /// Accepts connections until the server stops, each served on a thread of its own. The
    /// accepted socket goes to its thread without a reference left here: POCO counts a
    /// socket's references with atomics that ThreadSanitizer cannot see (the library is not
    /// instrumented), so a reference dropped here after the connection's thread had used the
    /// socket would free it here, unordered with that use as far as the sanitizer knows.
    void accept()
    {
        while (!_stopping) {
            std::unique_ptr<Poco::Net::StreamSocket> socket;
            try {
                if (!_socket.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                    continue;
                socket.reset(new Poco::Net::StreamSocket(_socket.acceptConnection()));
            } catch (const Poco::Exception&) {
                continue;
            }
            _connections.emplace_back([this, socket = std::move(socket)]() mutable {
                Poco::Net::HTTPServerConnection connection(*socket, _params, _factory);
                socket.reset();
                try {
                    connection.run();
                } catch (...) {
                    // A connection that fails ends; the server goes on.
                }
            });
        }
    }

    std::string _scheme;
    Poco::Net::ServerSocket _socket;
    Poco::Net::HTTPServerParams::Ptr _params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr _factory;
    unsigned short _port = 0;
    std::atomic<bool> _stopping{false};
    std::vector<std::thread> _connections;  ///< the acceptor's own, until the destructor
    std::thread _acceptor;
};

/// The status and the headers (names lower-cased) of the last answer in a curl "-D" file.
struct CurlHeaders {
    int status = 0;
    std::map<std::string, std::string> fields;
    bool has(const std::string& name) const { return fields.count(name) > 0; }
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
            headers = CurlHeaders();
            const std::string::size_type space = line.find(' ');
            if (space != std::string::npos) headers.status = std::atoi(line.c_str() + space + 1);
            continue;
        }
        const std::string::size_type colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        headers.fields[name] = value;
    }
    return headers;
}

}  // namespace Test
}  // namespace Orvane
