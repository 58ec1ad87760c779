/*
 * Lets one thread sleep in poll() on an eventfd and a socket at once; signal() adds to the
 * eventfd's counter from other threads, and wait() reads it back to zero.
 */
#include "LookupWakeup.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Orvane {
namespace Core {

LookupWakeup::LookupWakeup() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_fd < 0) throw Poco::SystemException("eventfd", errno);
}

LookupWakeup::~LookupWakeup() { ::close(m_fd); }

void LookupWakeup::signal()
{
    const std::uint64_t one = 1;
    // A full counter already holds a signal; nothing is lost by a failed write.
    ssize_t written = ::write(m_fd, &one, sizeof one);
    (void)written;
}

bool LookupWakeup::wait(int socket, int timeoutMs)
{
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {socket, POLLIN, 0}};
    const nfds_t count = socket >= 0 ? 2 : 1;
    int ready;
    // A system signal restarts the poll with the full time-out, so the wait can exceed timeoutMs.
    do {
        ready = ::poll(fds, count, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        // One read takes the whole counter: three signals before a wait end just that one.
        ssize_t taken = ::read(m_fd, &value, sizeof value);
        (void)taken;
    }
    // A pending socket error also counts as readable, so the caller's next receive can collect it.
    return count == 2 && (fds[1].revents & (POLLIN | POLLERR)) != 0;
}

}  // namespace Core
}  // namespace Orvane
