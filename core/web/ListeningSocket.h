#pragma once
// ListeningSocket: the plain web server's listening socket, whose waits are one poll(2) call.
#include <Poco/Net/ServerSocket.h>
#include <Poco/Timespan.h>

namespace Orvane {
namespace Core {

/// POCO's server socket, except that each of its waits (the server's accepting thread, while
/// every serving thread is busy, waits a tenth of a second at a time for the next connection)
/// and each wait of the connections it accepts (the first request's) is one poll(2) call, where
/// POCO makes, waits on and closes an epoll instance every time. A connection it accepts answers
/// its own and its client's address from what it was accepted with, without asking the system
/// again.
class ListeningSocket : public Poco::Net::ServerSocket {
public:
    /// Not yet bound, as a new POCO server socket.
    ListeningSocket();
};

/// One wait as POCO's sockets wait: true when `fd` becomes ready for the `mode` of
/// Poco::Net::Socket::SelectMode bits, or shows an error or a hang-up, within `timeout`; false
/// when the time runs out first. An interrupted wait goes on for the time left; a failing
/// call throws POCO's exception for its error.
bool pollDescriptor(int fd, const Poco::Timespan& timeout, int mode);

}  // namespace Core
}  // namespace Orvane
