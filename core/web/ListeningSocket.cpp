#include "ListeningSocket.h"

#include "files/UnseenReads.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocketImpl.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timestamp.h>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace Orvane {
namespace Core {

namespace {

/// An accepted connection; POCO's otherwise, except that its two addresses are those it was
/// accepted with: the server and each request ask for them again, and a connection's
/// addresses do not change.
class PolledConnectionImpl : public Poco::Net::StreamSocketImpl {
public:
    PolledConnectionImpl(poco_socket_t fd, const Poco::Net::SocketAddress& peer)
        : Poco::Net::StreamSocketImpl(fd), _peer(peer), _local(StreamSocketImpl::address())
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
        return pollDescriptor(fd, timeout, mode);
    }

private:
    const Poco::Net::SocketAddress _peer;
    const Poco::Net::SocketAddress _local;
};

/// The listening socket; POCO's otherwise. A connection is accepted as POCO accepts it.
class PolledListenerImpl : public Poco::Net::ServerSocketImpl {
public:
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
        return new PolledConnectionImpl(fd, client);
    }

    /// SocketImpl::error is the subclasses' own.
    static void fail(int code) { error(code); }
};

}  // namespace

ListeningSocket::ListeningSocket() : Poco::Net::ServerSocket(new PolledListenerImpl, true) {}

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

}  // namespace Core
}  // namespace Orvane
