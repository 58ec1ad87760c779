#pragma once
// RawHttp: bytes on a plain socket, for request heads that an HTTP client would not send.
#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>
#include <string>

#include <sys/socket.h>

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

}  // namespace Test
}  // namespace Orvane
