#pragma once
// Helpers of the web server's tests: curl against loopback servers, and a suite's own web
// server.
#include "CoreHTTPServer.h"
#include "P2PMessageQueue.h"

#include "support/StopServer.h"
#include "support/TestSupport.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/settings/ApplicationFlags.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// A peer-networking receiver installed while it lives: a room without bound, a queue that
/// drops what it is handed, and `held` (when given) judging each post; uninstalled again at
/// the end. For the suites that show what the "/p2p" road does with the posts a receiver
/// takes.
class InstalledP2PReceiver {
public:
    explicit InstalledP2PReceiver(decltype(Core::P2PReceiver::held) held = nullptr)
    {
        Core::P2PReceiver receiver;
        receiver.room = std::make_shared<Core::ReceivedRoom>([] { return ~Poco::UInt64(0); });
        receiver.queue = [](const Data::MessagePtr&, Core::ReceivedRoom::Body&& body) {
            body.end();
        };
        receiver.held = std::move(held);
        Core::installP2PReceiver(receiver);
    }
    ~InstalledP2PReceiver() { Core::installP2PReceiver(Core::P2PReceiver()); }
    InstalledP2PReceiver(const InstalledP2PReceiver&) = delete;
    InstalledP2PReceiver& operator=(const InstalledP2PReceiver&) = delete;
};

/// What curl saw: status, headers (raw) and body.
struct CurlReply {
    int status = 0;
    std::string headers;
    std::string body;
};

/// Runs curl with `args` plus the URL; reads the status, headers and body.
inline CurlReply curl(const std::string& url, std::vector<std::string> args = {})
{
    TempDir dir;
    const std::string headerFile = dir.file("headers");
    std::vector<std::string> all = {"-sS", "-o",           dir.file("body"), "-D", headerFile,
                                    "-w",  "%{http_code}", "--max-time",     "20"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(url);
    const ToolResult r = runTool("curl", all);
    CurlReply reply;
    reply.status = std::atoi(r.out.c_str());
    try {
        reply.headers = readFile(headerFile);
        reply.body = readFile(dir.file("body"));
    } catch (...) {
    }
    return reply;
}

/// A dispatcher that takes every registration and does nothing with it.
class SilentDispatcher : public System::MessageDispatcher {
public:
    bool registerMessageHandler(System::Service*, const System::MessageEventInfoPtr&) override
    {
        return true;
    }
    bool unRegisterMessageHandler(System::Service*) override { return true; }
};

/// Starts a suite's own web server into `server`, on the web environment installed: the
/// process's shutdown request cleared first, the server's services registered with a
/// SilentDispatcher.
inline void startSuiteWebServer(Core::CoreHTTPServer*& server)
{
    static SilentDispatcher dispatcher;
    Orvane::RequestApplicationShutdown(false);
    server = new Core::CoreHTTPServer;
    server->init("");
    ASSERT_TRUE(server->startup(&dispatcher));
}

/// Shuts down and deletes the server that startSuiteWebServer started.
inline void stopSuiteWebServer(Core::CoreHTTPServer*& server)
{
    server->shutdown();
    delete server;
    server = nullptr;
}

/// Starts the process's sync proxy on the main dispatcher, once for the whole test program
/// (every suite that sends requests through it calls this; it is never stopped).
inline void startSyncProxyOnce()
{
    static const bool started = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
    (void)started;
}

/// A Poco server on 127.0.0.1 (any free port) whose every request runs
/// `handle`.
class ProbeServer {
public:
    typedef std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>
        Handle;

    explicit ProbeServer(Handle handle)
    {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setKeepAlive(false);
        _server.reset(
            new Poco::Net::HTTPServer(new Factory(std::move(handle)), _threads, socket, params));
        _server->start();
    }
    /// Returns once no request is being answered.
    ~ProbeServer() { stopServer(*_server, _threads); }

    /// "http://127.0.0.1:port" followed by `path`.
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(_server->port()) + path;
    }

private:
    struct Handler : public Poco::Net::HTTPRequestHandler {
        explicit Handler(const Handle& h) : handle(h) {}
        void handleRequest(Poco::Net::HTTPServerRequest& req,
                           Poco::Net::HTTPServerResponse& resp) override
        {
            handle(req, resp);
        }
        const Handle& handle;
    };
    struct Factory : public Poco::Net::HTTPRequestHandlerFactory {
        explicit Factory(Handle h) : handle(std::move(h)) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(handle);
        }
        Handle handle;
    };
    Poco::ThreadPool _threads;
    std::unique_ptr<Poco::Net::HTTPServer> _server;
};

}  // namespace Test
}  // namespace Orvane
