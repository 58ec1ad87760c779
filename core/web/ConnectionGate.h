#pragma once
// ConnectionGate: accepts connections for the threads that serve them, and holds each that is
// slow to send enough to be served, without a thread of its own, until it has.
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Orvane {
namespace Core {

/// What the gate waits for before it hands a connection on, and how many it lets in.
struct GateRules {
    /// Whether the bytes a connection sent so far (looked at, left in the socket for the
    /// server to read) are enough to serve it. Empty: every connection is handed on as soon
    /// as it is accepted.
    std::function<bool(const char* data, std::size_t size)> ready;
    /// The most bytes looked at; a connection that sent this many is handed on.
    std::size_t lookLimit = 65536;
    /// Called with each connection found ready and the bytes looked at then, before it is
    /// handed on: what the server may note on it of what it saw (nothing when empty).
    std::function<void(Poco::Net::StreamSocket& socket, const char* data, std::size_t size)> seen;
    /// How long the thread that accepted a connection waits for it to become ready before it
    /// leaves it to the gate's own thread.
    std::chrono::milliseconds promptTime{0};
    /// How long a connection may take to become ready, from its acceptance; then `lateAnswer`
    /// (when not empty) is sent to it and it is closed.
    std::chrono::milliseconds readyTime{10000};
    std::string lateAnswer;
    /// The most connections one address may hold at once, from their acceptance to their
    /// close (0: no bound); one more is closed at once. `unboundedAddress` is not counted.
    int maxPerAddress = 0;
    std::string unboundedAddress;
};

/// A connection the gate let through, and its place in its address's count: the place is
/// given back when the last copy of `slot` goes (the connection has ended).
struct GateArrival {
    Poco::Net::StreamSocket socket;
    std::shared_ptr<void> slot;
    /// Whether what it sent was seen to be enough to serve it; and when it was accepted.
    bool ready = false;
    std::chrono::steady_clock::time_point accepted;
};

/// Accepts the connections of a listening socket on the threads that serve them: a thread in
/// take() accepts the next connection itself and looks at its first bytes (MSG_PEEK: they are
/// left in the socket for the server to read); when they satisfy GateRules::ready, at once or
/// within GateRules::promptTime (settle()), the thread serves it on the spot. A connection that
/// is not ready by then is left to the gate's own thread, which waits for all such connections
/// in one epoll(7) set and, once one is ready, lets the next thread in take() have it. So a
/// client that sends its request slowly, or not at all, holds a serving thread at most the
/// prompt time, then only a descriptor. A client that closes before it is ready is closed
/// without an answer. Stopping shuts the listening socket down (later clients are refused by
/// the system), closes every connection not taken and ends every wait in take(). Any thread.
class ConnectionGate {
public:
    ConnectionGate(const Poco::Net::ServerSocket& socket, GateRules rules);
    /// Stops the gate.
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    /// Starts the thread that waits for slow connections.
    void start();
    /// Stops accepting and waiting (see the class); returns once the thread ended.
    void stop();

    /// The next connection: one the gate held until it was ready, or the next this thread
    /// accepts that its address's bound lets in (ready when its first bytes already were);
    /// waits at most `wait` for one. None when the time ran out or the gate stopped.
    std::optional<GateArrival> take(std::chrono::milliseconds wait);
    /// True when `arrival` is ready, or (`prompt`) becomes so within the prompt time; else it
    /// is left to the gate's thread, or closed when the client left, and emptied.
    bool settle(GateArrival& arrival, bool prompt);

    /// Connections accepted and not yet ready.
    int waiting() const;
    /// Connections closed at once because their address held its most.
    int boundedConnections() const;

    class State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace Core
}  // namespace Orvane
