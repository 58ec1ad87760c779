#pragma once
// ConnectionServer: accepts the web server's connections and serves them on a thread pool.
#include "ConnectionGate.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <memory>

namespace Orvane {
namespace Core {

/// What becomes of a connection's client after the connection's run().
enum class AfterRun {
    Close,  ///< the socket is closed
    Keep,   ///< the client waits in the gate for its next request (ConnectionGate::keep)
    Drain,  ///< the gate drops what the client still sends, then closes (ConnectionGate::drain)
};

/// A connection that the server may leave to the gate after its run(): instead of being
/// closed, its client waits there for its next request (ConnectionGate::keep), without a
/// thread, and that request is served by a new connection the factory makes for the same
/// socket; or the gate drains it (ConnectionGate::drain) of what its client still sends after
/// its answer.
class KeptConnection {
public:
    virtual ~KeptConnection() = default;
    /// Before run(), on a connection made for a kept client's next request: what the
    /// connection before it tied to the client (afterRun()).
    virtual void resume(std::shared_ptr<void> tie) = 0;
    /// After run(): what becomes of the client. When it is kept or drained the connection no
    /// longer uses its socket, `tie` holds what must live until the client's connection ends,
    /// and `rest` (for a drain) what the gate tells of the bytes it drops.
    virtual AfterRun afterRun(std::shared_ptr<void>& tie, GateDrainRest& rest) = 0;
};

/// Accepts connections on a listening socket and serves each with the connection the factory
/// makes for it, on threads of `threads`, with the limits POCO's TCP server takes from the same
/// parameters: at most getMaxThreads() connections served at once; a connection that is ready
/// while every one of those threads is busy waits in a queue of at most getMaxQueued(). When
/// one becomes ready with that queue full, one connection is closed at once, unanswered
/// (counted as refused): the newest of the address holding the most in the queue, the newcomer
/// counted, so that a crowd refuses its own connections before a client with fewer waiting.
/// Accepted sockets send without Nagle's delay.
///
/// Connections are accepted through a ConnectionGate with the given rules, which bounds the
/// connections of one address and holds each that is slow to send enough to be served without
/// a thread until it has (none with the default rules). A serving thread that is free accepts
/// the next connection itself and serves it on the spot once it is ready (waiting for it the
/// gate's prompt time at most, as a thread that serves), or takes the next one the gate found
/// ready. The last free thread to take a connection starts another while the limit allows.
/// Only while all getMaxThreads() threads serve does the server's own accepting thread take
/// connections from the gate (it waits otherwise), leaving to the gate at once each that is not
/// ready: it hands each ready one to the thread that became free last, else queues or refuses
/// it as above; the threads leave the gate to it until it sees one of them free with nothing
/// queued.
///
/// At most `takers` threads (0: as many as the processors the process may run on) wait in the
/// gate or serve a connection they took less than a brief moment ago (2 ms) at once; other
/// free threads wait their turn. So short requests run about one per processor, each to its
/// end, while the next connections wait in the system's backlog in their order, instead of all
/// being taken at once and sharing the processors; a connection served longer (a slow client,
/// a download, a request that waits for the disk or another service) no longer counts.
///
/// Threads that waited the parameters' thread idle time for a connection leave, except the
/// last. Stopping stops the gate, which shuts the listening socket down and ends every wait on
/// it at once: clients that connect after stop() are refused by the system.
///
/// The connection is made, run and destroyed on its serving thread; an exception that leaves
/// its run() goes to POCO's error handler and ends that connection only. A KeptConnection that
/// asks to be kept or drained is left to the gate after it is destroyed.
class ConnectionServer {
public:
    ConnectionServer(Poco::Net::TCPServerConnectionFactory::Ptr factory, Poco::ThreadPool& threads,
                     const Poco::Net::ServerSocket& socket, Poco::Net::TCPServerParams::Ptr params,
                     GateRules rules = GateRules(), int takers = 0);
    /// Stops the server.
    ~ConnectionServer();
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    /// Starts the gate, the first serving thread and the accepting thread.
    void start();
    /// Stops accepting, closes the connections still queued and lets every waiting thread go;
    /// connections being served run on to their end. Returns once the accepting thread ended.
    void stop();

    /// The listening socket's port.
    Poco::UInt16 port() const;
    /// Connections closed unanswered because the queue was full.
    int refusedConnections() const;
    /// Threads serving a connection or waiting for one.
    int currentThreads() const;
    /// Accepted connections waiting for a thread.
    int queuedConnections() const;
    /// Accepted connections the gate holds until they are ready.
    int waitingConnections() const;
    /// Connections closed at once because their address held its most.
    int boundedConnections() const;
    /// Connections the gate closed because it held its most and they had to give way.
    int displacedConnections() const;

    class Shared;

private:
    std::shared_ptr<Shared> _shared;
    Poco::Net::ServerSocket _socket;
    Poco::Thread _thread;
    std::atomic<bool> _stopped;
    bool _started;
};

}  // namespace Core
}  // namespace Orvane
