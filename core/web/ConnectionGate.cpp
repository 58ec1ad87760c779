#include "ConnectionGate.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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

/// What a draining connection's client sent is read in blocks of this many bytes, at most
/// kDropBlocks of them at each of its turns.
constexpr std::size_t kDropBlock = 64 * 1024;
constexpr int kDropBlocks = 16;

}  // namespace

/// The gate's thread and what takers share with it.
class ConnectionGate::State {
public:
    State(const Poco::Net::ServerSocket& socket, GateRules rules)
        : _socket(socket),
          _rules(std::move(rules)),
          _counts(std::make_shared<AddressCounts>()),
          _lookSize(_rules.look ? std::max<std::size_t>(1, _rules.lookLimit) : 1),
          _look(_lookSize)
    {
    }

    ~State()
    {
        for (int fd : {_epoll, _wake, _takers, _bell})
            if (fd >= 0) ::close(fd);
    }

    void start()
    {
        _listener = _socket.impl()->sockfd();
        const int flags = ::fcntl(_listener, F_GETFL, 0);
        ::fcntl(_listener, F_SETFL, flags | O_NONBLOCK);
        _epoll = ::epoll_create1(EPOLL_CLOEXEC);
        _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        _takers = ::epoll_create1(EPOLL_CLOEXEC);
        _bell = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
        if (_epoll < 0 || _wake < 0 || _takers < 0 || _bell < 0)
            throw Poco::SystemException("cannot make the gate's epoll sets");
        watch(_epoll, _wake, EPOLLIN);
        // Each connection that arrives wakes one more taker: a burst is accepted by as many
        // threads at once (a taker that finds none left waits again).
        watch(_takers, _listener, EPOLLIN);
        watch(_takers, _bell, EPOLLIN);
    }

    /// The gate's thread: waits for the connections left to it and times them out until
    /// stopped.
    void run()
    {
        epoll_event events[64];
        while (!_stopped) {
            const int n = ::epoll_wait(_epoll, events, 64, waitMillis());
            if (_stopped) break;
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
                    adopt();
                } else {
                    look(fd, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
                }
            }
            expire(Clock::now());
        }
        // Stopped: nothing waits any more.
        _pending.clear();
        _dues.clear();
        _agesByAddress.clear();
    }

    void stop()
    {
        std::deque<GateArrival> dropped;
        std::vector<Pending> left;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopped = true;
            dropped.swap(_ready);
            left.swap(_incoming);
        }
        // Never read again: every taker's wait ends, now and later.
        if (_bell >= 0) (void)::eventfd_write(_bell, 1);
        if (_wake >= 0) (void)::eventfd_write(_wake, 1);
        // Clients that connect from now on are refused by the system.
        if (_listener >= 0) ::shutdown(_listener, SHUT_RD);
    }

    std::optional<GateArrival> take(std::chrono::milliseconds wait)
    {
        const Clock::time_point end = Clock::now() + wait;
        for (;;) {
            if (_stopped) return std::nullopt;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            epoll_event event{};
            const int n = ::epoll_wait(_takers, &event, 1, static_cast<int>(std::max(0L, left)));
            if (_stopped) return std::nullopt;
            if (n < 0) {
                if (errno == EINTR) continue;
                report("epoll_wait");
                return std::nullopt;
            }
            if (n == 0) {
                if (left <= 0) return std::nullopt;
                continue;
            }
            if (event.data.fd == _bell) {
                eventfd_t value = 0;
                if (::eventfd_read(_bell, &value) < 0) continue;  // another taker had it
                std::lock_guard<std::mutex> lock(_mutex);
                if (_ready.empty()) continue;  // stopped meanwhile
                GateArrival arrival = std::move(_ready.front());
                _ready.pop_front();
                return arrival;
            }
            GateArrival arrival;
            if (acceptOne(arrival) && admit(arrival)) return arrival;
        }
    }

    bool settle(GateArrival& arrival, bool prompt)
    {
        if (arrival.ready) return true;
        const int fd = arrival.socket.impl()->sockfd();
        const Clock::time_point until = Clock::now() +
                                        (prompt ? _rules.promptTime : Clock::duration());
        bool ended = false;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
            if (left.count() <= 0) break;
            pollfd entry{fd, POLLIN | POLLRDHUP, 0};
            const timespec time{
                0, static_cast<long>(std::min<long long>(left.count(), 999999) * 1000)};
            if (::ppoll(&entry, 1, &time, nullptr) < 0 && errno != EINTR) break;
            ended = (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
            if (decided(arrival, ended)) return arrival.ready;
        }
        hold(arrival, waitingUntil(arrival.accepted + _rules.readyTime));
        return false;
    }

    void keep(GateArrival& arrival)
    {
        arrival.ready = false;
        arrival.look = GateLook();
        Pending pending = waitingUntil(Clock::now() + _rules.keptTime);
        pending.kept = true;
        hold(arrival, std::move(pending));
    }

    void drain(GateArrival& arrival, GateDrainRest rest)
    {
        arrival.ready = false;
        arrival.look = GateLook();
        Pending pending;
        pending.due =
            startDraining(arrival.socket.impl()->sockfd(), pending, std::move(rest), Clock::now());
        hold(arrival, std::move(pending));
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
    int displaced() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _displaced;
    }

private:
    /// A connection not yet ready, when its time runs out, and since when it waits.
    struct Pending {
        GateArrival arrival;
        Clock::time_point due;
        Clock::time_point since;
        /// Kept after a request, and nothing of its next has come yet.
        bool kept = false;
        /// Its body is awaited and keeps its pace: the body's bytes counted so far.
        bool paced = false;
        std::size_t counted = 0;
        bool interimSent = false;
        /// Draining (ConnectionGate::drain): what its client sends is dropped and told to
        /// `rest` (when set) until it says all has come, and `drainEnd` at the latest.
        bool draining = false;
        GateDrainRest rest;
        Clock::time_point drainEnd;
    };

    /// A connection to be waited for until `due`.
    static Pending waitingUntil(Clock::time_point due)
    {
        Pending pending;
        pending.due = due;
        return pending;
    }

    /// Makes `pending`, connection `fd`, a draining one from `now`: its sending side is shut,
    /// and its client's bytes are told to `rest`; returns when its time runs out unless its
    /// client sends more.
    Clock::time_point startDraining(int fd, Pending& pending, GateDrainRest rest,
                                    Clock::time_point now) const
    {
        ::shutdown(fd, SHUT_WR);
        pending.draining = true;
        pending.kept = false;
        pending.rest = std::move(rest);
        pending.drainEnd = now + _rules.drainTime;
        return drainDue(pending, now);
    }

    /// When draining `pending` runs out, its client having sent something at `now`.
    Clock::time_point drainDue(const Pending& pending, Clock::time_point now) const
    {
        return std::min(now + _rules.drainQuiet, pending.drainEnd);
    }

    /// The events the gate's thread watches on `pending`: a draining one is read a few blocks
    /// at a turn, and its bytes left in the socket signal it again; the others by edges.
    static std::uint32_t watchedEvents(const Pending& pending)
    {
        return pending.draining ? EPOLLIN | EPOLLRDHUP : EPOLLIN | EPOLLRDHUP | EPOLLET;
    }

    void watch(int set, int fd, std::uint32_t events)
    {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        if (::epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) < 0)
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

    /// Accepts one connection on a taker's thread into `arrival`; false when there was none.
    bool acceptOne(GateArrival& arrival)
    {
        try {
            arrival.socket = _socket.acceptConnection();
            return true;
        } catch (const Poco::Exception& e) {
            if (wouldBlock(e.code()) || _stopped) return false;
            if (e.code() == ECONNABORTED || e.code() == EPROTO) return false;
            // Likely for want of a resource (descriptors): a moment to recover.
            errno = e.code();
            report("accept");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        }
    }

    /// On the taker's thread, with the connection it just accepted: true when it is let in
    /// (`arrival.ready` when its first bytes are enough already); else it was closed (its
    /// address holds its most, it left, or its first bytes were refused) and `arrival` is empty.
    bool admit(GateArrival& arrival)
    {
        arrival.accepted = Clock::now();
        std::string address;
        try {
            address = arrival.socket.peerAddress().host().toString();
            arrival.address = address;
        } catch (const Poco::Exception&) {
            arrival = GateArrival();
            return false;  // the client left already
        }
        if (address != _rules.unboundedAddress) {
            if (!_counts->take(address, _rules.maxPerAddress)) {
                {
                    // Counted before the client can see the close.
                    std::lock_guard<std::mutex> lock(_mutex);
                    ++_bounded;
                }
                arrival = GateArrival();
                return false;  // closed unanswered
            }
            arrival.slot = std::make_shared<AddressSlot>(_counts, address);
        }
        if (!_rules.look) {
            arrival.ready = true;
            return true;
        }
        return !decided(arrival, false) || arrival.ready;
    }

    /// Looks at what `arrival` sent so far, on the taker's thread: true when that decides it,
    /// ready (marked so), refused (answered and emptied: drained) or gone (emptied: closed
    /// unanswered); false while it is still to be waited for. `ended`: the client can send
    /// nothing more.
    bool decided(GateArrival& arrival, bool ended)
    {
        char* const buffer = lookBuffer();
        std::size_t size = 0;
        const int fd = arrival.socket.impl()->sockfd();
        switch (peek(fd, ended, arrival.look, buffer, size)) {
        case Seen::Ready:
            markReady(arrival, buffer, size);
            return true;
        case Seen::Refused:
            sendAnswer(fd, _rules.refusal);
            drain(arrival, GateDrainRest());
            return true;
        case Seen::Gone:
            arrival = GateArrival();
            return true;
        case Seen::Waiting:
            break;
        }
        return false;
    }

    /// Marks `arrival` ready, after GateRules::seen saw the `size` bytes it sent.
    void markReady(GateArrival& arrival, const char* data, std::size_t size) const
    {
        if (_rules.seen) _rules.seen(arrival.socket, data, size);
        arrival.ready = true;
        arrival.look = GateLook();
    }

    /// The calling taker's own buffer of _lookSize bytes, kept from one connection to the next.
    char* lookBuffer() const
    {
        thread_local std::vector<char> look;
        if (look.size() < _lookSize) look.resize(_lookSize);
        return look.data();
    }

    /// Leaves a connection that is not yet ready, or draining, to the gate's thread as
    /// `pending` says, and empties `arrival`.
    void hold(GateArrival& arrival, Pending pending)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stopped) {
                // Its tie goes before its socket.
                arrival.tie.reset();
                arrival = GateArrival();
                return;
            }
            pending.arrival = arrival;
            _incoming.push_back(std::move(pending));
            // POCO's sockets are copied, not moved: the copies left here go under the lock,
            // before the gate's thread can take the connection (see handOn).
            pending.arrival = GateArrival();
            arrival = GateArrival();
            ++_waiting;
        }
        (void)::eventfd_write(_wake, 1);
    }

    /// On the gate's thread: takes in the connections the takers left to it.
    void adopt()
    {
        std::vector<Pending> incoming;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            incoming.swap(_incoming);
        }
        for (Pending& pending : incoming) {
            const int fd = pending.arrival.socket.impl()->sockfd();
            try {
                watch(_epoll, fd, watchedEvents(pending));
            } catch (const Poco::Exception&) {
                report("epoll_ctl");
                std::lock_guard<std::mutex> lock(_mutex);
                --_waiting;
                continue;  // closed unanswered
            }
            pending.since = Clock::now();
            _dues.emplace(pending.due, fd);
            _agesByAddress[pending.arrival.address].emplace(pending.since, fd);
            _pending.emplace(fd, std::move(pending));
            // POCO's sockets are copied, not moved: the copy left here goes before the
            // connection can be handed on (see handOn).
            pending.arrival = GateArrival();
            // What arrived before the watch raises no edge of its own.
            look(fd, false);
            while (_rules.maxWaiting > 0 &&
                   _pending.size() > static_cast<std::size_t>(_rules.maxWaiting)) {
                const auto giving = _pending.find(givingWay());
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    ++_displaced;
                }
                release(giving, false);
            }
        }
    }

    /// What a connection sent so far makes of it.
    enum class Seen { Ready, Waiting, Refused, Gone };

    /// Looks at what connection `fd` sent, whose last look left `look`: ready to be served
    /// (a body the client began and can no longer send more of, `ended`, too, and whatever
    /// fills _lookSize), or still to be waited for, or refused by the look, or gone (the client
    /// left before it was ready, or can send nothing more). `size` becomes the bytes it holds (at
    /// most _lookSize); the bytes are copied into `buffer` (_lookSize bytes) only once it holds
    /// what the last look needed.
    Seen peek(int fd, bool ended, GateLook& look, char* buffer, std::size_t& size) const
    {
        size = 0;
        int held = 0;
        if (!ended && look.needed > 0 && ::ioctl(fd, FIONREAD, &held) == 0 && held >= 0 &&
            static_cast<std::size_t>(held) < look.needed) {
            size = static_cast<std::size_t>(held);
            return Seen::Waiting;
        }
        const ssize_t n = ::recv(fd, buffer, _lookSize, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            size = static_cast<std::size_t>(n);
            if (!_rules.look) return Seen::Ready;
            _rules.look(buffer, size, look);
            if (look.refused) return Seen::Refused;
            if (look.ready || size >= _lookSize) return Seen::Ready;
            if (!ended) return Seen::Waiting;
            // The client can send nothing more: a body it began is handed on as it stands, for
            // the server to answer as one cut short.
            return look.bodyFrom > 0 ? Seen::Ready : Seen::Gone;
        }
        if (n < 0 && wouldBlock(errno) && !ended) return Seen::Waiting;
        return Seen::Gone;
    }

    /// Looks at what waiting connection `fd` sent: lets the takers have it when it is ready,
    /// answers and drains it when it is refused, closes it when it is gone, else times it by
    /// what it holds; drops what a draining one sent.
    void look(int fd, bool ended)
    {
        const auto it = _pending.find(fd);
        if (it == _pending.end()) return;
        if (it->second.draining) return drop(it);
        std::size_t size = 0;
        const Seen seen = peek(fd, ended, it->second.arrival.look, _look.data(), size);
        if (seen == Seen::Ready) markReady(it->second.arrival, _look.data(), size);
        if (seen == Seen::Refused) {
            sendAnswer(fd, _rules.refusal);
            setDue(fd, it->second, startDraining(fd, it->second, GateDrainRest(), Clock::now()));
            epoll_event event{};
            event.events = watchedEvents(it->second);
            event.data.fd = fd;
            ::epoll_ctl(_epoll, EPOLL_CTL_MOD, fd, &event);
            return drop(it);
        }
        if (seen != Seen::Waiting) return release(it, seen == Seen::Ready);
        follow(fd, it->second, size, Clock::now());
    }

    /// Reads and drops what draining connection `it` sent, kDropBlocks blocks at most a turn,
    /// so that a fast client does not keep the thread from the others (what is left signals it
    /// again); closes it once its rest has come or its client has closed, else times it anew.
    void drop(std::unordered_map<int, Pending>::iterator it)
    {
        const int fd = it->first;
        Pending& pending = it->second;
        char* const buffer = dropBuffer();
        bool over = false;
        bool dropped = false;
        for (int block = 0; block < kDropBlocks && !over; ++block) {
            const ssize_t n = ::recv(fd, buffer, kDropBlock, MSG_DONTWAIT);
            if (n > 0) {
                dropped = true;
                over = pending.rest && pending.rest(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && wouldBlock(errno)) {
                break;
            } else {
                over = true;  // the client closed, or the connection failed
            }
        }
        if (over) return closeDrained(it);
        if (dropped) setDue(fd, pending, drainDue(pending, Clock::now()));
    }

    /// Closes draining connection `it`: its tie goes first, and what its client sent last is
    /// dropped (a few blocks, without waiting), so that the close does not reset the connection
    /// under the answer for bytes already there.
    void closeDrained(std::unordered_map<int, Pending>::iterator it)
    {
        it->second.arrival.tie.reset();
        dropHeld(it->first, kDropBlocks);
        release(it, false);
    }

    /// Reads and drops what connection `fd` holds, `blocks` blocks of kDropBlock bytes at most,
    /// without waiting.
    void dropHeld(int fd, int blocks)
    {
        char* const buffer = dropBuffer();
        for (int block = 0; block < blocks; ++block)
            if (::recv(fd, buffer, kDropBlock, MSG_DONTWAIT) <= 0) break;
    }

    /// The gate thread's buffer of kDropBlock bytes for what connections it closes sent.
    char* dropBuffer()
    {
        if (_drop.empty()) _drop.resize(kDropBlock);
        return _drop.data();
    }

    /// Times waiting connection `fd`, which holds `size` bytes at `now`: a kept one whose next
    /// request has begun gets the ready time; a body awaited keeps its pace from the look that
    /// first found it awaited, and gets the interim answer once when it asks for it.
    void follow(int fd, Pending& pending, std::size_t size, Clock::time_point now)
    {
        if (pending.kept && size > 0) {
            pending.kept = false;
            setDue(fd, pending, now + _rules.readyTime);
        }
        const GateLook& look = pending.arrival.look;
        if (look.bodyFrom == 0) return;
        const std::size_t body = size > look.bodyFrom ? size - look.bodyFrom : 0;
        if (!pending.paced) {
            pending.paced = true;
            pending.counted = body;
            setDue(fd, pending, now + _rules.bodyWindow);
        } else if (body > pending.counted) {
            // What the new bytes are worth, up to a window in hand.
            const std::uint64_t rate = std::max<std::uint64_t>(1, _rules.bodyRate);
            const std::chrono::microseconds worth(static_cast<std::int64_t>(
                static_cast<std::uint64_t>(body - pending.counted) * 1000000 / rate));
            pending.counted = body;
            setDue(fd, pending,
                   std::min<Clock::time_point>(pending.due + worth, now + _rules.bodyWindow));
        }
        if (look.interim && !pending.interimSent && !_rules.interimAnswer.empty()) {
            pending.interimSent = true;
            sendAnswer(fd, _rules.interimAnswer);
        }
    }

    /// Moves the time at which waiting connection `fd` runs out.
    void setDue(int fd, Pending& pending, Clock::time_point due)
    {
        _dues.erase(std::make_pair(pending.due, fd));
        pending.due = due;
        _dues.emplace(due, fd);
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
            if (it->second.draining) {
                closeDrained(it);
                continue;
            }
            // What the server tied to the connection goes before the client can see its end.
            it->second.arrival.tie.reset();
            // A kept connection whose next request never began is closed without an answer.
            if (!it->second.kept) answerLast(fd, _rules.lateAnswer);
            release(it, false);
        }
    }

    /// The connection that gives way when the gate holds too many: the one that has waited
    /// longest of the address holding the most (of those holding as many, the one whose
    /// connection has waited longest), so that a crowd from one address displaces its own
    /// connections before another address's: the unbounded address's too, which every visitor
    /// of the relay tunnel shares.
    int givingWay() const
    {
        const std::set<std::pair<Clock::time_point, int>>* most = nullptr;
        for (const auto& entry : _agesByAddress) {
            const auto& ages = entry.second;
            if (!most || ages.size() > most->size() ||
                (ages.size() == most->size() && *ages.begin() < *most->begin()))
                most = &ages;
        }
        return most->begin()->second;
    }

    /// Takes a connection out of the waiting ones: hands it on, or closes it.
    void release(std::unordered_map<int, Pending>::iterator it, bool ready)
    {
        const int fd = it->first;
        ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
        _dues.erase(std::make_pair(it->second.due, fd));
        const auto ages = _agesByAddress.find(it->second.arrival.address);
        ages->second.erase(std::make_pair(it->second.since, fd));
        if (ages->second.empty()) _agesByAddress.erase(ages);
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
        // One ring a connection: the taker that reads it takes it.
        (void)::eventfd_write(_bell, 1);
    }

    /// Sends `answer` (when not empty) to connection `fd`, without waiting.
    static void sendAnswer(int fd, const std::string& answer)
    {
        if (!answer.empty())
            (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    /// Sends `answer` (when not empty) as the last bytes of connection `fd`, which is closed next,
    /// without waiting: its sending side is shut, and what the client sent is read first (256 KiB
    /// at most), so that the close does not reset the connection under the answer.
    void answerLast(int fd, const std::string& answer)
    {
        if (answer.empty()) return;
        sendAnswer(fd, answer);
        ::shutdown(fd, SHUT_WR);
        dropHeld(fd, 4);
    }

    /// Logs a failing call (errno tells which error); the gate goes on.
    static void report(const char* what)
    {
        const int code = errno;
        Poco::Logger::get("Web").error(std::string("Connection gate: ") + what + ": " +
                                       std::strerror(code));
    }

    Poco::Net::ServerSocket _socket;
    const GateRules _rules;
    std::shared_ptr<AddressCounts> _counts;
    const std::size_t _lookSize;
    int _listener = -1;
    int _epoll = -1;   // the gate's thread's: _wake and the connections left to it
    int _wake = -1;    // rung when a connection is left to the gate, or the gate stops
    int _takers = -1;  // the takers': the listening socket and _bell
    int _bell = -1;    // rung once for each connection queued in _ready, and at the stop
    std::atomic<bool> _stopped{false};
    // The gate's thread alone:
    std::vector<char> _look;
    std::vector<char> _drop;  // made at the first drop
    std::unordered_map<int, Pending> _pending;
    std::set<std::pair<Clock::time_point, int>> _dues;
    /// Since when each waits, by address, the longest first.
    std::unordered_map<std::string, std::set<std::pair<Clock::time_point, int>>> _agesByAddress;
    // Shared with the takers:
    mutable std::mutex _mutex;
    std::vector<Pending> _incoming;
    std::deque<GateArrival> _ready;
    int _waiting = 0;
    int _bounded = 0;
    int _displaced = 0;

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
    _state->thread = std::thread([state] {
        // The thread closes connections whose sending side it shut, TLS ones among them, whose
        // library then writes its close into the shut side: that write fails, and must not end
        // the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        state->run();
    });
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

bool ConnectionGate::settle(GateArrival& arrival, bool prompt)
{
    return _state->settle(arrival, prompt);
}

void ConnectionGate::keep(GateArrival& arrival) { _state->keep(arrival); }

void ConnectionGate::drain(GateArrival& arrival, GateDrainRest rest)
{
    _state->drain(arrival, std::move(rest));
}

int ConnectionGate::waiting() const { return _state->waiting(); }

int ConnectionGate::boundedConnections() const { return _state->bounded(); }

int ConnectionGate::displacedConnections() const { return _state->displaced(); }

}  // namespace Core
}  // namespace Orvane
