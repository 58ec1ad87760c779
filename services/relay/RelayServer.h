#pragma once
// RelayServer: the stand-in for the relay server, its device side (TLS tunnels) and its
// outside front (a port per device and an HTTP proxy port).

#include "relay/RelayCodec.h"
#include "relay/RelayLimits.h"

#include <Poco/AutoPtr.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace Orvane {
namespace Services {

class RelayTunnel;

/// Devices connect over TLS to the relay port and run the tunnel's control exchange: a
/// heartbeat and INIT (PEERID, HOST) from the device; VERIFY with a salt; the device's
/// DOVERIFY, whose AUTH must be the SHA-1 (lower-case hex) of the token the identity service
/// issued to the peer id's user followed by the salt; VERIFIED with the RSA signature
/// (PKCS #1 v1.5, SHA-1) of SIGNSTRING made with the relay key, or FAILED.
///
/// A verified device is reachable from outside: on a port of its own (written as
/// "<host> <port>" to "relay/devices.txt" of the data folder), and through the HTTP proxy
/// port by a request whose target or "Host" names "<user>.<domain>" (the HOST of its INIT).
/// Each outside connection becomes a channel (STARTCONNECTION, data both ways,
/// REMOVECONNECTION); its request head gains "orvane-relay: 1,0" and "Connection: close",
/// so that one connection carries one request. A request for a name without a tunnel goes
/// to the web server the directory registered under that name (DirectRoute: the computer's
/// private address, as a name leads there inside its own network), unmarked and with
/// "Connection: close" too. The proxy port also passes CONNECT to the stand-in's own ports on
/// its host; anything else gets 502.
///
/// Faults come from "relay/script.txt", read when a device connects, one per line:
/// "salt TEXT" (the salt sent), "badsignature" (a signature of another text),
/// "fail RETRY MESSAGE" (FAILED with RETRY 0 or 1 instead of VERIFY), "silent" (no answer at
/// all), "usessl" (USESSL true), "expiry TEXT"; "unmarked" is read for each outside
/// connection and leaves "orvane-relay" out of its head. Events go to "relay/relay.log", a line
/// each.
///
/// Each tunnel and each outside connection is served on a thread of a bounded pool
/// (RelayLimits) that it gives back when it ends: the proxy port and the devices' ports share
/// one pool and one queue of waiting connections, and an outside connection beyond those is
/// answered "503 Service Unavailable" (logged "REFUSED <port>"), so that however many come,
/// at once or over time, the relay and its tunnels go on.
class RelayServer {
public:
    typedef std::function<std::string(const std::string& id)> TokenOf;
    /// The web server registered under a name "<user>.<domain>"; false when none is.
    typedef std::function<bool(const std::string& host, Poco::Net::SocketAddress& address)>
        DirectRoute;

    /// Listens on `host`: TLS on `relayPort`, the proxy on `proxyPort` (0: any free). The
    /// key is the relay key pair's private half (PEM). Throws when it cannot listen or read
    /// the key.
    RelayServer(Poco::Net::Context::Ptr context, const std::string& host, int relayPort,
                int proxyPort, const std::string& keyFile, const std::string& dataFolder,
                TokenOf tokenOf, const RelayLimits& limits = RelayLimits());
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    /// The stand-in's own ports that CONNECT may reach.
    void allowConnect(int port);
    /// Where the proxy sends a request for a name without a tunnel (none by default: 502).
    void routeDirectly(DirectRoute route);

    int relayPort() const;
    int proxyPort() const;

    /// Ends every tunnel and connection and joins the threads.
    void stop();

    // Used by the tunnels.
    /// The signature of `text` made with the relay key, hexadecimal.
    std::string sign(const std::string& text) const;
    std::string tokenOf(const std::string& id) const { return _tokenOf(id); }
    std::string dataFolder() const { return _dataFolder; }
    /// False while the script holds "unmarked": outside requests then reach the device
    /// without the "orvane-relay" header.
    bool marksRequests() const;
    void log(const std::string& line);
    /// A tunnel verified as `host`: reachable from now on.
    void publish(const std::string& host, const std::shared_ptr<RelayTunnel>& tunnel);
    void unpublish(const std::string& host, const RelayTunnel* tunnel);
    /// The bounds it was made with.
    const RelayLimits& limits() const { return _limits; }

private:
    /// Runs a device's tunnel until it ends (on a thread of the tunnels' pool).
    void serveTunnel(Poco::Net::StreamSocket& socket);
    /// Serves a connection of the proxy port or of a device's port until it ends (on a
    /// thread of the outside pool).
    void serveOutside(Poco::Net::StreamSocket& socket);
    /// The thread that accepts on the proxy port and the devices' ports and queues each
    /// connection for the outside pool, or refuses it when the queue is full.
    void acceptOutside();
    void serveProxy(Poco::Net::StreamSocket& socket);
    void serveDevicePort(Poco::Net::StreamSocket& socket, const std::string& host);
    /// Passes the request to the web server `route` names for `host`; false when it names
    /// none or that server cannot be reached.
    bool proxyDirectly(Poco::Net::StreamSocket& socket, const std::string& host,
                       const std::string& head);
    std::shared_ptr<RelayTunnel> tunnelOf(const std::string& host);

    Poco::Net::Context::Ptr _context;
    std::string _host;
    std::string _dataFolder;
    TokenOf _tokenOf;
    void* _key = nullptr;  // EVP_PKEY
    RelayLimits _limits;
    Poco::Net::SecureServerSocket _devices;
    Poco::Net::ServerSocket _proxy;
    // The pools outlive the servers that start their threads.
    Poco::ThreadPool _tunnelThreads;
    Poco::ThreadPool _outsideThreads;
    Poco::Net::TCPServer _tunnelServer;
    Poco::AutoPtr<Poco::Net::TCPServerDispatcher> _outside;

    std::mutex _mutex;  // guards what follows
    std::atomic<bool> _stopping{false};
    std::set<int> _connectPorts;
    DirectRoute _directRoute;
    std::map<std::string, std::shared_ptr<RelayTunnel>> _published;
    std::map<std::string, std::shared_ptr<Poco::Net::ServerSocket>> _devicePorts;
    std::list<std::shared_ptr<RelayTunnel>> _tunnels;
    std::mutex _logMutex;
    std::mutex _handoff;  // orders the last uses of an outside connection (acceptOutside)
    std::thread _acceptor;
};

}  // namespace Services
}  // namespace Orvane
