#pragma once
// ConnectionGate: accepts connections for the threads that serve them, and holds each that is
// slow to send enough to be served, without a thread of its own, until it has.
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Orvane {
namespace Core {

/// What the gate learnt from the bytes a connection sent so far.
struct GateLook {
    /// Enough has arrived to serve the connection.
    bool ready = false;
    /// What has arrived is not to be served: the connection is sent GateRules::refusal and
    /// closed, without a thread.
    bool refused = false;
    /// While not ready: no look can tell more before the connection holds this many bytes
    /// (0: any byte more may), so that the bytes are looked at again only then.
    std::size_t needed = 0;
    /// While not ready: the bytes before a body that is still awaited (0: none is awaited). From
    /// the look that first finds it so, the body must keep the pace of GateRules::bodyRate.
    std::size_t bodyFrom = 0;
    /// While a body is awaited: the client waits for leave to send it, and is sent
    /// GateRules::interimAnswer, once.
    bool interim = false;
    /// The rule's own record of what it read so far, kept from one look to the next.
    std::shared_ptr<void> memo;
};

/// Told of the bytes a drained connection's client sends, block by block as the gate drops
/// them (ConnectionGate::drain): true once nothing more of what it was answered for is to come.
typedef std::function<bool(const char* data, std::size_t size)> GateDrainRest;

/// What the gate waits for before it hands a connection on, and how many it lets in.
struct GateRules {
    /// Looks at the `size` bytes a connection sent so far (looked at, left in the socket for the
    /// server to read): the bytes of its last look and any that came since; `look` is as that
    /// look left it (empty at the first) and tells what they make of the connection. Empty:
    /// every new connection is handed on as soon as it is accepted, and a kept one as soon as
    /// it has sent anything.
    std::function<void(const char* data, std::size_t size, GateLook& look)> look;
    /// The most bytes looked at; a connection that sent this many is handed on, unless the look
    /// at them refuses it.
    std::size_t lookLimit = 65536;
    /// Sent to a connection that a look refused, which is then drained (ConnectionGate::drain)
    /// of what its client still sends, without a rest that could end it.
    std::string refusal;
    /// Called with each connection found ready and the bytes looked at then, before it is
    /// handed on: what the server may note on it of what it saw (nothing when empty).
    std::function<void(Poco::Net::StreamSocket& socket, const char* data, std::size_t size)> seen;
    /// How long the thread that accepted a connection waits for it to become ready before it
    /// leaves it to the gate's own thread.
    std::chrono::milliseconds promptTime{0};
    /// How long a connection may take to become ready, from its acceptance (a kept one: from its
    /// next request's first byte); then `lateAnswer` (when not empty) is sent to it and it is
    /// closed. A body being awaited has its pace instead.
    std::chrono::milliseconds readyTime{10000};
    std::string lateAnswer;
    /// The least pace of a body awaited in the gate: it starts with `bodyWindow` in hand, time
    /// spends it, each byte adds 1/`bodyRate` s up to `bodyWindow` in hand at most; with
    /// nothing left in hand it is sent `lateAnswer` and closed.
    std::uint64_t bodyRate = 1024;
    std::chrono::milliseconds bodyWindow{10000};
    /// Sent once to a connection whose body is awaited and waits for leave to be sent.
    std::string interimAnswer;
    /// How long a connection kept after its request (ConnectionGate::keep) may wait for the first
    /// byte of its next; then it is closed without an answer.
    std::chrono::milliseconds keptTime{2000};
    /// A drained connection (ConnectionGate::drain) is closed once its client has sent nothing
    /// for `drainQuiet`, and `drainTime` after it began to drain at the latest.
    std::chrono::milliseconds drainQuiet{5000};
    std::chrono::milliseconds drainTime{30000};
    /// The most connections one address may hold at once, from their acceptance to their
    /// close (0: no bound); one more is closed at once. `unboundedAddress` is not counted.
    int maxPerAddress = 0;
    std::string unboundedAddress;
    /// The most connections the gate holds at once, all addresses together (0: no bound): when
    /// one more is left to it, the one that has waited longest of the address holding the most
    /// gives way (closed unanswered).
    int maxWaiting = 0;
};

/// A connection the gate let through, and its place in its address's count: the place is
/// given back when the last copy of `slot` goes (the connection has ended).
struct GateArrival {
    Poco::Net::StreamSocket socket;
    std::shared_ptr<void> slot;
    /// What the server ties to the connection until it ends, across the times it is kept;
    /// let go before the socket (declared after it).
    std::shared_ptr<void> tie;
    /// The client's address (its host).
    std::string address;
    /// Whether what it sent was seen to be enough to serve it; and when it was accepted.
    bool ready = false;
    std::chrono::steady_clock::time_point accepted;
    /// What the gate learnt of its bytes while it was not ready.
    GateLook look;
};

/// Accepts the connections of a listening socket on the threads that serve them: a thread in
/// take() accepts the next connection itself and looks at its first bytes (MSG_PEEK: they are
/// left in the socket for the server to read); when GateRules::look finds them enough, at once
/// or within GateRules::promptTime (settle()), the thread serves it on the spot. A connection
/// that is not ready by then is left to the gate's own thread, which waits for all such
/// connections in one epoll(7) set and, once one is ready, lets the next thread in take() have
/// it; so does a connection kept after its request (keep()), until its next request is ready.
/// So a client that sends its request slowly, or not at all, holds a serving thread at most the
/// prompt time, then only a descriptor; one whose bytes a look refuses is answered
/// (GateRules::refusal), on the thread that looked, and drained. The bytes of a
/// connection are looked at again only when the socket holds what the last look said was needed
/// (FIONREAD). A client that closes before it is ready is closed without an answer, except that a
/// body it began (GateLook::bodyFrom) is handed on as it stands. When the gate holds
/// GateRules::maxWaiting connections, the one that has waited longest of the address holding the
/// most gives way to the next it is left: a crowd from one address (the unbounded one too)
/// displaces its own connections before another address's. A connection answered while its
/// client may still be sending is drained (drain()): it is held like the others, counted with
/// them and giving way by the same rule, while what its client sends is read and dropped, so that
/// its close does not reset the connection under the answer before the client has read it.
/// Stopping shuts the listening socket down
/// (later clients are refused by the system), closes every connection not taken and ends every wait
/// in take(). Any thread.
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
    /// Leaves a connection that was served and stays open to the gate's thread, which waits
    /// for its next request (GateRules::keptTime, then the rules of a new one), and empties
    /// `arrival`; it keeps its place in its address's count and its tie.
    void keep(GateArrival& arrival);
    /// Leaves a connection whose answer has been sent while its client may still be sending
    /// (a body it was answered without reading) to the gate's thread, and empties `arrival`:
    /// its sending side is shut, so that the client sees the answer end, and what the client
    /// sends is read and dropped until `rest` (when set) says all has come, the client closes,
    /// or it has sent nothing for GateRules::drainQuiet, GateRules::drainTime at the latest;
    /// then the connection is closed. It keeps its place in its address's count and its tie
    /// until then, and gives way as any connection the gate holds.
    void drain(GateArrival& arrival, GateDrainRest rest);

    /// Connections the gate holds: accepted and not yet ready, kept and not yet ready again, or
    /// draining.
    int waiting() const;
    /// Connections closed at once because their address held its most.
    int boundedConnections() const;
    /// Connections closed because the gate held its most and they had to give way.
    int displacedConnections() const;

    class State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace Core
}  // namespace Orvane
