#pragma once
// ConnectionGate: accepts connections and holds each, without a thread of its own, until what
// it sent is enough to serve it.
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
    /// How long a connection may take to become ready; then `lateAnswer` (when not empty) is
    /// sent to it and it is closed.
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
};

/// Accepts the connections of a listening socket on a thread of its own and waits for each,
/// all in one epoll(7) set, until its first bytes satisfy GateRules::ready (they are only
/// looked at, MSG_PEEK); then the connection waits to be taken. So a client that sends its
/// request slowly, or not at all, holds only a descriptor, never a serving thread. A client
/// that closes before it is ready is closed without an answer. Stopping shuts the listening
/// socket down (later clients are refused by the system), closes every connection not taken
/// and ends every wait in take(). Any thread.
class ConnectionGate {
public:
    ConnectionGate(const Poco::Net::ServerSocket& socket, GateRules rules);
    /// Stops the gate.
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    /// Starts the accepting thread.
    void start();
    /// Stops accepting and waiting (see the class); returns once the thread ended.
    void stop();

    /// A connection that is ready, the first to have become so; waits at most `wait` for one.
    /// None when the time ran out or the gate stopped.
    std::optional<GateArrival> take(std::chrono::milliseconds wait);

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
