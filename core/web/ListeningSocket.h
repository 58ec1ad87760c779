#pragma once
// ListeningSocket: the plain web server's listening socket, whose waits are one poll(2) call,
// and what its connections spare the system: waits already answered, gathered writes.
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <cstddef>
#include <optional>
#include <string>

#include <sys/uio.h>

namespace Orvane {
namespace Core {

/// POCO's server socket, except that each of its waits (the server's accepting thread, while
/// every serving thread is busy, waits a tenth of a second at a time for the next connection)
/// and each wait of the connections it accepts is one poll(2) call (none after
/// noteRequestArrived), where POCO makes, waits on and closes an epoll instance every time. A
/// connection it accepts answers its own and its client's address from what it was accepted
/// with, without asking the system again.
class ListeningSocket : public Poco::Net::ServerSocket {
public:
    /// Not yet bound, as a new POCO server socket. A positive `receiveTimeout` is given to the
    /// socket when it starts to listen, before any client can connect: every connection it
    /// accepts has it from the start (the system copies it to them), and asking one for that
    /// same time-out again asks nothing of the system. (The listening socket's own receive
    /// time-out is not to be changed afterwards.)
    explicit ListeningSocket(const Poco::Timespan& receiveTimeout = Poco::Timespan());
};

/// Notes on a connection a ListeningSocket accepted that its first request's bytes have arrived
/// and wait in it unread: its next wait, when for reading, answers at once without asking the
/// system (any wait uses the note up). `lineTooLong`, when known, is what those bytes say of
/// the request line's length, kept for takeRequestLineVerdict. Other sockets are left alone.
void noteRequestArrived(Poco::Net::StreamSocket& socket, std::optional<bool> lineTooLong);

/// What noteRequestArrived kept of `socket`'s request line, given once; none when nothing was
/// kept (another kind of socket among them).
std::optional<bool> takeRequestLineVerdict(Poco::Net::StreamSocket& socket);

/// Gives back to a connection a ListeningSocket accepted `bytes` that were read from it and not
/// used: its next reads return them first, what it holds counts them (available()), and a wait
/// for reading answers at once while they last. False, and nothing done, for other sockets.
/// On the thread that serves the connection.
bool putBack(Poco::Net::StreamSocket& socket, const std::string& bytes);

/// One wait as POCO's sockets wait: true when `fd` becomes ready for the `mode` of
/// Poco::Net::Socket::SelectMode bits, or shows an error or a hang-up, within `timeout`; false
/// when the time runs out first. An interrupted wait goes on for the time left; a failing
/// call throws POCO's exception for its error.
bool pollDescriptor(int fd, const Poco::Timespan& timeout, int mode);

/// Sends the `count` pieces whole on the blocking socket `fd`, in one call when the system
/// takes them so: a call that ends early (on the socket's send time-out, or a signal) goes on
/// with the rest. False when the connection fails, or a wait for room ends with nothing sent.
/// `pieces` is used up.
bool sendWhole(int fd, iovec* pieces, std::size_t count);

}  // namespace Core
}  // namespace Orvane
