#include "PeerSocket.h"

#include "PeerPost.h"
#include "orvane/net/HostLookup.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace Orvane {
namespace Core {

const Poco::Timespan PostDeadline::kSlice(0, 100000);

void PostDeadline::arm(const Poco::Timespan& within, const std::atomic<bool>* stop)
{
    m_end.update();
    m_end += within.totalMicroseconds();
    m_stop = stop;
    m_armed = true;
}

bool PostDeadline::over() const { return !m_armed || (m_stop && *m_stop) || m_end.isElapsed(0); }

std::chrono::milliseconds PostDeadline::left() const
{
    if (over()) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(-m_end.elapsed() / 1000);
}

Poco::Timespan PostDeadline::nextWait() const
{
    if (over()) throw Poco::TimeoutException("peer post deadline");
    return std::min(kSlice, Poco::Timespan(-m_end.elapsed()));
}

bool PeerAddress::operator==(const PeerAddress& other) const
{
    return host == other.host && port == other.port && ssl == other.ssl &&
           proxyHost == other.proxyHost && proxyPort == other.proxyPort;
}

namespace {

const int kReadable = Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR;
const int kWritable = Poco::Net::Socket::SELECT_WRITE | Poco::Net::Socket::SELECT_ERROR;

/// A TCP socket whose connect, sends and receives wait in slices and give up at the deadline.
/// Its own time-outs stay one slice, whatever the session sets: a TLS engine above it, which
/// reads the descriptor itself, then also returns to its caller each slice. After connecting
/// it can ask a proxy for a tunnel to the peer.
class DeadlineSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    explicit DeadlineSocketImpl(PostDeadlinePtr deadline) : m_deadline(std::move(deadline)) {}

    using Poco::Net::StreamSocketImpl::connect;
    using Poco::Net::StreamSocketImpl::receiveBytes;
    using Poco::Net::StreamSocketImpl::sendBytes;

    /// After the next connect, asks the proxy it reaches for a tunnel to `hostAndPort`.
    void tunnelTo(const std::string& hostAndPort) { m_tunnel = hostAndPort; }

    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan&) override
    {
        connect(address);
    }
    void connect(const Poco::Net::SocketAddress& address) override
    {
        connectNB(address);
        while (!poll(m_deadline->nextWait(), kWritable)) {
        }
        const int failure = socketError();
        if (failure != 0) error(failure, address.toString());
        setBlocking(true);
        keepSlices();
        if (!m_tunnel.empty()) openTunnel();
    }
    int sendBytes(const void* buffer, int length, int flags) override
    {
        const char* bytes = static_cast<const char*>(buffer);
        int sent = 0;
        while (sent < length) {
            if (!poll(m_deadline->nextWait(), kWritable)) continue;
            try {
                // One send, which returns what the socket took within a slice.
                const int n = Poco::Net::SocketImpl::sendBytes(bytes + sent, length - sent, flags);
                if (n <= 0) throw Poco::Net::NetException("peer post not sent");
                sent += n;
            } catch (const Poco::TimeoutException&) {
                // Nothing went within the slice; the deadline decides.
            }
        }
        return sent;
    }
    int receiveBytes(void* buffer, int length, int flags) override
    {
        while (!poll(m_deadline->nextWait(), kReadable)) {
        }
        return Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
    }
    void setSendTimeout(const Poco::Timespan&) override
    {
        Poco::Net::StreamSocketImpl::setSendTimeout(PostDeadline::kSlice);
    }
    void setReceiveTimeout(const Poco::Timespan&) override
    {
        Poco::Net::StreamSocketImpl::setReceiveTimeout(PostDeadline::kSlice);
    }

private:
    void keepSlices()
    {
        setSendTimeout(PostDeadline::kSlice);
        setReceiveTimeout(PostDeadline::kSlice);
    }
    /// Asks the proxy for the tunnel and reads its answer up to the empty line, no further:
    /// what follows is the peer's.
    void openTunnel()
    {
        const std::string request = "CONNECT " + m_tunnel + " HTTP/1.1\r\nHost: " + m_tunnel +
                                    "\r\n\r\n";
        sendBytes(request.data(), static_cast<int>(request.size()), 0);
        std::string head;
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            if (head.size() >= PeerPost::kMaxTunnelHeadBytes)
                throw Poco::Net::HTTPException("proxy answer too long");
            char byte;
            if (receiveBytes(&byte, 1, 0) != 1)
                throw Poco::Net::HTTPException("proxy closed the tunnel");
            head += byte;
        }
        if (!PeerPost::tunnelOpened(head))
            throw Poco::Net::HTTPException("Cannot establish proxy connection");
    }

    PostDeadlinePtr m_deadline;
    std::string m_tunnel;
};

/// TLS over a DeadlineSocketImpl. The handshake is made by the first send or receive; a TLS
/// read or write that the slice ends is made again with the same bytes until the deadline.
class DeadlineSecureSocketImpl : public Poco::Net::SecureStreamSocketImpl {
public:
    DeadlineSecureSocketImpl(DeadlineSocketImpl* tcp, Poco::Net::Context::Ptr context,
                             PostDeadlinePtr deadline)
        : Poco::Net::SecureStreamSocketImpl(tcp, context), m_deadline(std::move(deadline))
    {
        setLazyHandshake(true);
    }

    using Poco::Net::SecureStreamSocketImpl::receiveBytes;
    using Poco::Net::SecureStreamSocketImpl::sendBytes;

    int sendBytes(const void* buffer, int length, int flags) override
    {
        for (;;) {
            m_deadline->nextWait();
            try {
                return Poco::Net::SecureStreamSocketImpl::sendBytes(buffer, length, flags);
            } catch (const Poco::TimeoutException&) {
                // The slice ended the wait; the same write is made again.
            }
        }
    }
    int receiveBytes(void* buffer, int length, int flags) override
    {
        for (;;) {
            m_deadline->nextWait();
            try {
                return Poco::Net::SecureStreamSocketImpl::receiveBytes(buffer, length, flags);
            } catch (const Poco::TimeoutException&) {
                // As above.
            }
        }
    }
    void setSendTimeout(const Poco::Timespan&) override
    {
        Poco::Net::SecureStreamSocketImpl::setSendTimeout(PostDeadline::kSlice);
    }
    void setReceiveTimeout(const Poco::Timespan&) override
    {
        Poco::Net::SecureStreamSocketImpl::setReceiveTimeout(PostDeadline::kSlice);
    }

private:
    PostDeadlinePtr m_deadline;
};

/// A stream socket around an implementation of ours.
class OwnSocket : public Poco::Net::StreamSocket {
public:
    explicit OwnSocket(Poco::Net::SocketImpl* impl) : Poco::Net::StreamSocket(impl) {}
};

/// An HTTPS session whose connection through a proxy is the tunnel its socket opens.
class PeerHTTPSSession : public Poco::Net::HTTPSClientSession {
public:
    PeerHTTPSSession(const Poco::Net::SecureStreamSocket& socket, DeadlineSocketImpl* tcp)
        : Poco::Net::HTTPSClientSession(socket), m_tcp(tcp)
    {
    }

protected:
    void connect(const Poco::Net::SocketAddress& address) override
    {
        if (getProxyHost().empty()) {
            Poco::Net::HTTPSClientSession::connect(address);
            return;
        }
        // `address` is the proxy's; the TLS connection runs through the tunnel to the peer.
        m_tcp->tunnelTo(getHost() + ":" + std::to_string(getPort()));
        Poco::Net::SecureStreamSocket(socket()).setPeerHostName(getHost());
        Poco::Net::HTTPSession::connect(address);
    }

private:
    DeadlineSocketImpl* m_tcp;  // owned by the session's socket
};

/// A session that looks up the host it connects to before each connection, within the
/// attempt's deadline, and connects to the address found. Without a proxy the session's own
/// host is then that address, so the request's Host is set from the peer's address as given;
/// through a proxy only the proxy's host is looked up, and the peer's name goes to the proxy
/// as it is.
template <class Session>
class ResolvingSession : public Session {
public:
    template <class... Args>
    ResolvingSession(const PeerAddress& address, PostDeadlinePtr deadline,
                     std::shared_ptr<Util::HostLookup> names, Args&&... args)
        : Session(std::forward<Args>(args)...),
          m_address(address),
          m_deadline(std::move(deadline)),
          m_names(std::move(names))
    {
        this->setHost(address.host);
        this->setPort(address.port);
        if (!address.proxyHost.empty()) this->setProxy(address.proxyHost, address.proxyPort);
    }

    std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override
    {
        // A connection the session would give up before this request is given up here, so
        // that the next one is made to an address looked up now.
        if (this->connected() && (!this->getKeepAlive() || this->mustReconnect())) this->close();
        if (!this->connected()) {
            if (m_address.proxyHost.empty())
                this->setHost(numeric(m_address.host));
            else
                this->setProxyHost(numeric(m_address.proxyHost));
        }
        if (!request.has(Poco::Net::HTTPRequest::HOST))
            request.setHost(m_address.host, m_address.port);
        return Session::sendRequest(request);
    }

private:
    /// `host`'s address as text: a numeric host itself, a name's as `m_names` finds it within
    /// the attempt's deadline.
    std::string numeric(const std::string& host) const
    {
        Poco::Net::IPAddress address;
        if (Poco::Net::IPAddress::tryParse(host, address)) return host;
        m_deadline->nextWait();
        std::optional<Poco::Net::IPAddress> found;
        if (m_names) found = m_names->find(host, m_deadline->left(), m_deadline->stop());
        if (found) return found->toString();
        m_deadline->nextWait();
        throw Poco::Net::HostNotFoundException(host);
    }

    const PeerAddress m_address;
    const PostDeadlinePtr m_deadline;
    const std::shared_ptr<Util::HostLookup> m_names;
};

}  // namespace

PeerSession makePeerSession(const PeerAddress& address, Poco::Net::Context::Ptr context,
                            std::shared_ptr<Util::HostLookup> names)
{
    PeerSession session;
    session.deadline = std::make_shared<PostDeadline>();
    DeadlineSocketImpl* tcp = new DeadlineSocketImpl(session.deadline);
    if (address.ssl) {
        // The TLS socket takes a reference of its own to the TCP one; this one goes at the end
        // of the block.
        const Poco::AutoPtr<DeadlineSocketImpl> own(tcp);
        Poco::Net::SecureStreamSocket socket(
            OwnSocket(new DeadlineSecureSocketImpl(tcp, context, session.deadline)));
        // The server name is the peer's host as the address gives it, not the address that
        // the connection is made to.
        socket.setPeerHostName(address.host);
        session.http.reset(new ResolvingSession<PeerHTTPSSession>(address, session.deadline,
                                                                  std::move(names), socket, tcp));
    } else {
        session.http.reset(new ResolvingSession<Poco::Net::HTTPClientSession>(
            address, session.deadline, std::move(names), OwnSocket(tcp)));
    }
    return session;
}

}  // namespace Core
}  // namespace Orvane
