#pragma once
// RawHttp: bytes on a plain socket, for request heads that an HTTP client would not send.
#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace Orvane {
namespace Test {

/// Called with a client's local port once it is bound, before it connects.
typedef std::function<void(int port)> PortBound;

/// A connection to `to` from the local address `from` (another loopback address, as
/// "127.0.0.2", stands for another client); `bound`, when given, learns its local port first.
inline Poco::Net::StreamSocket connectFrom(const std::string& from,
                                           const Poco::Net::SocketAddress& to,
                                           const PortBound& bound = PortBound())
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Poco::IOException("socket");
    Poco::Net::StreamSocket socket(new Poco::Net::StreamSocketImpl(fd));
    const Poco::Net::SocketAddress local(from, 0);
    if (::bind(fd, local.addr(), local.length()) != 0) throw Poco::IOException("bind " + from);
    if (bound) bound(socket.address().port());
    if (::connect(fd, to.addr(), to.length()) != 0) throw Poco::IOException("connect");
    return socket;
}

/// Sends all of `bytes` on `socket`.
inline void sendAll(Poco::Net::StreamSocket& socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
        sent += static_cast<std::size_t>(socket.sendBytes(
            bytes.data() + sent, static_cast<int>(bytes.size() - sent), MSG_NOSIGNAL));
}

/// Everything the server sends on `socket` until it closes (or `waitMs` of silence).
inline std::string readAll(Poco::Net::StreamSocket& socket, int waitMs)
{
    socket.setReceiveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(waitMs) * 1000));
    std::string out;
    char buffer[4096];
    try {
        for (;;) {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const Poco::Exception&) {
        // A reset after the answer, or silence: what arrived is the answer.
    }
    return out;
}

/// The status of a raw answer ("HTTP/1.1 404 ..."); 0 when there is none.
inline int statusOf(const std::string& answer)
{
    return answer.compare(0, 5, "HTTP/") == 0 && answer.size() >= 12
               ? std::atoi(answer.substr(9, 3).c_str())
               : 0;
}

/// Posts `whole` as the file part `name` of a multipart form (boundary "B") to `target` at
/// `to`, with `headers` (more header lines, each ending in "\r\n"), but ends its side of the
/// connection after `sent` bytes of the file's data: with the whole form's length announced, or
/// inside a chunk that announced more (the chunks before it of 64 KiB). The status of the
/// answer the server sends before it closes (0 for none within `waitMs`).
inline int postCutUpload(const Poco::Net::SocketAddress& to, const std::string& target,
                         const std::string& headers, const std::string& name,
                         const std::string& whole, std::size_t sent, bool chunked, int waitMs)
{
    const std::string head = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                             name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string form = head + whole + "\r\n--B--\r\n";
    const std::string body = head + whole.substr(0, sent);
    std::string request = "POST " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: multipart/form-data; boundary=B\r\n" +
                          headers;
    if (chunked) {
        request += "Transfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < body.size(); at += 65536) {
            const std::size_t announced = std::min<std::size_t>(65536, form.size() - at);
            request += Poco::NumberFormatter::formatHex(announced) + "\r\n" +
                       body.substr(at, announced);
            if (at + announced <= body.size()) request += "\r\n";
        }
    } else {
        request += "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + body;
    }
    Poco::Net::StreamSocket socket(to);
    sendAll(socket, request);
    socket.shutdownSend();
    return statusOf(readAll(socket, waitMs));
}

/// True when the body of a raw answer is as long as its "Content-Length" says (and not
/// empty).
inline bool bodyMatchesContentLength(const std::string& answer)
{
    const std::string::size_type end = answer.find("\r\n\r\n");
    const std::string::size_type field = answer.find("Content-Length: ");
    if (end == std::string::npos || field == std::string::npos || field > end) return false;
    const std::size_t length = std::strtoul(answer.c_str() + field + 16, nullptr, 10);
    return length > 0 && answer.size() - end - 4 == length;
}

/// Clients of one address that each connect, send `head` (a request head that never ends, or
/// a whole head whose body never ends) and then `piece` bytes every pause, and connect again
/// whenever the server closes them, until destroyed. `bound` learns each connection's local
/// port.
class TricklingClients {
public:
    TricklingClients(int count, const std::string& from, const Poco::Net::SocketAddress& to,
                     const std::string& head, std::chrono::milliseconds pause,
                     const PortBound& bound = PortBound(), std::size_t piece = 1)
    {
        const std::string bytes(piece, 'X');
        for (int i = 0; i < count; ++i) {
            _threads.emplace_back([=]() {
                while (!_stop) {
                    try {
                        Poco::Net::StreamSocket socket = connectFrom(from, to, bound);
                        ++_connected;
                        sendAll(socket, head);
                        while (!_stop) {
                            sendAll(socket, bytes);
                            std::this_thread::sleep_for(pause);
                        }
                    } catch (const Poco::Exception&) {
                        // Closed by the server: connect again.
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                }
            });
        }
        while (_connected < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TricklingClients()
    {
        _stop = true;
        for (std::thread& t : _threads) t.join();
    }
    TricklingClients(const TricklingClients&) = delete;
    TricklingClients& operator=(const TricklingClients&) = delete;

private:
    std::atomic<bool> _stop{false};
    std::atomic<int> _connected{0};
    std::vector<std::thread> _threads;
};

/// The next answer on a connection that stays open after it, read by its "Content-Length"
/// alone (10 s at most).
inline std::string keptAnswer(Poco::Net::StreamSocket& socket)
{
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    std::string out;
    char byte;
    try {
        // One byte at a time: nothing of a later answer is taken.
        while (!bodyMatchesContentLength(out) && socket.receiveBytes(&byte, 1) == 1) out += byte;
    } catch (const Poco::Exception&) {
    }
    return out;
}

/// Clients whose connections the server keeps after a request: `perAddress` from each address
/// of `from`, each of which sends `request`, reads its answer and, when it is 200, then sends
/// `next` (the head of its next request) a byte every `pause`, over and over; it sends
/// `request` again on a new connection whenever the server closes it, until destroyed.
class KeptClients {
public:
    KeptClients(const std::vector<std::string>& from, int perAddress,
                const Poco::Net::SocketAddress& to, const std::string& request,
                const std::string& next, std::chrono::milliseconds pause)
    {
        for (const std::string& address : from)
            for (int i = 0; i < perAddress; ++i)
                _threads.emplace_back([=]() {
                    while (!_stop) {
                        try {
                            Poco::Net::StreamSocket socket = connectFrom(address, to);
                            sendAll(socket, request);
                            if (statusOf(keptAnswer(socket)) != 200) continue;
                            ++_kept;
                            for (std::size_t b = 0; !_stop; b = (b + 1) % next.size()) {
                                std::this_thread::sleep_for(pause);
                                sendAll(socket, next.substr(b, 1));
                            }
                        } catch (const Poco::Exception&) {
                            // Closed by the server: again.
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                    }
                });
    }
    ~KeptClients()
    {
        _stop = true;
        for (std::thread& t : _threads) t.join();
    }
    KeptClients(const KeptClients&) = delete;
    KeptClients& operator=(const KeptClients&) = delete;

    /// How many times a connection was kept after its request.
    int kept() const { return _kept; }

private:
    std::atomic<bool> _stop{false};
    std::atomic<int> _kept{0};
    std::vector<std::thread> _threads;
};

/// A socket connecting to `to` from the local address `from`, not waiting for the connection
/// to be made (it shows writable once it is); -1 when it could not be started. `bound`, when
/// given, learns its local port first.
inline int startConnecting(const std::string& from, const Poco::Net::SocketAddress& to,
                           const PortBound& bound = PortBound())
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const Poco::Net::SocketAddress local(from, 0);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::bind(fd, local.addr(), local.length()) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    if (bound)
        bound(Poco::Net::SocketAddress(reinterpret_cast<sockaddr*>(&address), length).port());
    if (::connect(fd, to.addr(), to.length()) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Clients of several addresses, all driven by one thread: `perAddress` connections from each
/// address of `from`, each of which sends `head` (a request head that never ends, or a whole
/// head whose body never ends) and then `piece` bytes every `pause`; a connection that fails
/// (the server closed it) is opened again at the next pause, until destroyed. Nothing waits:
/// a connection still being made, or whose bytes the system does not take yet, is passed over
/// until the next pause, so that none holds back the others. `bound` learns each connection's
/// local port.
class TricklingCrowd {
public:
    TricklingCrowd(const std::vector<std::string>& from, int perAddress,
                   const Poco::Net::SocketAddress& to, const std::string& head,
                   std::chrono::milliseconds pause, std::size_t piece = 1,
                   const PortBound& bound = PortBound())
    {
        for (const std::string& address : from)
            for (int i = 0; i < perAddress; ++i) _clients.push_back(Client{address, -1, 0});
        _thread = std::thread([=]() {
            const std::string bytes(piece, 'X');
            while (!_stop) {
                for (Client& client : _clients) {
                    if (client.fd < 0) open(client, to, bound);
                    if (client.fd < 0) continue;
                    // The head first, then a piece at each pause.
                    const std::string& next = client.sent < head.size() ? head : bytes;
                    const std::size_t from = client.sent < head.size() ? client.sent : 0;
                    const ssize_t n = ::send(client.fd, next.data() + from, next.size() - from,
                                             MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0 && client.sent < head.size())
                        client.sent += static_cast<std::size_t>(n);
                    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                        ::close(client.fd);
                        client.fd = -1;
                    }
                }
                _started = true;
                std::this_thread::sleep_for(pause);
            }
            for (Client& client : _clients)
                if (client.fd >= 0) ::close(client.fd);
        });
        while (!_started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TricklingCrowd()
    {
        _stop = true;
        _thread.join();
    }
    TricklingCrowd(const TricklingCrowd&) = delete;
    TricklingCrowd& operator=(const TricklingCrowd&) = delete;

    /// The connections opened so far, the first of each client among them.
    int connections() const { return _connections; }

private:
    struct Client {
        std::string address;
        int fd;
        std::size_t sent;  ///< bytes of the head sent
    };

    /// Starts a connection for `client`, without waiting for it to be made.
    void open(Client& client, const Poco::Net::SocketAddress& to, const PortBound& bound)
    {
        const int fd = startConnecting(client.address, to, bound);
        if (fd < 0) return;
        client.fd = fd;
        client.sent = 0;
        ++_connections;
    }

    std::vector<Client> _clients;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _started{false};
    std::atomic<int> _connections{0};
    std::thread _thread;
};

}  // namespace Test
}  // namespace Orvane
