#pragma once
// WebConnection: one client connection of the web server, from its request head to its close.
#include "HeadWatch.h"

#include "orvane/runner/ErrorHandler.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <memory>

namespace Orvane {
namespace Core {

/// What every connection of one server shares.
struct WebConnectionSetup {
    Poco::Net::HTTPServerParams::Ptr params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr factory;
    /// Closes the reading side of connections whose request head is late.
    std::shared_ptr<HeadWatch> headWatch;
};

/// Serves the requests of one connection the way the HTTP server of the library does (one
/// request while keep-alive is off), and besides:
/// - the request head must be complete within the head watch's time, else the connection
///   is answered 408 and closed; each read of the head or the body waits at most the
///   parameters' time-out for the next bytes, else the connection is closed;
/// - a head that cannot be read (a malformed "Content-Length" among them) or that fails
///   checkRequestHead is answered with its status (400, 413, 501) before any body is read,
///   and the connection is closed after what the client still sends in the next second;
/// - a client that goes away ends the connection quietly; any other exception is logged once
///   by the process's error handler and ends this connection only (the worker runs inside a
///   Misc::ConnectionScope).
class WebConnection : public Poco::Net::TCPServerConnection {
public:
    WebConnection(const Poco::Net::StreamSocket& socket, const WebConnectionSetup& setup);
    ~WebConnection() override;

    void run() override;

private:
    /// Made and destroyed on the serving thread (ConnectionServer creates the connection
    /// there), so it spans every report an exception of run() gives the error handler.
    Misc::ConnectionScope _scope;
    WebConnectionSetup _setup;
};

/// Creates a WebConnection for every connection the server accepts.
class WebConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    explicit WebConnectionFactory(const WebConnectionSetup& setup);
    Poco::Net::TCPServerConnection* createConnection(
        const Poco::Net::StreamSocket& socket) override;

private:
    WebConnectionSetup _setup;
};

}  // namespace Core
}  // namespace Orvane
