#pragma once
// ConnectionServer: accepts the web server's connections and serves them on a thread pool.
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <memory>

namespace Orvane {
namespace Core {

/// Accepts connections on a listening socket and serves each with the connection the factory
/// makes for it, on threads of `threads`, with the limits POCO's TCP server takes from the same
/// parameters: at most getMaxThreads() connections served at once; an accepted connection no
/// thread is free for waits in a queue of at most getMaxQueued(), and one accepted when that
/// queue is full is closed at once, unanswered (counted as refused). Accepted sockets send
/// without Nagle's delay.
///
/// Unlike POCO's server, a thread that has served a connection waits for the next one (up to
/// the parameters' thread idle time) instead of going back to the pool whenever the queue is
/// empty, and the accepting thread hands a connection over with one wake-up of a waiting
/// thread at most: no thread is started per connection under a steady load.
///
/// The connection is made, run and destroyed on its serving thread; an exception that leaves
/// its run() goes to POCO's error handler and ends that connection only.
class ConnectionServer {
public:
    ConnectionServer(Poco::Net::TCPServerConnectionFactory::Ptr factory, Poco::ThreadPool& threads,
                     const Poco::Net::ServerSocket& socket, Poco::Net::TCPServerParams::Ptr params);
    /// Stops the server.
    ~ConnectionServer();
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    /// Starts the accepting thread.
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

    class Shared;

private:
    void acceptLoop();

    std::shared_ptr<Shared> _shared;
    Poco::Net::ServerSocket _socket;
    Poco::Thread _thread;
    std::atomic<bool> _stopped;
    bool _started;
};

}  // namespace Core
}  // namespace Orvane
