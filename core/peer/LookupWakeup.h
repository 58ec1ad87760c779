#pragma once
// LookupWakeup: one wait that ends when work is queued or a datagram can be read.

namespace Orvane {
namespace Core {

/// An eventfd that the threads queueing work signal, polled together with a socket by the
/// one thread that waits. A signal given while nobody waits is kept until the next wait.
class LookupWakeup {
public:
    LookupWakeup();
    ~LookupWakeup();
    LookupWakeup(const LookupWakeup&) = delete;
    LookupWakeup& operator=(const LookupWakeup&) = delete;

    /// Ends the current or the next wait. Any thread.
    void signal();
    /// Waits up to `timeoutMs` for a signal or for `socket` (a descriptor, or -1) to be
    /// readable, and takes the signal. True when the socket is readable.
    bool wait(int socket, int timeoutMs);

private:
    int m_fd;
};

}  // namespace Core
}  // namespace Orvane
