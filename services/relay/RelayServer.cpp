#include "relay/RelayServer.h"

#include "relay/RelayTunnel.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <poll.h>

namespace Orvane {
namespace Services {

namespace {

/// The longest request head the front reads before it answers 400.
const std::size_t kMaxHead = 64 * 1024;

EVP_PKEY* relayKey(void* key) { return static_cast<EVP_PKEY*>(key); }

/// Makes each connection of a POCO server call `serve` on the pool thread that serves it.
class ServedBy : public Poco::Net::TCPServerConnectionFactory {
public:
    typedef std::function<void(Poco::Net::StreamSocket&)> Serve;
    explicit ServedBy(Serve serve) : _serve(std::move(serve)) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override
    {
        return new Connection(socket, _serve);
    }

private:
    class Connection : public Poco::Net::TCPServerConnection {
    public:
        Connection(const Poco::Net::StreamSocket& socket, const Serve& serve)
            : Poco::Net::TCPServerConnection(socket), _serve(serve)
        {
        }
        void run() override { _serve(socket()); }

    private:
        Serve _serve;
    };
    Serve _serve;
};

/// A server's bound: `threads` connections served at once, `waiting` more queued.
Poco::Net::TCPServerParams::Ptr bounded(int threads, int waiting)
{
    Poco::Net::TCPServerParams::Ptr params(new Poco::Net::TCPServerParams);
    params->setMaxThreads(threads);
    params->setMaxQueued(waiting);
    return params;
}

void answer(Poco::Net::StreamSocket& socket, const std::string& status)
{
    const std::string reply = "HTTP/1.1 " + status +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    try {
        socket.sendBytes(reply.data(), static_cast<int>(reply.size()));
        socket.shutdown();
    } catch (const Poco::Exception&) {
    }
}

/// Reads until the end of the request head; false when the connection ended first, the head
/// is too long or has not all come within `within` (`head` then holds what came).
bool readHead(Poco::Net::StreamSocket& socket, std::string& head, const Poco::Timespan& within)
{
    // A client that sends no whole head in time is dropped, however it paces its bytes; once
    // the head is in, the connection may stay quiet for as long as its answer takes.
    const Poco::Timestamp began;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxHead) return false;
        const Poco::Timespan left = within - began.elapsed();
        if (left <= 0) return false;
        socket.setReceiveTimeout(left);
        int n = 0;
        try {
            n = socket.receiveBytes(buffer, sizeof buffer);
        } catch (const Poco::TimeoutException&) {
            return false;
        }
        if (n <= 0) return false;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    socket.setReceiveTimeout(Poco::Timespan(0, 0));
    return true;
}

/// The request head with "orvane-relay: 1,0" (left out when `mark` is false) and
/// "Connection: close" in place of any "orvane-relay", "Connection" and "Proxy-Connection"
/// header, its target in origin form; the bytes after the head are kept. `host` gets the name
/// the request is for (target or "Host"), without port.
std::string relayedHead(const std::string& received, std::string& host, bool mark)
{
    const std::size_t end = received.find("\r\n\r\n");
    const std::string head = received.substr(0, end);
    const std::string rest = received.substr(end + 4);
    std::string out;
    std::size_t at = head.find("\r\n");
    std::string requestLine = head.substr(0, at);
    const std::size_t space1 = requestLine.find(' ');
    const std::size_t space2 = requestLine.rfind(' ');
    if (space1 != std::string::npos && space2 > space1) {
        std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);
        const std::size_t scheme = target.find("://");
        if (scheme != std::string::npos) {
            const std::size_t path = target.find('/', scheme + 3);
            host = target.substr(scheme + 3,
                                 path == std::string::npos ? std::string::npos : path - scheme - 3);
            target = path == std::string::npos ? "/" : target.substr(path);
        }
        requestLine = requestLine.substr(0, space1 + 1) + target + requestLine.substr(space2);
    }
    out = requestLine + "\r\n";
    while (at != std::string::npos) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string line =
            head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        at = next;
        const std::size_t colon = line.find(':');
        const std::string name = Poco::toLower(line.substr(0, colon));
        if (name == "connection" || name == "proxy-connection" || name == "orvane-relay") continue;
        if (name == "host" && host.empty() && colon != std::string::npos)
            host = Poco::trim(line.substr(colon + 1));
        out += line + "\r\n";
    }
    const std::size_t port = host.rfind(':');
    if (port != std::string::npos && host.find(']') == std::string::npos) host.erase(port);
    host = Poco::toLower(host);
    return out + (mark ? "orvane-relay: 1,0\r\n" : "") + "Connection: close\r\n\r\n" + rest;
}

/// Copies bytes both ways until either side ends or `stopping` is set.
void pipeBoth(Poco::Net::StreamSocket& a, Poco::Net::StreamSocket& b,
              const std::atomic<bool>& stopping)
{
    char buffer[16384];
    while (!stopping) {
        pollfd fds[2] = {{a.impl()->sockfd(), POLLIN, 0}, {b.impl()->sockfd(), POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            Poco::Net::StreamSocket& from = i == 0 ? a : b;
            Poco::Net::StreamSocket& to = i == 0 ? b : a;
            const int n = from.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) return;
            int sent = 0;
            while (sent < n) {
                const int m = to.sendBytes(buffer + sent, n - sent);
                if (m <= 0) return;
                sent += m;
            }
        }
    }
}

}  // namespace

RelayServer::RelayServer(Poco::Net::Context::Ptr context, const std::string& host, int relayPort,
                         int proxyPort, const std::string& keyFile, const std::string& dataFolder,
                         TokenOf tokenOf, const RelayLimits& limits)
    : _context(context),
      _host(host),
      _dataFolder(dataFolder),
      _tokenOf(std::move(tokenOf)),
      _limits(limits),
      _devices(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(relayPort)), 64, context),
      _proxy(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(proxyPort)), 64),
      // The servers bound how many connections are served at once; their pools leave room
      // for the threads that have just given up their last connection and are not yet idle,
      // which a full pool would count as busy: a server that then finds no thread queues its
      // connection for a thread that may never come.
      _tunnelThreads("relay-tunnels", 1, 2 * limits.tunnels, limits.idleSeconds),
      _outsideThreads("relay-outside", 1, 2 * limits.outside, limits.idleSeconds),
      _tunnelServer(new ServedBy([this](Poco::Net::StreamSocket& socket) { serveTunnel(socket); }),
                    _tunnelThreads, _devices, bounded(limits.tunnels, limits.waitingTunnels)),
      _outside(new Poco::Net::TCPServerDispatcher(
          new ServedBy([this](Poco::Net::StreamSocket& socket) {
              serveOutside(socket);
              // After the last use here, the accepting thread may let go of its copy.
              std::lock_guard<std::mutex> lock(_handoff);
          }),
          _outsideThreads, bounded(limits.outside, limits.waitingOutside)))
{
    FILE* file = std::fopen(keyFile.c_str(), "r");
    if (!file) throw Poco::FileNotFoundException("relay key", keyFile);
    _key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!_key) throw Poco::DataFormatException("relay key", keyFile);
    Poco::File(_dataFolder + "/relay").createDirectories();
    _tunnelServer.start();
    _acceptor = std::thread([this] { acceptOutside(); });
}

RelayServer::~RelayServer()
{
    stop();
    EVP_PKEY_free(relayKey(_key));
}

int RelayServer::relayPort() const { return _devices.address().port(); }
int RelayServer::proxyPort() const { return _proxy.address().port(); }

void RelayServer::allowConnect(int port)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _connectPorts.insert(port);
}

void RelayServer::routeDirectly(DirectRoute route)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _directRoute = std::move(route);
}

void RelayServer::stop()
{
    if (_stopping.exchange(true)) return;
    // Nothing new is accepted and what waits is dropped; then the tunnels end, shutting their
    // channels, and the other outside connections see `_stopping` within a second.
    _tunnelServer.stop();
    if (_acceptor.joinable()) _acceptor.join();
    _outside->stop();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& tunnel : _tunnels) tunnel->end();
    }
    _tunnelThreads.joinAll();
    _outsideThreads.joinAll();
    // The accepting threads have left: the listeners go now.
    try {
        _devices.close();
        _proxy.close();
    } catch (const Poco::Exception&) {
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _tunnels.clear();
    _published.clear();
    _devicePorts.clear();
}

std::string RelayServer::sign(const std::string& text) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::string hex;
    std::size_t length = 0;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, relayKey(_key)) == 1 &&
        EVP_DigestSign(context, nullptr, &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1) {
        std::string signature(length, '\0');
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(&signature[0]), &length,
                           reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1) {
            static const char* const digits = "0123456789abcdef";
            for (std::size_t i = 0; i < length; ++i) {
                const unsigned char byte = static_cast<unsigned char>(signature[i]);
                hex.push_back(digits[byte >> 4]);
                hex.push_back(digits[byte & 0xf]);
            }
        }
    }
    EVP_MD_CTX_free(context);
    return hex;
}

void RelayServer::log(const std::string& line)
{
    std::lock_guard<std::mutex> lock(_logMutex);
    std::ofstream((_dataFolder + "/relay/relay.log").c_str(), std::ios::app) << line << "\n";
}

bool RelayServer::marksRequests() const
{
    std::ifstream script((_dataFolder + "/relay/script.txt").c_str());
    for (std::string line; std::getline(script, line);)
        if (Poco::trim(line) == "unmarked") return false;
    return true;
}

void RelayServer::serveTunnel(Poco::Net::StreamSocket& socket)
{
    std::shared_ptr<RelayTunnel> tunnel;
    try {
        tunnel = std::make_shared<RelayTunnel>(*this, Poco::Net::SecureStreamSocket(socket));
    } catch (const Poco::Exception& e) {
        log("TUNNEL " + e.displayText());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping) return;
        _tunnels.push_back(tunnel);
    }
    tunnel->run();
    std::lock_guard<std::mutex> lock(_mutex);
    _tunnels.remove(tunnel);
}

void RelayServer::publish(const std::string& host, const std::shared_ptr<RelayTunnel>& tunnel)
{
    std::shared_ptr<Poco::Net::ServerSocket> listener(
        new Poco::Net::ServerSocket(Poco::Net::SocketAddress(_host, 0), 64));
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping) return;
        _published[host] = tunnel;
        // A port given up closes when the accepting thread lets it go too.
        _devicePorts[host] = listener;
    }
    std::lock_guard<std::mutex> lock(_logMutex);
    std::ofstream((_dataFolder + "/relay/devices.txt").c_str(), std::ios::app)
        << host << " " << listener->address().port() << "\n";
}

void RelayServer::unpublish(const std::string& host, const RelayTunnel* tunnel)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _published.find(host);
    if (found == _published.end() || found->second.get() != tunnel) return;
    _published.erase(found);
    _devicePorts.erase(host);
}

std::shared_ptr<RelayTunnel> RelayServer::tunnelOf(const std::string& host)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _published.find(host);
    return found == _published.end() ? nullptr : found->second;
}

void RelayServer::acceptOutside()
{
    while (!_stopping) {
        // The ports are looked up again every 200 ms, as devices publish them or give them up;
        // a port given up stays open until this round lets it go.
        std::vector<std::shared_ptr<Poco::Net::ServerSocket>> ports;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for (const auto& port : _devicePorts) ports.push_back(port.second);
        }
        Poco::Net::Socket::SocketList readable(1, _proxy), writable, failed;
        for (const auto& port : ports) readable.push_back(*port);
        try {
            if (Poco::Net::Socket::select(readable, writable, failed, Poco::Timespan(0, 200000)) <=
                0) {
                // A quiet moment: the threads left idle by a crowd end.
                _tunnelThreads.collect();
                _outsideThreads.collect();
                continue;
            }
        } catch (const Poco::Exception&) {
            continue;
        }
        for (const Poco::Net::Socket& listener : readable) {
            Poco::Net::StreamSocket connection;
            try {
                connection = Poco::Net::ServerSocket(listener).acceptConnection();
            } catch (const Poco::Exception&) {
                continue;
            }
            // Only this thread queues: the queue is no longer than it reads here.
            if (_outside->queuedConnections() >= _limits.waitingOutside) {
                log("REFUSED " + std::to_string(listener.address().port()));
                answer(connection, "503 Service Unavailable");
                continue;
            }
            _outside->enqueue(connection);
            // Whichever copy goes last closes the connection, and POCO counts the copies in
            // its own library, where ThreadSanitizer sees no order: this one goes under
            // `_handoff`, which the serving thread takes after its last use.
            std::lock_guard<std::mutex> lock(_handoff);
            connection = Poco::Net::StreamSocket();
        }
    }
}

void RelayServer::serveOutside(Poco::Net::StreamSocket& socket)
{
    int port = 0;
    try {
        port = socket.address().port();
    } catch (const Poco::Exception&) {
        return;
    }
    if (port == proxyPort()) return serveProxy(socket);
    std::string host;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& published : _devicePorts)
            if (published.second->address().port() == port) host = published.first;
    }
    serveDevicePort(socket, host);
}

void RelayServer::serveDevicePort(Poco::Net::StreamSocket& socket, const std::string& host)
{
    std::string head, ignored;
    try {
        if (!readHead(socket, head, Poco::Timespan(_limits.headSeconds, 0)))
            return answer(socket, "400 Bad Request");
    } catch (const Poco::Exception&) {
        return;
    }
    // A port given up meanwhile names no host, and no tunnel serves that.
    const std::shared_ptr<RelayTunnel> tunnel = tunnelOf(host);
    if (!tunnel || !tunnel->serveChannel(socket, relayedHead(head, ignored, marksRequests())))
        answer(socket, "502 Bad Gateway");
}

void RelayServer::serveProxy(Poco::Net::StreamSocket& socket)
{
    try {
        std::string head;
        if (!readHead(socket, head, Poco::Timespan(_limits.headSeconds, 0)))
            return answer(socket, "400 Bad Request");
        if (head.compare(0, 8, "CONNECT ") == 0) {
            const std::string target = head.substr(8, head.find(' ', 8) - 8);
            const std::size_t colon = target.rfind(':');
            int port = 0;
            const std::string host = target.substr(0, colon);
            bool allowed = colon != std::string::npos &&
                           Poco::NumberParser::tryParse(target.substr(colon + 1), port) &&
                           (host == _host || host == "localhost");
            {
                std::lock_guard<std::mutex> lock(_mutex);
                allowed = allowed && _connectPorts.count(port) != 0;
            }
            if (!allowed) return answer(socket, "403 Forbidden");
            Poco::Net::StreamSocket service(
                Poco::Net::SocketAddress(_host, static_cast<Poco::UInt16>(port)));
            const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
            socket.sendBytes(established.data(), static_cast<int>(established.size()));
            const std::string early = head.substr(head.find("\r\n\r\n") + 4);
            if (!early.empty()) service.sendBytes(early.data(), static_cast<int>(early.size()));
            pipeBoth(socket, service, _stopping);
            socket.shutdown();
            service.shutdown();
            return;
        }
        std::string host;
        const std::string relayed = relayedHead(head, host, marksRequests());
        const std::shared_ptr<RelayTunnel> tunnel = tunnelOf(host);
        if (tunnel ? !tunnel->serveChannel(socket, relayed) : !proxyDirectly(socket, host, head)) {
            log("NOROUTE " + host);
            return answer(socket, "502 Bad Gateway");
        }
    } catch (const Poco::Exception& e) {
        log("PROXY " + e.displayText());
        answer(socket, "502 Bad Gateway");
    }
}

bool RelayServer::proxyDirectly(Poco::Net::StreamSocket& socket, const std::string& host,
                                const std::string& head)
{
    DirectRoute route;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        route = _directRoute;
    }
    Poco::Net::SocketAddress address;
    if (!route || !route(host, address)) return false;
    Poco::Net::StreamSocket server;
    try {
        server.connect(address, Poco::Timespan(10, 0));
    } catch (const Poco::Exception& e) {
        log("DIRECT " + host + " " + address.toString() + " " + e.displayText());
        return false;
    }
    log("DIRECT " + host + " " + address.toString());
    // Not through a tunnel: the request goes as any other from this network, never marked.
    std::string ignored;
    const std::string request = relayedHead(head, ignored, false);
    server.sendBytes(request.data(), static_cast<int>(request.size()));
    pipeBoth(socket, server, _stopping);
    try {
        socket.shutdown();
        server.shutdown();
    } catch (const Poco::Exception&) {
    }
    return true;
}

}  // namespace Services
}  // namespace Orvane
