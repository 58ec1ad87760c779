#include "ConnectionServer.h"

#include <Poco/ErrorHandler.h>
#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Runnable.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace Orvane {
namespace Core {

namespace {

/// Hands the exception being caught to POCO's error handler; called in a catch block.
void reportCaught()
{
    try {
        throw;
    } catch (const Poco::Exception& e) {
        Poco::ErrorHandler::handle(e);
    } catch (const std::exception& e) {
        Poco::ErrorHandler::handle(e);
    } catch (...) {
        Poco::ErrorHandler::handle();
    }
}

}  // namespace

/// What the accepting thread and the serving threads share; it lives as long as the last of
/// them (a thread still serving when the server goes keeps it).
class ConnectionServer::Shared : public std::enable_shared_from_this<ConnectionServer::Shared> {
public:
    Shared(Poco::Net::TCPServerConnectionFactory::Ptr factory, Poco::ThreadPool& threads,
           Poco::Net::TCPServerParams::Ptr params)
        : _factory(std::move(factory)), _threads(threads), _params(std::move(params))
    {
    }

    /// Hands an accepted connection to the thread that waited last, else queues it, starting a
    /// thread while the limit allows; closes it (refused) when the queue is full or the server
    /// stopped.
    void enqueue(Poco::Net::StreamSocket&& socket)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (_stopped) return;
        if (!_idle.empty()) {
            // Woken while the lock is held: the waiter's state lives on its own thread, which
            // may otherwise take the connection and end before the call.
            Waiter* waiter = _idle.back();
            _idle.pop_back();
            waiter->handed.emplace(std::move(socket));
            waiter->wake.notify_one();
            return;
        }
        if (static_cast<int>(_queue.size()) >= _params->getMaxQueued()) {
            ++_refused;
            return;
        }
        _queue.push_back(std::move(socket));
        const bool startThread = _running < _params->getMaxThreads();
        if (startThread) ++_running;
        lock.unlock();
        if (startThread) startServing();
    }

    /// A serving thread's work: connections from the queue or handed to it until the server
    /// stops, or until it waited the idle time for one and is not the last thread.
    void serve()
    {
        const std::chrono::milliseconds idleTime(
            static_cast<long long>(_params->getThreadIdleTime().totalMilliseconds()));
        Waiter self;
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_stopped) {
            if (_queue.empty()) {
                _idle.push_back(&self);
                const bool woken = self.wake.wait_for(
                    lock, idleTime, [&] { return self.handed.has_value() || _stopped; });
                if (!self.handed) {
                    _idle.erase(std::find(_idle.begin(), _idle.end(), &self));
                    if (!woken && _running > 1) break;
                    continue;
                }
            }
            {
                // Closed (when the connection kept no copy) before the lock is taken again.
                Poco::Net::StreamSocket socket(self.handed ? std::move(*self.handed)
                                                           : std::move(_queue.front()));
                if (self.handed)
                    self.handed.reset();
                else
                    _queue.pop_front();
                lock.unlock();
                serveOne(socket);
            }
            lock.lock();
        }
        --_running;
    }

    /// Closes the queued connections and wakes every waiting thread; no connection is queued
    /// or handed over any more.
    void stop()
    {
        std::deque<Poco::Net::StreamSocket> dropped;
        std::lock_guard<std::mutex> lock(_mutex);
        _stopped = true;
        dropped.swap(_queue);
        for (Waiter* waiter : _idle) waiter->wake.notify_one();
    }

    int refused() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _refused;
    }
    int running() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _running;
    }
    int queued() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return static_cast<int>(_queue.size());
    }

private:
    /// A waiting thread: the connection handed to it, and its wake-up.
    struct Waiter {
        std::condition_variable wake;
        std::optional<Poco::Net::StreamSocket> handed;
    };

    /// The pool's runnable for one serving thread: it holds the shared state while it runs.
    class Worker : public Poco::Runnable {
    public:
        explicit Worker(std::shared_ptr<Shared> shared) : _shared(std::move(shared)) {}
        void run() override
        {
            // The pool does not touch its target after run(); the state is held here.
            const std::shared_ptr<Shared> shared = std::move(_shared);
            delete this;
            shared->serve();
        }

    private:
        std::shared_ptr<Shared> _shared;
    };

    /// Starts one serving thread, counted in _running by the caller; a pool without a free
    /// thread leaves the connection to the threads already serving.
    void startServing()
    {
        Worker* worker = new Worker(shared_from_this());
        try {
            _threads.startWithPriority(_params->getThreadPriority(), *worker,
                                       "TCPServerConnection");
            return;
        } catch (...) {
            reportCaught();
        }
        delete worker;
        std::lock_guard<std::mutex> lock(_mutex);
        --_running;
    }

    /// Makes the connection for `socket`, runs it and destroys it, on this thread.
    void serveOne(const Poco::Net::StreamSocket& socket)
    {
        try {
            std::unique_ptr<Poco::Net::TCPServerConnection> connection(
                _factory->createConnection(socket));
            poco_check_ptr(connection.get());
            connection->run();
        } catch (...) {
            reportCaught();
        }
    }

    Poco::Net::TCPServerConnectionFactory::Ptr _factory;
    Poco::ThreadPool& _threads;
    Poco::Net::TCPServerParams::Ptr _params;
    mutable std::mutex _mutex;
    std::deque<Poco::Net::StreamSocket> _queue;
    /// The threads waiting for a connection, the last to wait last: each has its own wake-up
    /// (one thread woken per connection, none of them made to wait for another's wake-up).
    std::vector<Waiter*> _idle;
    int _running = 0;  // threads serving or waiting
    int _refused = 0;
    bool _stopped = false;
};

ConnectionServer::ConnectionServer(Poco::Net::TCPServerConnectionFactory::Ptr factory,
                                   Poco::ThreadPool& threads, const Poco::Net::ServerSocket& socket,
                                   Poco::Net::TCPServerParams::Ptr params)
    : _shared(std::make_shared<Shared>(
          std::move(factory), threads,
          params ? params : Poco::Net::TCPServerParams::Ptr(new Poco::Net::TCPServerParams))),
      _socket(socket),
      _thread("TCPServer: " + socket.address().toString()),
      _stopped(false),
      _started(false)
{
}

ConnectionServer::~ConnectionServer()
{
    try {
        stop();
    } catch (...) {
        poco_unexpected();
    }
}

void ConnectionServer::start()
{
    poco_assert(!_started);
    _started = true;
    _thread.startFunc([this] { acceptLoop(); });
}

void ConnectionServer::stop()
{
    if (_stopped.exchange(true)) return;
    if (_started) _thread.join();
    _shared->stop();
}

Poco::UInt16 ConnectionServer::port() const { return _socket.address().port(); }

int ConnectionServer::refusedConnections() const { return _shared->refused(); }

int ConnectionServer::currentThreads() const { return _shared->running(); }

int ConnectionServer::queuedConnections() const { return _shared->queued(); }

void ConnectionServer::acceptLoop()
{
    while (!_stopped) {
        // A quarter second at a time, so that stop() is seen.
        const Poco::Timespan timeout(250000);
        try {
            if (!_socket.poll(timeout, Poco::Net::Socket::SELECT_READ)) continue;
            try {
                Poco::Net::StreamSocket socket = _socket.acceptConnection();
                socket.setNoDelay(true);
                _shared->enqueue(std::move(socket));
            } catch (...) {
                reportCaught();
            }
        } catch (const Poco::Exception& e) {
            Poco::ErrorHandler::handle(e);
            // The wait itself failed, likely for want of a resource: a moment to recover.
            Poco::Thread::sleep(50);
        }
    }
}

}  // namespace Core
}  // namespace Orvane
