#include "ConnectionGate.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Orvane {
namespace Core {

namespace {

typedef std::chrono::steady_clock Clock;

/// The connections each address holds; shared by the gate and the places it handed out, which
/// may outlive it (a connection still served when the server goes).
class AddressCounts {
public:
    /// Takes a place for `address`; false when it holds `most` already (most 0: no bound).
    bool take(const std::string& address, int most)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        int& held = _held[address];
        if (most > 0 && held >= most) {
            if (held == 0) _held.erase(address);
            return false;
        }
        ++held;
        return true;
    }
    void give(const std::string& address)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _held.find(address);
        if (it != _held.end() && --it->second <= 0) _held.erase(it);
    }

private:
    std::mutex _mutex;
    std::map<std::string, int> _held;
};

/// One connection's place in its address's count, given back when it goes.
class AddressSlot {
public:
    AddressSlot(std::shared_ptr<AddressCounts> counts, std::string address)
        : _counts(std::move(counts)), _address(std::move(address))
    {
    }
    ~AddressSlot() { _counts->give(_address); }
    AddressSlot(const AddressSlot&) = delete;
    AddressSlot& operator=(const AddressSlot&) = delete;

private:
    std::shared_ptr<AddressCounts> _counts;
    std::string _address;
};

bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

}  // namespace

/// The gate's thread and what takers share with it.
class ConnectionGate::State {
public:
    State(const Poco::Net::ServerSocket& socket, GateRules rules)
        : _socket(socket),
          _rules(std::move(rules)),
          _counts(std::make_shared<AddressCounts>()),
          _look(_rules.ready ? std::max<std::size_t>(1, _rules.lookLimit) : 1)
    {
    }

    ~State()
    {
        if (_epoll >= 0) ::close(_epoll);
        if (_wake >= 0) ::close(_wake);
    }

    void start()
    {
        _listener = _socket.impl()->sockfd();
        const int flags = ::fcntl(_listener, F_GETFL, 0);
        ::fcntl(_listener, F_SETFL, flags | O_NONBLOCK);
        _epoll = ::epoll_create1(EPOLL_CLOEXEC);
        _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (_epoll < 0 || _wake < 0)
            throw Poco::SystemException("cannot make the gate's epoll set");
        watch(_listener, EPOLLIN);
        watch(_wake, EPOLLIN);
    }

    /// The gate's thread: accepts, looks and times out until stopped.
    void run()
    {
        epoll_event events[64];
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (_stopped) break;
            }
            const int n = ::epoll_wait(_epoll, events, 64, waitMillis());
            // Stopping shuts the listening socket down, which wakes the wait as well.
            if (stopped()) break;
            if (n < 0 && errno != EINTR) {
                report("epoll_wait");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == _wake) {
                    eventfd_t value = 0;
                    (void)::eventfd_read(_wake, &value);
                } else if (fd == _listener) {
                    acceptAll();
                } else {
                    look(fd, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
                }
            }
            expire(Clock::now());
        }
        // Stopped: nothing waits any more.
        _pending.clear();
        _dues.clear();
    }

    void stop()
    {
        std::deque<GateArrival> dropped;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopped = true;
            dropped.swap(_ready);
            if (_wake >= 0) (void)::eventfd_write(_wake, 1);
        }
        _taken.notify_all();
        // Clients that connect from now on are refused by the system.
        if (_listener >= 0) ::shutdown(_listener, SHUT_RD);
    }

    std::optional<GateArrival> take(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _taken.wait_for(lock, wait, [this] { return !_ready.empty() || _stopped; });
        if (_ready.empty() || _stopped) return std::nullopt;
        GateArrival arrival = std::move(_ready.front());
        _ready.pop_front();
        return arrival;
    }

    int waiting() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _waiting;
    }
    int bounded() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _bounded;
    }

private:
    /// A connection not yet ready.
    struct Pending {
        GateArrival arrival;
        Clock::time_point due;
    };

    void watch(int fd, std::uint32_t events)
    {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event) < 0)
            throw Poco::SystemException("cannot watch a connection");
    }

    /// Until the first connection's time runs out; a minute at most.
    int waitMillis() const
    {
        if (_dues.empty()) return 60000;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            _dues.begin()->first - Clock::now());
        return static_cast<int>(
            std::max<long long>(0, std::min<long long>(60000, left.count() + 1)));
    }

    void acceptAll()
    {
        for (;;) {
            GateArrival arrival;
            try {
                arrival.socket = _socket.acceptConnection();
            } catch (const Poco::Exception& e) {
                if (wouldBlock(e.code()) || stopped()) return;
                if (e.code() == ECONNABORTED || e.code() == EPROTO) continue;
                // Likely for want of a resource (descriptors): a moment to recover.
                errno = e.code();
                report("accept");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return;
            }
            admit(arrival);
        }
    }

    /// Takes in the connection just accepted; `arrival` is left empty once it waits or has
    /// been handed on.
    void admit(GateArrival& arrival)
    {
        std::string address;
        try {
            address = arrival.socket.peerAddress().host().toString();
        } catch (const Poco::Exception&) {
            return;  // the client left already
        }
        if (address != _rules.unboundedAddress) {
            if (!_counts->take(address, _rules.maxPerAddress)) {
                std::lock_guard<std::mutex> lock(_mutex);
                ++_bounded;
                return;  // closed unanswered
            }
            arrival.slot = std::make_shared<AddressSlot>(_counts, address);
        }
        if (!_rules.ready) {
            handOn(arrival);
            return;
        }
        const int fd = arrival.socket.impl()->sockfd();
        // A client mostly sends its request with its connection: one that is ready is handed
        // on without a place in the set.
        switch (peek(fd, false)) {
        case Seen::Ready:
            handOn(arrival);
            return;
        case Seen::Gone:
            return;  // closed unanswered
        case Seen::Waiting:
            break;
        }
        const Clock::time_point due = Clock::now() + _rules.readyTime;
        try {
            watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET);
        } catch (const Poco::Exception&) {
            report("epoll_ctl");
            return;
        }
        _pending.emplace(fd, Pending{arrival, due});
        arrival = GateArrival();
        _dues.emplace(due, fd);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_waiting;
        }
        // What arrived between the first look and the watch raises no edge of its own.
        look(fd, false);
    }

    /// What a connection sent so far makes of it.
    enum class Seen { Ready, Waiting, Gone };

    /// Looks at what connection `fd` sent: ready to be served, or still to be waited for, or
    /// gone (the client left before it was ready, or can send nothing more: `ended`).
    Seen peek(int fd, bool ended)
    {
        const ssize_t n = ::recv(fd, _look.data(), _look.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            const std::size_t size = static_cast<std::size_t>(n);
            if (size >= _look.size() || _rules.ready(_look.data(), size)) return Seen::Ready;
            return ended ? Seen::Gone : Seen::Waiting;
        }
        if (n < 0 && wouldBlock(errno) && !ended) return Seen::Waiting;
        return Seen::Gone;
    }

    /// Looks at what waiting connection `fd` sent: hands it on when it is ready, closes it
    /// when it is gone.
    void look(int fd, bool ended)
    {
        const auto it = _pending.find(fd);
        if (it == _pending.end()) return;
        const Seen seen = peek(fd, ended);
        if (seen != Seen::Waiting) release(it, seen == Seen::Ready);
    }

    /// Sends the late answer to every connection whose time ran out at `now`, and closes it.
    void expire(Clock::time_point now)
    {
        while (!_dues.empty() && _dues.begin()->first <= now) {
            const int fd = _dues.begin()->second;
            const auto it = _pending.find(fd);
            if (it == _pending.end()) {
                _dues.erase(_dues.begin());
                continue;
            }
            const std::string& answer = _rules.lateAnswer;
            if (!answer.empty()) {
                (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                ::shutdown(fd, SHUT_WR);
                // What the client sent is read first, so that the close does not reset the
                // connection under the answer.
                char drain[4096];
                for (int i = 0; i < 64; ++i)
                    if (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) <= 0) break;
            }
            release(it, false);
        }
    }

    /// Takes a connection out of the waiting ones: hands it on, or closes it.
    void release(std::unordered_map<int, Pending>::iterator it, bool ready)
    {
        const int fd = it->first;
        ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
        _dues.erase(std::make_pair(it->second.due, fd));
        {
            std::lock_guard<std::mutex> lock(_mutex);
            --_waiting;
        }
        if (ready) handOn(it->second.arrival);
        _pending.erase(it);
    }

    /// Queues the connection for the takers and empties `arrival`, both under the lock. The
    /// last copy of a socket closes its descriptor and POCO's sockets cannot be moved: so the
    /// gate keeps no copy of a connection it handed on, and the socket is closed by the thread
    /// that served it, after all it did with it, never by the gate's thread letting go later.
    void handOn(GateArrival& arrival)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stopped) return;
            _ready.push_back(arrival);
            arrival = GateArrival();
        }
        _taken.notify_one();
    }

    /// Logs a failing call (errno tells which error); the gate goes on.
    static void report(const char* what)
    {
        const int code = errno;
        Poco::Logger::get("Web").error(std::string("Connection gate: ") + what + ": " +
                                       std::strerror(code));
    }

    bool stopped() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _stopped;
    }

    Poco::Net::ServerSocket _socket;
    const GateRules _rules;
    std::shared_ptr<AddressCounts> _counts;
    int _listener = -1;
    int _epoll = -1;
    int _wake = -1;
    // The gate's thread alone:
    std::vector<char> _look;
    std::unordered_map<int, Pending> _pending;
    std::set<std::pair<Clock::time_point, int>> _dues;
    // Shared with the takers:
    mutable std::mutex _mutex;
    std::condition_variable _taken;
    std::deque<GateArrival> _ready;
    int _waiting = 0;
    int _bounded = 0;
    bool _stopped = false;

public:
    std::thread thread;
};

ConnectionGate::ConnectionGate(const Poco::Net::ServerSocket& socket, GateRules rules)
    : _state(std::make_shared<State>(socket, std::move(rules)))
{
}

ConnectionGate::~ConnectionGate() { stop(); }

void ConnectionGate::start()
{
    _state->start();
    // Joined by stop(), before the state can go.
    State* state = _state.get();
    _state->thread = std::thread([state] { state->run(); });
}

void ConnectionGate::stop()
{
    _state->stop();
    if (_state->thread.joinable()) _state->thread.join();
}

std::optional<GateArrival> ConnectionGate::take(std::chrono::milliseconds wait)
{
    return _state->take(wait);
}

int ConnectionGate::waiting() const { return _state->waiting(); }

int ConnectionGate::boundedConnections() const { return _state->bounded(); }

}  // namespace Core
}  // namespace Orvane
