#pragma once
// ErrorHandler: the process's handler for exceptions that escape a thread.

#include <Poco/ErrorHandler.h>

#include <exception>

namespace Orvane {
namespace Misc {

/// Installed at start-up as POCO's error handler (Poco::ErrorHandler::set) and never
/// removed. POCO calls it on the thread whose work let an exception escape (a thread's body,
/// a pooled task or activity, a server connection); that work has ended either way. Every
/// exception is logged at fatal level on the root logger. The network and TLS errors that a
/// client can cause at will (a reset or aborted connection, a failed TLS handshake, ...)
/// are then only noted; anything else asks the application to shut down
/// (Orvane::RequestApplicationShutdown). An exception that ends the work of a connection
/// scope (see ConnectionScope) only ends that connection: it is logged once at error level
/// and never asks for a shutdown. Holds no state; any thread, several at once; never throws.
class ErrorHandler : public Poco::ErrorHandler {
public:
    ErrorHandler();
    ~ErrorHandler() override;

    /// A POCO exception: ignored when its message or its kind is in the tables, else a
    /// shutdown request. Every Poco::Net::SSLException (certificate validation failures
    /// included) counts as the table's SSL row.
    void exception(const Poco::Exception& exc) override;
    /// A standard exception (an Orvane::Exception named as such): a shutdown request.
    void exception(const std::exception& exc) override;
    /// An exception of any other type: a shutdown request.
    void exception() override;
};

/// Marks the calling thread, while the object lives, as serving one outside connection (a web
/// server's worker from taking a connection to closing it). Whatever a client sends, an
/// exception that escapes such work ends that connection alone, so the error handler does not
/// take it as a reason to shut the application down. Create and destroy it on the same
/// thread; scopes nest.
class ConnectionScope {
public:
    ConnectionScope();
    ~ConnectionScope();
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;

    /// True while the calling thread is inside a scope.
    static bool active();
};

}  // namespace Misc
}  // namespace Orvane
