#pragma once
// RelayServer: the stand-in for the relay server, its device side (TLS tunnels) and its
// outside front (a port per device and an HTTP proxy port).

#include "relay/RelayCodec.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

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
                TokenOf tokenOf);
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

private:
    void acceptDevices();
    void acceptProxy();
    void serveProxy(Poco::Net::StreamSocket& socket);
    /// Passes the request to the web server `route` names for `host`; false when it names
    /// none or that server cannot be reached.
    bool proxyDirectly(Poco::Net::StreamSocket& socket, const std::string& host,
                       const std::string& head);
    void acceptDevicePort(std::string host, std::shared_ptr<Poco::Net::ServerSocket> listener);
    std::shared_ptr<RelayTunnel> tunnelOf(const std::string& host);
    void spawn(std::function<void()> work);

    Poco::Net::Context::Ptr _context;
    std::string _host;
    std::string _dataFolder;
    TokenOf _tokenOf;
    void* _key = nullptr;  // EVP_PKEY
    Poco::Net::SecureServerSocket _devices;
    Poco::Net::ServerSocket _proxy;

    std::mutex _mutex;  // guards what follows
    std::atomic<bool> _stopping{false};
    std::set<int> _connectPorts;
    DirectRoute _directRoute;
    std::map<std::string, std::shared_ptr<RelayTunnel>> _published;
    std::map<std::string, std::shared_ptr<Poco::Net::ServerSocket>> _devicePorts;
    std::list<std::shared_ptr<RelayTunnel>> _tunnels;
    std::list<std::thread> _threads;
    std::mutex _logMutex;
};

}  // namespace Services
}  // namespace Orvane
