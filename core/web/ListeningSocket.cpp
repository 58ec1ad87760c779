#include "ListeningSocket.h"

#include "files/UnseenReads.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocketImpl.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace Orvane {
namespace Core {

namespace {

/// An accepted connection; POCO's otherwise, except that:
/// - its two addresses are those it was accepted with: the server and each request ask for
///   them again, and a connection's addresses do not change;
/// - it knows the receive time-out it was accepted with, when its listener's was known, and
///   a request for the one it has already asks nothing of the system;
/// - it keeps what noteRequestArrived noted;
/// - its reads return first what putBack gave back to it.
class PolledConnectionImpl : public Poco::Net::StreamSocketImpl {
public:
    PolledConnectionImpl(poco_socket_t fd, const Poco::Net::SocketAddress& peer,
                         const std::optional<Poco::Timespan>& receiveTimeout)
        : Poco::Net::StreamSocketImpl(fd),
          _peer(peer),
          _local(StreamSocketImpl::address()),
          _receiveTimeout(receiveTimeout)
    {
    }
    Poco::Net::SocketAddress address() override
    {
        UnseenReads unseen;  // as in poll()
        return _local;
    }
    Poco::Net::SocketAddress peerAddress() override
    {
        UnseenReads unseen;
        return _peer;
    }
    bool poll(const Poco::Timespan& timeout, int mode) override
    {
        int fd = -1;
        {
            // The object's lifetime is kept by POCO's own reference counts, which the
            // listening thread may drop last (see UnseenReads).
            UnseenReads unseen;
            fd = sockfd();
        }
        if (_arrived.exchange(false) && (mode & Poco::Net::Socket::SELECT_READ)) return true;
        if (!_given.empty() && (mode & Poco::Net::Socket::SELECT_READ)) return true;
        return pollDescriptor(fd, timeout, mode);
    }
    using Poco::Net::StreamSocketImpl::receiveBytes;
    int receiveBytes(void* buffer, int length, int flags) override
    {
        if (_given.empty() || length <= 0)
            return Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
        const std::size_t n = std::min(static_cast<std::size_t>(length), _given.size() - _givenAt);
        std::memcpy(buffer, _given.data() + _givenAt, n);
        if ((flags & MSG_PEEK) == 0 && (_givenAt += n) == _given.size()) {
            _given.clear();
            _givenAt = 0;
        }
        return static_cast<int>(n);
    }
    int available() override
    {
        return Poco::Net::StreamSocketImpl::available() +
               static_cast<int>(_given.size() - _givenAt);
    }
    void setReceiveTimeout(const Poco::Timespan& timeout) override
    {
        if (_receiveTimeout && *_receiveTimeout == timeout) return;
        Poco::Net::StreamSocketImpl::setReceiveTimeout(timeout);
        _receiveTimeout = timeout;
    }

    void noteArrived(std::optional<bool> lineTooLong)
    {
        _lineVerdict = lineTooLong ? (*lineTooLong ? kTooLong : kFits) : kUnknown;
        _arrived = true;
    }
    std::optional<bool> takeLineVerdict()
    {
        const int verdict = _lineVerdict.exchange(kUnknown);
        if (verdict == kUnknown) return std::nullopt;
        return verdict == kTooLong;
    }
    void give(const std::string& bytes)
    {
        _given = bytes + _given.substr(_givenAt);
        _givenAt = 0;
    }

private:
    enum { kUnknown, kFits, kTooLong };

    const Poco::Net::SocketAddress _peer;
    const Poco::Net::SocketAddress _local;
    /// The system's receive time-out of the socket, when known.
    std::optional<Poco::Timespan> _receiveTimeout;
    /// Set by the thread that found the request arrived, before it handed the connection on.
    std::atomic<bool> _arrived{false};
    std::atomic<int> _lineVerdict{kUnknown};
    /// What putBack gave back and the reads have not yet taken (from `_givenAt` on): used only
    /// by the thread that serves the connection.
    std::string _given;
    std::size_t _givenAt = 0;
};

/// The listening socket; POCO's otherwise. A connection is accepted as POCO accepts it.
class PolledListenerImpl : public Poco::Net::ServerSocketImpl {
public:
    explicit PolledListenerImpl(const Poco::Timespan& receiveTimeout)
        : _receiveTimeout(receiveTimeout)
    {
    }
    void listen(int backlog) override
    {
        if (_receiveTimeout.totalMicroseconds() > 0) {
            setReceiveTimeout(_receiveTimeout);
            _inherited = _receiveTimeout;
        }
        Poco::Net::ServerSocketImpl::listen(backlog);
    }
    bool poll(const Poco::Timespan& timeout, int mode) override
    {
        return pollDescriptor(sockfd(), timeout, mode);
    }
    Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& client) override
    {
        if (sockfd() == POCO_INVALID_SOCKET) throw Poco::Net::InvalidSocketException();
        sockaddr_storage address;
        socklen_t length = 0;
        int fd = -1;
        do {
            length = sizeof address;
            fd = ::accept(sockfd(), reinterpret_cast<sockaddr*>(&address), &length);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) error();
        client = Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&address), length);
        // (A connection whose address cannot be had is closed by its socket's destructor.)
        return new PolledConnectionImpl(fd, client, _inherited);
    }

    /// SocketImpl::error is the subclasses' own.
    static void fail(int code) { error(code); }

private:
    const Poco::Timespan _receiveTimeout;
    /// The receive time-out every accepted connection has, given before the socket listened:
    /// none when it was not given then.
    std::optional<Poco::Timespan> _inherited;
};

}  // namespace

ListeningSocket::ListeningSocket(const Poco::Timespan& receiveTimeout)
    : Poco::Net::ServerSocket(new PolledListenerImpl(receiveTimeout), true)
{
}

void noteRequestArrived(Poco::Net::StreamSocket& socket, std::optional<bool> lineTooLong)
{
    if (auto* impl = dynamic_cast<PolledConnectionImpl*>(socket.impl()))
        impl->noteArrived(lineTooLong);
}

std::optional<bool> takeRequestLineVerdict(Poco::Net::StreamSocket& socket)
{
    auto* impl = dynamic_cast<PolledConnectionImpl*>(socket.impl());
    return impl ? impl->takeLineVerdict() : std::nullopt;
}

bool putBack(Poco::Net::StreamSocket& socket, const std::string& bytes)
{
    auto* impl = dynamic_cast<PolledConnectionImpl*>(socket.impl());
    if (!impl) return false;
    impl->give(bytes);
    return true;
}

bool pollDescriptor(int fd, const Poco::Timespan& timeout, int mode)
{
    pollfd entry{fd, 0, 0};
    if (mode & Poco::Net::Socket::SELECT_READ) entry.events |= POLLIN;
    if (mode & Poco::Net::Socket::SELECT_WRITE) entry.events |= POLLOUT;
    if (mode & Poco::Net::Socket::SELECT_ERROR) entry.events |= POLLPRI;
    Poco::Timespan left(timeout);
    for (;;) {
        const Poco::Timestamp start;
        const int ready = ::poll(&entry, 1, static_cast<int>(left.totalMilliseconds()));
        if (ready > 0) return true;
        if (ready == 0) return false;
        const int code = errno;
        if (code != EINTR) PolledListenerImpl::fail(code);
        const Poco::Timespan waited(start.elapsed());
        if (waited >= left) return false;
        left -= waited;
    }
}

bool sendWhole(int fd, iovec* pieces, std::size_t count)
{
    for (;;) {
        while (count > 0 && pieces->iov_len == 0) {
            ++pieces;
            --count;
        }
        if (count == 0) return true;
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        std::size_t left = static_cast<std::size_t>(sent);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
}

}  // namespace Core
}  // namespace Orvane
