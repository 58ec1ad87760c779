#pragma once
// CoreHTTPServer: the service "corehttpservice", the process's web server.
#include "orvane/dispatch/Service.h"

#include <atomic>
#include <memory>
#include <string>

namespace Poco {
class ThreadPool;
}  // namespace Poco

namespace Orvane {
namespace Util {
class HostLookup;
}  // namespace Util

namespace Core {

class ConnectionServer;
class HeadWatch;

/// Listens on the profile's HTTP port, plain or HTTPS, and hands every request
/// to the request handler factory through its own connections (WebConnection: request heads
/// are checked before any handler; slow heads, bodies that fall behind their pace and stalled
/// reads end the connection; bodies still arriving are bounded per sender). Keeps the
/// session security token and the stop flag that the request handlers read, and, while it
/// runs, the look-ups of the host names that requests name (Util::HostLookup::current()).
class CoreHTTPServer : public System::Service {
public:
    CoreHTTPServer();
    ~CoreHTTPServer() override;

    /// Takes the port from the profile settings; true.
    bool init(const std::string& path) override;
    /// "corehttpservice".
    const std::string& name() const override;
    /// Binds the port, registers with the dispatcher and starts the server; false
    /// (application shutdown requested) when the HTTPS server cannot be started. A plain
    /// port that cannot be bound throws. A start that fails leaves nothing registered.
    bool startup(System::MessageDispatcher* dispatcher) override;
    /// Unregisters, raises the stop flag, stops the server and ends its connection threads
    /// (connections still running get ten seconds each); true.
    bool shutdown() override;
    /// Handles "MO_SET_ENV" (the session security token) from an internal sender.
    void onMessage(const void* sender, Data::MessagePtr& message) override;

    /// The listening port (after init).
    int port() const { return _port; }
    /// The bound port once the server runs (differs from port() when that was 0).
    int boundPort() const;

    /// True once shutdown was called; never false again.
    static bool timeToDie();
    /// The session security token; empty until "MO_SET_ENV" set it. Set once.
    static std::string getSecurityToken();

    /// Resets the token and the stop flag; for tests only.
    static void resetForTests();

private:
    System::MessageDispatcher* _dispatcher;
    int _port;
    std::string _serviceName;
    std::shared_ptr<HeadWatch> _headWatch;
    /// The look-ups of the host names that requests name, installed while the server runs.
    std::shared_ptr<Util::HostLookup> _hostLookup;
    /// The connections' threads, the server's own: they end with the server, while the
    /// process's TLS library still runs and frees each thread's state as it ends (the
    /// threads of the process's shared pool end only after that library has shut down).
    std::unique_ptr<Poco::ThreadPool> _threads;
    std::unique_ptr<ConnectionServer> _server;
};

}  // namespace Core
}  // namespace Orvane
