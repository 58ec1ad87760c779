#pragma once
// RequestReaderVerdict: what the HTTP library's own request reader makes of a connection's
// first bytes. RequestProgress promises to read a head exactly as that reader does; its tests
// and its fuzz target hold it to this verdict. Nothing of the server itself uses it.
#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Orvane {
namespace Core {

/// Whether the reader would wait for more (it met the end of its input, which a client that
/// sends nothing more would not give it), and how many of the bytes its head took.
struct RequestReaderVerdict {
    bool waits;
    std::size_t head;
};

namespace ReaderVerdictDetail {

/// A connection's socket that notes when its input ends.
class EndNoted : public Poco::Net::StreamSocketImpl {
public:
    explicit EndNoted(int fd) : Poco::Net::StreamSocketImpl(fd) {}
    using Poco::Net::StreamSocketImpl::receiveBytes;
    int receiveBytes(void* buffer, int length, int flags) override
    {
        const int n = Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
        if (n == 0) ended = true;
        return n;
    }
    bool ended = false;
};

/// The server session, and what it read and has not used.
class Session : public Poco::Net::HTTPServerSession {
public:
    Session(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params)
        : Poco::Net::HTTPServerSession(socket, params)
    {
    }
    int held() const { return buffered(); }
};

}  // namespace ReaderVerdictDetail

/// The library's request reader on a socket pair whose other end has sent `bytes` and ended:
/// the verdict on them as the first bytes of a connection. A head the reader refuses counts
/// where the reader stopped. Throws std::runtime_error when the socket pair fails.
inline RequestReaderVerdict requestReaderVerdict(const std::string& bytes)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("socketpair");
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(pair[1], bytes.data() + sent, bytes.size() - sent, 0);
        if (n <= 0) {
            ::close(pair[0]);
            ::close(pair[1]);
            throw std::runtime_error("send");
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(pair[1], SHUT_WR);
    ReaderVerdictDetail::EndNoted* const impl = new ReaderVerdictDetail::EndNoted(pair[0]);
    const Poco::Net::StreamSocket socket(impl);
    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    ReaderVerdictDetail::Session session(socket, params);
    Poco::Net::HTTPServerResponseImpl response(session);
    try {
        Poco::Net::HTTPServerRequestImpl request(response, session, params.get());
    } catch (const Poco::Exception&) {
        // Refused: where it stopped is what counts.
    }
    int unread = 0;
    ::ioctl(pair[0], FIONREAD, &unread);
    ::close(pair[1]);
    return RequestReaderVerdict{impl->ended,
                                bytes.size() - static_cast<std::size_t>(session.held() + unread)};
}

}  // namespace Core
}  // namespace Orvane
