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
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>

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

typedef std::chrono::steady_clock Clock;

/// A connection served this long no longer counts against the threads that may take one: it
/// waits for something (a slow client, the disk, another service) more than it computes.
constexpr std::chrono::milliseconds kBriefTime{2};

/// The processors this process may run on (at least 1).
int processorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

}  // namespace

/// What the accepting thread and the serving threads share; it lives as long as the last of
/// them (a thread still serving when the server goes keeps it).
///
/// Every pool thread of the server (counted in _pool) is either serving a connection or free
/// (counted in _free: waiting to take one from the gate, waiting to be handed one, or just
/// started).
/// While the server is not full, the free threads take connections from the gate; it becomes
/// full when a thread takes a connection, none is left free and no other can be started. From
/// then on the accepting thread takes them, and threads that become free wait for it to hand
/// them a connection; it ends that state (with nothing queued and a thread free) before it
/// waits again, never while it is itself waiting on the gate. So the two kinds of thread never
/// wait on the gate at the same time, and a queued connection always has a thread that will
/// take it: a connection is queued only while every thread serves, and each thread looks at
/// the queue first when it becomes free.
class ConnectionServer::Shared : public std::enable_shared_from_this<ConnectionServer::Shared> {
public:
    Shared(Poco::Net::TCPServerConnectionFactory::Ptr factory, Poco::ThreadPool& threads,
           const Poco::Net::ServerSocket& socket, Poco::Net::TCPServerParams::Ptr params,
           GateRules rules, int takers)
        : _factory(std::move(factory)),
          _threads(threads),
          _socket(socket),
          _gate(socket, std::move(rules)),
          _params(std::move(params)),
          _idleTime(std::max<long long>(
              1, static_cast<long long>(_params->getThreadIdleTime().totalMilliseconds()))),
          _cores(takers > 0 ? takers : processorCount())
    {
    }

    /// Readies the listening socket, starts the gate and the first serving thread.
    void start()
    {
        const int fd = _socket.impl()->sockfd();
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        _gate.start();
        std::lock_guard<std::mutex> lock(_mutex);
        startServing();
        if (_free == 0) _full = true;
    }

    /// A serving thread's work, until the server stops, or until it waited the idle time for a
    /// connection and is not the last thread.
    void serve()
    {
        Waiter self;
        // Since when this thread has been free, waiting to take a connection.
        std::optional<Clock::time_point> waitingSince;
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_stopped) {
            std::optional<GateArrival> socket;
            if (!_queue.empty()) {
                socket.emplace(std::move(_queue.front()));
                _queue.pop_front();
                --_free;
            } else if (_full) {
                _idle.push_back(&self);
                const bool woken = self.wake.wait_for(
                    lock, _idleTime, [&] { return self.handed.has_value() || !_full || _stopped; });
                if (!self.handed) {
                    _idle.erase(std::find(_idle.begin(), _idle.end(), &self));
                    if (!woken && _pool > 1) break;
                    continue;
                }
                // No longer counted free: the accepting thread did that.
                socket.emplace(std::move(*self.handed));
                self.handed.reset();
            } else {
                const Clock::time_point now = Clock::now();
                if (!waitingSince) waitingSince = now;
                Clock::time_point ages = Clock::time_point::max();
                if (_taking + briefServing(now, ages) >= _cores) {
                    const Clock::time_point idleEnd = *waitingSince + _idleTime;
                    if (now >= idleEnd && _pool > 1) break;  // waited the idle time
                    _admission.wait_until(lock, std::min(ages, idleEnd));
                    continue;
                }
                ++_taking;
                lock.unlock();
                socket = _gate.take(_idleTime);
                lock.lock();
                --_taking;
                // Its place among the takers is free: a thread waiting its turn looks again
                // (this one, serving from now on, counts for a brief moment at most).
                _admission.notify_one();
                if (_stopped) break;  // (what was taken is closed unanswered)
                if (!socket) {
                    if (_pool > 1) break;  // waited the idle time
                    continue;
                }
                --_free;
                if (_free == 0 && !startServing()) {
                    _full = true;
                    _acceptorWake.notify_one();
                }
            }
            waitingSince.reset();
            const Clock::time_point began = Clock::now();
            _serving.push_back(began);
            lock.unlock();
            // One whose request has not arrived yet is waited for a moment, else left to the
            // gate; meanwhile this thread counts as serving. One kept after its request, or to
            // be drained after its answer, goes back to the gate.
            if (_gate.settle(*socket, true)) {
                GateDrainRest rest;
                switch (serveOne(*socket, rest)) {
                case AfterRun::Keep:
                    _gate.keep(*socket);
                    break;
                case AfterRun::Drain:
                    _gate.drain(*socket, std::move(rest));
                    break;
                case AfterRun::Close:
                    break;
                }
            }
            socket.reset();  // closed (when the connection kept no copy) before the lock
            lock.lock();
            _serving.erase(std::find(_serving.begin(), _serving.end(), began));
            ++_free;
        }
        --_pool;
        --_free;
        _admission.notify_one();
    }

    /// The accepting thread's work: while the server is full, accepts, hands over, queues or
    /// refuses connections; waits otherwise.
    void acceptWhileFull()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_stopped) {
            if (_full && _free > 0 && _queue.empty()) {
                _full = false;
                for (Waiter* waiter : _idle) waiter->wake.notify_one();
            }
            if (!_full) {
                _acceptorWake.wait(lock, [this] { return _full || _stopped; });
                continue;
            }
            lock.unlock();
            // A tenth of a second at a time, to see threads that became free.
            std::optional<GateArrival> socket = _gate.take(std::chrono::milliseconds(100));
            // One whose request has not arrived yet waits in the gate, not in the queue.
            if (socket && !_gate.settle(*socket, false)) socket.reset();
            lock.lock();
            if (socket && !_stopped) place(socket);
            // A socket left here (refused, or the server stopped) is closed without the lock.
            if (socket) {
                lock.unlock();
                socket.reset();
                lock.lock();
            }
        }
    }

    /// Stops accepting: the gate stops (every wait on it ends, the listening socket is shut
    /// down), the queued connections are closed and every waiting thread goes.
    void stop()
    {
        _gate.stop();
        std::deque<GateArrival> dropped;
        std::lock_guard<std::mutex> lock(_mutex);
        _stopped = true;
        dropped.swap(_queue);
        for (Waiter* waiter : _idle) waiter->wake.notify_one();
        _admission.notify_all();
        _acceptorWake.notify_one();
    }

    int refused() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _refused;
    }
    int running() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pool;
    }
    int queued() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return static_cast<int>(_queue.size());
    }
    const ConnectionGate& gate() const { return _gate; }

private:
    /// A thread waiting to be handed a connection, and its wake-up.
    struct Waiter {
        std::condition_variable wake;
        std::optional<GateArrival> handed;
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

    /// With the lock held and the server full: gives an accepted connection to the thread
    /// that became free last, else queues it (starting a thread for it while the limit allows);
    /// with the queue full, leaves in `socket` the connection refused (givingWay), to be closed. A
    /// socket given away is let go here, under the lock: POCO's sockets are copied, not moved, and
    /// the thread that takes it is then the only holder, which closes it when its connection ends.
    void place(std::optional<GateArrival>& socket)
    {
        if (!_idle.empty()) {
            // Woken while the lock is held: the waiter's state lives on its own thread, which
            // may otherwise take the connection and end before the call.
            Waiter* waiter = _idle.back();
            _idle.pop_back();
            waiter->handed.emplace(std::move(*socket));
            socket.reset();
            --_free;
            waiter->wake.notify_one();
            return;
        }
        if (static_cast<int>(_queue.size()) >= _params->getMaxQueued()) {
            ++_refused;
            const auto giving = givingWay(socket->address);
            if (giving == _queue.end()) return;
            // The one that gives way is left to be closed; the newcomer takes the last place.
            GateArrival refused = std::move(*giving);
            _queue.erase(giving);
            _queue.push_back(std::move(*socket));
            socket.emplace(std::move(refused));
            return;
        }
        _queue.push_back(std::move(*socket));
        socket.reset();
        if (_free < static_cast<int>(_queue.size())) startServing();
    }

    /// With the lock held and the queue full, when a connection of `address` comes: the queued
    /// connection that gives way to it, or the end when the newcomer itself is refused. The one
    /// refused is the newest of the address holding the most connections in the queue, the
    /// newcomer counted (of those holding as many, the newcomer's, else the one whose newest
    /// came last): so a crowd from one address, or from each of several, refuses its own
    /// connections, and a client with fewer waiting still finds a place.
    std::deque<GateArrival>::iterator givingWay(const std::string& address)
    {
        std::map<std::string, int> held;
        int most = ++held[address];
        for (const GateArrival& queued : _queue) most = std::max(most, ++held[queued.address]);
        if (held[address] == most) return _queue.end();
        for (auto it = _queue.end(); it != _queue.begin();) {
            --it;
            if (held[it->address] == most) return it;
        }
        return _queue.end();
    }

    /// With the lock held: starts one more serving thread (free until it takes a connection)
    /// while the limit allows and the pool has a thread; whether it did.
    bool startServing()
    {
        if (_pool >= _params->getMaxThreads()) return false;
        Worker* worker = new Worker(shared_from_this());
        try {
            // It waits for the lock before it looks at anything.
            _threads.startWithPriority(_params->getThreadPriority(), *worker,
                                       "TCPServerConnection");
            ++_pool;
            ++_free;
            return true;
        } catch (...) {
            reportCaught();
        }
        delete worker;
        return false;
    }

    /// Makes the connection for `arrival`, runs it and destroys it, on this thread; what it
    /// asked to become of its client (`arrival` then holds its tie, and `rest` what a drain
    /// tells of the bytes it drops).
    AfterRun serveOne(GateArrival& arrival, GateDrainRest& rest)
    {
        try {
            std::unique_ptr<Poco::Net::TCPServerConnection> connection(
                _factory->createConnection(arrival.socket));
            poco_check_ptr(connection.get());
            KeptConnection* const kept = dynamic_cast<KeptConnection*>(connection.get());
            // The connection alone holds the tie while it runs: it lets it go before it closes
            // the socket.
            if (kept) kept->resume(std::move(arrival.tie));
            arrival.tie.reset();
            connection->run();
            return kept ? kept->afterRun(arrival.tie, rest) : AfterRun::Close;
        } catch (...) {
            reportCaught();
        }
        return AfterRun::Close;
    }

    /// With the lock held: the connections served for less than kBriefTime at `now`; `ages`
    /// becomes the first time one of them stops counting, when that is before it.
    int briefServing(Clock::time_point now, Clock::time_point& ages) const
    {
        int brief = 0;
        for (const Clock::time_point began : _serving) {
            if (now - began >= kBriefTime) continue;
            ++brief;
            ages = std::min(ages, began + kBriefTime);
        }
        return brief;
    }

    Poco::Net::TCPServerConnectionFactory::Ptr _factory;
    Poco::ThreadPool& _threads;
    /// Used by every thread at once: its handle is never changed, only read.
    Poco::Net::ServerSocket _socket;
    ConnectionGate _gate;
    Poco::Net::TCPServerParams::Ptr _params;
    const std::chrono::milliseconds _idleTime;
    mutable std::mutex _mutex;
    std::deque<GateArrival> _queue;
    /// The threads waiting to be handed a connection while the server is full, the last to
    /// wait last: each has its own wake-up.
    std::vector<Waiter*> _idle;
    /// Wakes the accepting thread when the server becomes full or stops.
    std::condition_variable _acceptorWake;
    /// The most threads that take connections or serve one briefly at once.
    const int _cores;
    /// When each connection being served began.
    std::vector<Clock::time_point> _serving;
    /// Threads waiting in the gate for a connection.
    int _taking = 0;
    /// Wakes threads waiting for their turn to take a connection.
    std::condition_variable _admission;
    int _pool = 0;  // serving threads started and not ended
    int _free = 0;  // of those, the ones not serving a connection
    int _refused = 0;
    bool _full = false;
    bool _stopped = false;
};

ConnectionServer::ConnectionServer(Poco::Net::TCPServerConnectionFactory::Ptr factory,
                                   Poco::ThreadPool& threads, const Poco::Net::ServerSocket& socket,
                                   Poco::Net::TCPServerParams::Ptr params, GateRules rules,
                                   int takers)
    : _shared(std::make_shared<Shared>(
          std::move(factory), threads, socket,
          params ? params : Poco::Net::TCPServerParams::Ptr(new Poco::Net::TCPServerParams),
          std::move(rules), takers)),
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
    _shared->start();
    const std::shared_ptr<Shared> shared = _shared;
    _thread.startFunc([shared] { shared->acceptWhileFull(); });
}

void ConnectionServer::stop()
{
    if (_stopped.exchange(true)) return;
    _shared->stop();
    if (_started) _thread.join();
}

Poco::UInt16 ConnectionServer::port() const { return _socket.address().port(); }

int ConnectionServer::refusedConnections() const { return _shared->refused(); }

int ConnectionServer::currentThreads() const { return _shared->running(); }

int ConnectionServer::queuedConnections() const { return _shared->queued(); }

int ConnectionServer::waitingConnections() const { return _shared->gate().waiting(); }

int ConnectionServer::boundedConnections() const { return _shared->gate().boundedConnections(); }

int ConnectionServer::displacedConnections() const
{
    return _shared->gate().displacedConnections();
}

}  // namespace Core
}  // namespace Orvane
