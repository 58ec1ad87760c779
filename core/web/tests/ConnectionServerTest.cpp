// The web server's accepting and serving of connections: its limits, its threads, the gate that
// holds, keeps and drains connections, its stop.
#include "ConnectionServer.h"
#include "LongHead.h"
#include "RequestHead.h"
#include "WebConnection.h"

#include "support/Eventually.h"
#include "support/RawHttp.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Orvane {
namespace Test {
namespace {

using namespace std::chrono_literals;

/// What the test's connections share: how many run, and a gate that holds them until opened.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int served = 0;
    bool open = false;
    bool noDelay = true;

    void openGate()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    void closeGate()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
    }
    /// Waits (at most 10 s) until `done` holds; whether it did.
    template <class Done>
    bool waitFor(Done done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, done);
    }
};

/// Reads one byte: "t" throws, anything else is answered with "served <n>" once the gate opens.
class GatedConnection : public Poco::Net::TCPServerConnection {
public:
    GatedConnection(const Poco::Net::StreamSocket& socket, Board& board)
        : Poco::Net::TCPServerConnection(socket), _board(board)
    {
    }
    void run() override
    {
        char c = 0;
        if (socket().receiveBytes(&c, 1) != 1) return;
        if (c == 't') throw std::runtime_error("connection failed");
        int flag = 0;
        socklen_t length = sizeof flag;
        ::getsockopt(socket().impl()->sockfd(), IPPROTO_TCP, TCP_NODELAY, &flag, &length);
        int n = 0;
        {
            std::unique_lock<std::mutex> lock(_board.mutex);
            if (flag == 0) _board.noDelay = false;
            ++_board.running;
            _board.changed.notify_all();
            _board.changed.wait(lock, [this] { return _board.open; });
            --_board.running;
            n = ++_board.served;
            _board.changed.notify_all();
        }
        const std::string answer = "served " + std::to_string(n);
        socket().sendBytes(answer.data(), static_cast<int>(answer.size()));
    }

private:
    Board& _board;
};

/// Makes a `Connection` for each accepted socket, all sharing one board.
template <class Connection, class SharedBoard>
class BoardFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    explicit BoardFactory(SharedBoard& board) : _board(board) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& s) override
    {
        return new Connection(s, _board);
    }

private:
    SharedBoard& _board;
};
typedef BoardFactory<GatedConnection, Board> GatedFactory;

/// A server on 127.0.0.1 with the given limits, whose connections `factory` makes (by
/// default GatedConnections).
struct Served {
    Served(int maxThreads, int maxQueued, Poco::Timespan idle = Poco::Timespan(10, 0),
           Core::GateRules rules = Core::GateRules(), int takers = 0,
           Poco::Net::TCPServerConnectionFactory* factory = nullptr)
        : threads("test", 1, maxThreads), listener(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        Poco::Net::TCPServerParams::Ptr params(new Poco::Net::TCPServerParams);
        params->setMaxThreads(maxThreads);
        params->setMaxQueued(maxQueued);
        params->setThreadIdleTime(idle);
        server.reset(new Core::ConnectionServer(factory ? factory : new GatedFactory(board),
                                                threads, listener, params, rules, takers));
        server->start();
    }
    ~Served()
    {
        board.openGate();
        server->stop();
        threads.joinAll();
    }
    Poco::Net::StreamSocket connect(char first)
    {
        Poco::Net::StreamSocket client;
        // The system's backlog is the server's own (64); a burst of connections waits there.
        client.connect(listener.address(), Poco::Timespan(10, 0));
        client.setReceiveTimeout(Poco::Timespan(10, 0));
        client.sendBytes(&first, 1);
        return client;
    }

    Board board;
    Poco::ThreadPool threads;
    Poco::Net::ServerSocket listener;
    std::unique_ptr<Core::ConnectionServer> server;
};

/// A server of one thread and one queued connection under `rules`, whose connections are
/// served as soon as they are ready (its board's gate is open).
struct OpenServed : Served {
    explicit OpenServed(const Core::GateRules& rules) : Served(1, 1, Poco::Timespan(10, 0), rules)
    {
        board.openGate();
    }
};

/// What the server sent before closing: empty when it closed (or reset) without an answer.
std::string answerOf(Poco::Net::StreamSocket& client)
{
    std::string text;
    char buffer[64];
    try {
        for (;;) {
            const int n = client.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const Poco::Net::ConnectionResetException&) {
    }
    return text;
}

/// Waits (at most 10 s) until the server shows `queued` connections waiting for a thread.
bool waitQueued(Core::ConnectionServer& server, int queued)
{
    return eventually([&] { return server.queuedConnections() == queued; }, 10s);
}

TEST(ConnectionServerTest, ServesUpToItsThreadsQueuesUpToItsLimitAndClosesTheNextUnanswered)
{
    Served s(2, 1);
    // One at a time: a connection counts as queued until its thread takes it.
    Poco::Net::StreamSocket first = s.connect('a');
    ASSERT_TRUE(s.board.waitFor([&] { return s.board.running == 1; }));
    Poco::Net::StreamSocket second = s.connect('a');
    ASSERT_TRUE(s.board.waitFor([&] { return s.board.running == 2; }));
    Poco::Net::StreamSocket queued = s.connect('a');
    ASSERT_TRUE(waitQueued(*s.server, 1));
    Poco::Net::StreamSocket refused = s.connect('a');

    EXPECT_EQ("", answerOf(refused));
    EXPECT_EQ(1, s.server->refusedConnections());
    EXPECT_EQ(2, s.server->currentThreads());
    s.board.openGate();
    for (Poco::Net::StreamSocket* client : {&first, &second, &queued})
        EXPECT_EQ("served", answerOf(*client).substr(0, 6));
    EXPECT_EQ(3, s.board.served);
    EXPECT_TRUE(s.board.noDelay);
}

TEST(ConnectionServerTest, WithTheQueueFullTheNewestOfTheAddressHoldingMostOfItIsRefused)
{
    Served s(1, 2);
    const Poco::Net::SocketAddress to = s.listener.address();
    const auto connect = [&to](const std::string& from) {
        Poco::Net::StreamSocket client = connectFrom(from, to);
        client.setReceiveTimeout(Poco::Timespan(10, 0));
        sendAll(client, "a");
        return client;
    };
    Poco::Net::StreamSocket served = connect("127.0.0.2");
    ASSERT_TRUE(s.board.waitFor([&] { return s.board.running == 1; }));
    Poco::Net::StreamSocket first = connect("127.0.0.2");
    ASSERT_TRUE(waitQueued(*s.server, 1));
    Poco::Net::StreamSocket crowded = connect("127.0.0.2");
    ASSERT_TRUE(waitQueued(*s.server, 2));
    // Another address's client takes the place of the crowd's newest.
    Poco::Net::StreamSocket other = connect("127.0.0.3");
    EXPECT_EQ("", answerOf(crowded));
    // Then each address holds one: the newcomer whose address would hold the most is refused.
    Poco::Net::StreamSocket again = connect("127.0.0.3");
    EXPECT_EQ("", answerOf(again));
    EXPECT_EQ(2, s.server->refusedConnections());
    s.board.openGate();
    EXPECT_EQ("served 1", answerOf(served));
    EXPECT_EQ("served 2", answerOf(first));
    EXPECT_EQ("served 3", answerOf(other));
}

TEST(ConnectionServerTest, ConnectionsServedLongerThanABriefMomentLetTheNextInBesideThem)
{
    // One thread at a time may take a connection; the ones held by the test stop counting
    // once served a moment, so each next connection is still taken while they are held.
    Served s(3, 1, Poco::Timespan(10, 0), Core::GateRules(), 1);
    std::vector<Poco::Net::StreamSocket> clients;
    for (int held = 1; held <= 3; ++held) {
        clients.push_back(s.connect('a'));
        ASSERT_TRUE(s.board.waitFor([&] { return s.board.running == held; }));
    }
    EXPECT_EQ(0, s.server->queuedConnections());
    s.board.openGate();
    for (auto& client : clients) EXPECT_EQ("served", answerOf(client).substr(0, 6));
    EXPECT_EQ(0, s.server->refusedConnections());
}

TEST(ConnectionServerTest, AThreadWaitingItsTurnTakesTheNextConnectionWhenTheTakerServesOne)
{
    // One thread at a time may take a connection. Three threads are free once their first
    // connections end: one waits in the gate, the others for their turn. Each that takes a
    // connection serves it for long; the next connection must not wait for that to end, nor
    // for a waiting thread's idle time (30 s).
    Served s(3, 1, Poco::Timespan(30, 0), Core::GateRules(), 1);
    {
        std::vector<Poco::Net::StreamSocket> clients;
        for (int held = 1; held <= 3; ++held) {
            clients.push_back(s.connect('a'));
            ASSERT_TRUE(s.board.waitFor([&] { return s.board.running == held; }));
        }
        s.board.openGate();
        for (auto& client : clients) EXPECT_EQ("served", answerOf(client).substr(0, 6));
    }
    s.board.closeGate();
    std::vector<Poco::Net::StreamSocket> held;
    for (int running = 1; running <= 3; ++running) {
        held.push_back(s.connect('a'));
        ASSERT_TRUE(s.board.waitFor([&] { return s.board.running == running; }));
    }
}

TEST(ConnectionServerTest, AConnectionThatThrowsEndsAloneAndItsThreadServesTheNext)
{
    Served s(1, 4);
    s.board.openGate();
    Poco::Net::StreamSocket failing = s.connect('t');
    EXPECT_EQ("", answerOf(failing));
    for (int i = 1; i <= 3; ++i) {
        Poco::Net::StreamSocket next = s.connect('a');
        EXPECT_EQ("served " + std::to_string(i), answerOf(next));
    }
    EXPECT_EQ(1, s.server->currentThreads());
    EXPECT_EQ(0, s.server->refusedConnections());
}

TEST(ConnectionServerTest, ThreadsIdleLongerThanTheIdleTimeLeaveButTheLastStays)
{
    Served s(3, 4, Poco::Timespan(0, 100000));
    Poco::Net::StreamSocket clients[3] = {s.connect('a'), s.connect('a'), s.connect('a')};
    ASSERT_TRUE(s.board.waitFor([&] { return s.board.running == 3; }));
    EXPECT_EQ(3, s.server->currentThreads());
    s.board.openGate();
    for (auto& client : clients) EXPECT_EQ("served", answerOf(client).substr(0, 6));

    const auto end = std::chrono::steady_clock::now() + 10s;
    while (s.server->currentThreads() > 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(1, s.server->currentThreads());
    // The one left still serves.
    Poco::Net::StreamSocket later = s.connect('a');
    EXPECT_EQ("served 4", answerOf(later));
}

TEST(ConnectionServerTest, StopClosesQueuedConnectionsWhileServedOnesRunToTheirEnd)
{
    Served s(1, 4);
    Poco::Net::StreamSocket served = s.connect('a');
    ASSERT_TRUE(s.board.waitFor([&] { return s.board.running == 1; }));
    Poco::Net::StreamSocket queued = s.connect('a');
    ASSERT_TRUE(waitQueued(*s.server, 1));

    s.server->stop();
    EXPECT_EQ("", answerOf(queued));
    EXPECT_EQ(0, s.server->queuedConnections());
    s.board.openGate();
    EXPECT_EQ("served 1", answerOf(served));
}

TEST(ConnectionServerTest, WithTheWebServersLimitsTheFortyFirstWaitingConnectionIsRefused)
{
    Served s(15, 25);
    std::vector<Poco::Net::StreamSocket> clients;
    for (int i = 0; i < 15; ++i) clients.push_back(s.connect('a'));
    ASSERT_TRUE(s.board.waitFor([&] { return s.board.running == 15; }));
    for (int i = 0; i < 25; ++i) clients.push_back(s.connect('a'));
    ASSERT_TRUE(waitQueued(*s.server, 25));
    Poco::Net::StreamSocket refused = s.connect('a');

    EXPECT_EQ("", answerOf(refused));
    EXPECT_EQ(1, s.server->refusedConnections());
    EXPECT_EQ(15, s.server->currentThreads());
    s.board.openGate();
    for (Poco::Net::StreamSocket& client : clients)
        EXPECT_EQ("served", answerOf(client).substr(0, 6));
    EXPECT_EQ(0, s.server->queuedConnections());
    // Once the queue is empty the threads accept again: more connections than the queue holds,
    // one after another, are all served, by no more threads than the limit.
    for (int i = 41; i <= 70; ++i) {
        Poco::Net::StreamSocket next = s.connect('a');
        EXPECT_EQ("served " + std::to_string(i), answerOf(next));
    }
    EXPECT_EQ(1, s.server->refusedConnections());
    EXPECT_GE(15, s.server->currentThreads());
    EXPECT_TRUE(s.board.noDelay);
}

TEST(ConnectionServerTest, AFullServerQueuesTheNextConnectionAndItsThreadsAcceptAgainOnceFree)
{
    Served s(2, 4);
    Poco::Net::StreamSocket first = s.connect('a');
    Poco::Net::StreamSocket second = s.connect('a');
    ASSERT_TRUE(s.board.waitFor([&] { return s.board.running == 2; }));
    // Both threads serve: the connection is taken and queued, not left to the system.
    Poco::Net::StreamSocket third = s.connect('a');
    ASSERT_TRUE(waitQueued(*s.server, 1));
    s.board.openGate();
    EXPECT_EQ("served", answerOf(first).substr(0, 6));
    EXPECT_EQ("served", answerOf(second).substr(0, 6));
    EXPECT_EQ("served", answerOf(third).substr(0, 6));
    for (int i = 4; i <= 8; ++i) {
        Poco::Net::StreamSocket next = s.connect('a');
        EXPECT_EQ("served " + std::to_string(i), answerOf(next));
    }
    EXPECT_EQ(0, s.server->refusedConnections());
    EXPECT_EQ(2, s.server->currentThreads());
}

/// Waits (at most 10 s) until the server's gate holds `waiting` connections.
bool waitWaiting(Core::ConnectionServer& server, int waiting)
{
    return eventually([&] { return server.waitingConnections() == waiting; }, 10s);
}

/// Waits (10 s at most) until the gate has displaced `displaced` connections in all.
bool waitDisplaced(Core::ConnectionServer& server, int displaced)
{
    return eventually([&] { return server.displacedConnections() >= displaced; }, 10s);
}

/// Rules under which a connection is ready once a "!" has arrived, with at most two
/// connections per address but 127.0.0.1's; late after `readyTime`.
Core::GateRules gateRules(std::chrono::milliseconds readyTime)
{
    Core::GateRules rules;
    rules.look = [](const char* data, std::size_t size, Core::GateLook& look) {
        look.ready = std::string(data, size).find('!') != std::string::npos;
    };
    rules.readyTime = readyTime;
    rules.lateAnswer = "late";
    rules.maxPerAddress = 2;
    rules.unboundedAddress = "127.0.0.1";
    return rules;
}

/// gateRules under which no connection runs out of time and no address is bounded, and the
/// gate holds `most` connections at most.
Core::GateRules holdingAtMost(int most)
{
    Core::GateRules rules = gateRules(600s);
    rules.maxPerAddress = 0;
    rules.maxWaiting = most;
    return rules;
}

TEST(ConnectionServerTest, TheGateHoldsConnectionsUntilReadyWithoutAThreadAndBoundsEachAddress)
{
    // No connection runs out of time here, however slowly the test runs.
    OpenServed s(gateRules(600s));
    const Poco::Net::SocketAddress to = s.listener.address();

    // Two clients of one address that never become ready: held by the gate, not a thread.
    Poco::Net::StreamSocket slow[2] = {connectFrom("127.0.0.2", to), connectFrom("127.0.0.2", to)};
    for (auto& client : slow) sendAll(client, "a");
    ASSERT_TRUE(waitWaiting(*s.server, 2));
    // A third of that address is closed at once; another address is not bounded by it.
    Poco::Net::StreamSocket third = connectFrom("127.0.0.2", to);
    EXPECT_EQ("", answerOf(third));
    EXPECT_EQ(1, s.server->boundedConnections());
    Poco::Net::StreamSocket other = connectFrom("127.0.0.3", to);
    sendAll(other, "!");
    EXPECT_EQ("served 1", answerOf(other));
    // The server's one thread serves the unbounded address, many times over, meanwhile.
    for (int i = 2; i <= 4; ++i) {
        Poco::Net::StreamSocket owner = s.connect('!');
        EXPECT_EQ("served " + std::to_string(i), answerOf(owner));
    }
    EXPECT_EQ(2, s.server->waitingConnections());
    EXPECT_EQ(0, s.server->refusedConnections());
    // They leave before they are ready: closed unanswered, their places are free again.
    for (auto& client : slow) client.close();
    EXPECT_TRUE(waitWaiting(*s.server, 0));
    Poco::Net::StreamSocket again = connectFrom("127.0.0.2", to);
    sendAll(again, "!");
    EXPECT_EQ("served 5", answerOf(again));
    EXPECT_EQ(1, s.server->boundedConnections());
}

TEST(ConnectionServerTest, AConnectionReadyLateIsServedFromTheGateOrWithinThePromptTimeByItsTaker)
{
    const struct {
        const char* what;
        std::chrono::milliseconds prompt;
        int heldByGate;
    } cases[] = {
        {"left to the gate at once", 0ms, 1},
        {"waited for by the thread that accepted it", 600s, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Core::GateRules rules = gateRules(600s);
        rules.promptTime = c.prompt;
        // Room in the queue for both next connections: the one thread may still be ending the
        // first when they arrive.
        Served s(1, 2, Poco::Timespan(10, 0), rules);
        s.board.openGate();
        Poco::Net::StreamSocket client = connectFrom("127.0.0.2", s.listener.address());
        sendAll(client, "a");
        ASSERT_TRUE(waitWaiting(*s.server, c.heldByGate));
        sendAll(client, "!");
        EXPECT_EQ("served 1", answerOf(client));
        EXPECT_EQ(0, s.server->waitingConnections());
        // Its place is given back: the address may hold its most again.
        Poco::Net::StreamSocket next[2] = {connectFrom("127.0.0.2", s.listener.address()),
                                           connectFrom("127.0.0.2", s.listener.address())};
        for (auto& other : next) sendAll(other, "!");
        for (auto& other : next) EXPECT_EQ("served", answerOf(other).substr(0, 6));
        EXPECT_EQ(0, s.server->boundedConnections());
    }
}

TEST(ConnectionServerTest, AConnectionNotReadyInTimeIsAnsweredLateAndClosedAndFreesItsPlace)
{
    OpenServed s(gateRules(300ms));
    const Poco::Net::SocketAddress to = s.listener.address();
    Poco::Net::StreamSocket slow[2] = {connectFrom("127.0.0.2", to), connectFrom("127.0.0.2", to)};
    for (auto& client : slow) sendAll(client, "a");
    // Their time runs out: the late answer, then the close, and never a serving thread.
    for (auto& client : slow) EXPECT_EQ("late", answerOf(client));
    EXPECT_TRUE(waitWaiting(*s.server, 0));
    Poco::Net::StreamSocket again = connectFrom("127.0.0.2", to);
    sendAll(again, "!");
    EXPECT_EQ("served 1", answerOf(again));
    EXPECT_EQ(0, s.server->boundedConnections());
}

TEST(ConnectionServerTest, StopEndsTheThreadsWaitingInAcceptAtOnceAndRefusesLaterClients)
{
    // An idle time far longer than the test may take: only stop() can end their waits.
    Served s(4, 4, Poco::Timespan(600, 0));
    s.board.openGate();
    Poco::Net::StreamSocket clients[3] = {s.connect('a'), s.connect('a'), s.connect('a')};
    for (auto& client : clients) EXPECT_EQ("served", answerOf(client).substr(0, 6));
    ASSERT_LE(1, s.server->currentThreads());

    s.server->stop();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (s.server->currentThreads() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(0, s.server->currentThreads());
    EXPECT_THROW(Poco::Net::StreamSocket(s.listener.address()), Poco::Net::NetException);
}

/// The first `count` bytes the server sends on `client` (fewer when it closes first), waiting
/// at most 10 s for each.
std::string firstBytes(Poco::Net::StreamSocket& client, std::size_t count)
{
    client.setReceiveTimeout(Poco::Timespan(10, 0));
    std::string text;
    char buffer[64];
    try {
        while (text.size() < count) {
            const int n = client.receiveBytes(
                buffer, static_cast<int>(std::min(sizeof buffer, count - text.size())));
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const Poco::Exception&) {
    }
    return text;
}

/// What the kept connections of a test share: how many were served, whether each was given
/// a tie by the one before, and whether the tie has gone.
struct KeptBoard {
    std::mutex mutex;
    int served = 0;
    std::vector<bool> resumed;
    std::atomic<bool> tieGone{false};
};

/// Reads a request up to its "!" and answers "served <n>"; asks to be kept when the request
/// holds a "k", to be drained when it holds a "d" (of as many bytes as the digits after it say
/// are still to come, or with no rest that could end it when none follow). The first of a
/// client's connections makes its tie, which notes when it goes; the later ones are given it
/// back.
class KeepingConnection : public Poco::Net::TCPServerConnection, public Core::KeptConnection {
public:
    KeepingConnection(const Poco::Net::StreamSocket& socket, KeptBoard& board)
        : Poco::Net::TCPServerConnection(socket), _board(board)
    {
    }
    void resume(std::shared_ptr<void> tie) override { _tie = std::move(tie); }
    Core::AfterRun afterRun(std::shared_ptr<void>& tie, Core::GateDrainRest& rest) override
    {
        if (_after == Core::AfterRun::Close) return _after;
        tie = std::move(_tie);
        if (_rest > 0) {
            rest = [left = _rest](const char*, std::size_t size) mutable {
                left -= std::min(left, size);
                return left == 0;
            };
        }
        return _after;
    }
    void run() override
    {
        std::string request;
        char c = 0;
        while (request.find('!') == std::string::npos && socket().receiveBytes(&c, 1) == 1)
            request += c;
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(_board.mutex);
            n = ++_board.served;
            _board.resumed.push_back(_tie != nullptr);
        }
        KeptBoard* const board = &_board;
        if (!_tie) {
            _tie = std::shared_ptr<void>(new int(0), [board](void* tie) {
                delete static_cast<int*>(tie);
                board->tieGone = true;
            });
        }
        const std::string answer = "served " + std::to_string(n);
        socket().sendBytes(answer.data(), static_cast<int>(answer.size()));
        const std::string::size_type drain = request.find('d');
        if (drain != std::string::npos) {
            _after = Core::AfterRun::Drain;
            _rest = std::strtoul(request.c_str() + drain + 1, nullptr, 10);
        } else if (request.find('k') != std::string::npos) {
            _after = Core::AfterRun::Keep;
        }
    }

private:
    KeptBoard& _board;
    std::shared_ptr<void> _tie;
    Core::AfterRun _after = Core::AfterRun::Close;
    std::size_t _rest = 0;
};

typedef BoardFactory<KeepingConnection, KeptBoard> KeepingFactory;

/// Checks that the gate of `s` (gateRules) holds the one connection of 127.0.0.2 it has, with
/// its place in its address's count (two at most): a `second` of that address is held too, and
/// a third is closed at once.
void expectHeldWithItsPlace(Served& s, Poco::Net::StreamSocket& second)
{
    ASSERT_TRUE(waitWaiting(*s.server, 1));
    second = connectFrom("127.0.0.2", s.listener.address());
    ASSERT_TRUE(waitWaiting(*s.server, 2));
    Poco::Net::StreamSocket third = connectFrom("127.0.0.2", s.listener.address());
    EXPECT_EQ("", answerOf(third));
    EXPECT_EQ(1, s.server->boundedConnections());
}

TEST(ConnectionServerTest, AKeptConnectionWaitsInTheGateWithItsPlaceAndTieUntilItsNextRequest)
{
    Core::GateRules rules = gateRules(600s);
    rules.keptTime = 600s;
    KeptBoard board;
    Served s(2, 2, Poco::Timespan(10, 0), rules, 0, new KeepingFactory(board));
    const Poco::Net::SocketAddress to = s.listener.address();
    Poco::Net::StreamSocket client = connectFrom("127.0.0.2", to);
    sendAll(client, "k!");
    EXPECT_EQ("served 1", firstBytes(client, 8));
    // Kept: held by the gate, with its place in its address's count.
    Poco::Net::StreamSocket second;
    ASSERT_NO_FATAL_FAILURE(expectHeldWithItsPlace(s, second));
    // Its next requests are served, by connections given the tie of the first.
    sendAll(client, "k!");
    EXPECT_EQ("served 2", firstBytes(client, 8));
    sendAll(client, "!");
    EXPECT_EQ("served 3", answerOf(client));
    EXPECT_TRUE(board.tieGone);
    EXPECT_EQ((std::vector<bool>{false, true, true}), board.resumed);
    sendAll(second, "!");
    EXPECT_EQ("served 4", answerOf(second));
}

TEST(ConnectionServerTest, AKeptConnectionIsClosedUnansweredWhenIdleAndAnsweredLateWhenSlow)
{
    const struct {
        const char* what;
        const char* next;  // what the client sends of its next request
        const char* answer;
    } cases[] = {
        {"nothing of its next request within the kept time", "", ""},
        {"its next request begun and not ready within the ready time", "a", "late"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Core::GateRules rules = gateRules(300ms);
        rules.keptTime = 300ms;
        KeptBoard board;
        Served s(2, 2, Poco::Timespan(10, 0), rules, 0, new KeepingFactory(board));
        Poco::Net::StreamSocket client = connectFrom("127.0.0.2", s.listener.address());
        sendAll(client, "k!");
        EXPECT_EQ("served 1", firstBytes(client, 8));
        ASSERT_TRUE(waitWaiting(*s.server, 1));
        EXPECT_FALSE(board.tieGone);
        sendAll(client, c.next);
        EXPECT_EQ(c.answer, answerOf(client));
        // The tie went before the connection was closed; its place is free.
        EXPECT_TRUE(board.tieGone);
        EXPECT_TRUE(waitWaiting(*s.server, 0));
        EXPECT_EQ(1, board.served);
    }
}

/// True when the server has closed `client` (its bytes are met with a reset) within 10 s.
bool closedByServer(Poco::Net::StreamSocket& client)
{
    return eventually(
        [&client] {
        try {
            client.sendBytes("x", 1);
            return false;
        } catch (const Poco::Exception&) {
            return true;
        }
        },
        10s);
}

TEST(ConnectionServerTest, ADrainedConnectionDropsWhatItsClientSendsUntilItsRestHasComeOrItIsQuiet)
{
    const std::string megabyte(1 << 20, 'b');
    const struct {
        const char* what;
        const char* request;
        std::chrono::milliseconds quiet, time;                 // the gate's drain times
        std::function<void(Poco::Net::StreamSocket&)> client;  // what it sends after its answer
        std::chrono::milliseconds least, most;                 // from then until the server closes
    } cases[] =
        {
            // The rest, a megabyte the client sends as fast as it can: taken and dropped whole.
            {"its rest comes", "d1048576!", 10s, 10s,
             [&megabyte](Poco::Net::StreamSocket& c) { sendAll(c, megabyte); }, 0ms, 3s},
            {"no rest, and the client closes", "d!", 10s, 10s,
             [](Poco::Net::StreamSocket& c) { c.shutdownSend(); }, 0ms, 3s},
            {"no rest, and the client falls quiet", "d!", 300ms, 10s,
             [](Poco::Net::StreamSocket& c) { sendAll(c, "some"); }, 250ms, 3s},
            {"no rest, and the client trickles past the drain time", "d!", 300ms, 1s,
             [](Poco::Net::StreamSocket& c) {
        try {
            for (int i = 0; i < 80; ++i) {
                sendAll(c, "t");
                std::this_thread::sleep_for(50ms);
            }
        } catch (const Poco::Exception&) {
            // Closed under the client.
        }
             },
             0ms, 3500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Core::GateRules rules = gateRules(600s);
        rules.drainQuiet = c.quiet;
        rules.drainTime = c.time;
        KeptBoard board;
        Served s(2, 2, Poco::Timespan(10, 0), rules, 0, new KeepingFactory(board));
        const Poco::Net::SocketAddress to = s.listener.address();
        Poco::Net::StreamSocket client = connectFrom("127.0.0.2", to);
        sendAll(client, c.request);
        // The answer, then its end at once: the server's sending side is shut.
        EXPECT_EQ("served 1", answerOf(client));
        // Drained in the gate, not on a thread, with its place in its address's count.
        Poco::Net::StreamSocket second;
        ASSERT_NO_FATAL_FAILURE(expectHeldWithItsPlace(s, second));
        second.close();
        ASSERT_TRUE(waitWaiting(*s.server, 1));
        const auto start = std::chrono::steady_clock::now();
        c.client(client);
        // Closed once its rest has come, its client closed, it fell quiet or its time ran out;
        // its tie goes first.
        ASSERT_TRUE(eventually([&board] { return board.tieGone.load(); }, 10s));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, c.least);
        EXPECT_LT(took, c.most);
        EXPECT_TRUE(waitWaiting(*s.server, 0));
        EXPECT_TRUE(closedByServer(client));
        EXPECT_EQ(1, board.served);
    }
}

TEST(ConnectionServerTest, AConnectionALookRefusesIsAnsweredAndDrainedAndGivesWayAsAnyOther)
{
    Core::GateRules rules = holdingAtMost(2);
    const auto ready = rules.look;
    rules.look = [ready](const char* data, std::size_t size, Core::GateLook& look) {
        look.refused = std::string(data, size).find('x') != std::string::npos;
        if (!look.refused) ready(data, size, look);
    };
    rules.refusal = "refused";
    OpenServed s(rules);
    const Poco::Net::SocketAddress to = s.listener.address();
    // Refused at once, and later: answered, then drained of what the client sends after.
    Poco::Net::StreamSocket first = connectFrom("127.0.0.2", to);
    sendAll(first, "x");
    EXPECT_EQ("refused", answerOf(first));
    ASSERT_TRUE(waitWaiting(*s.server, 1));
    Poco::Net::StreamSocket later = connectFrom("127.0.0.2", to);
    sendAll(later, "a");
    ASSERT_TRUE(waitWaiting(*s.server, 2));
    sendAll(later, "x");
    EXPECT_EQ("refused", answerOf(later));
    sendAll(first, std::string(100000, 'b'));
    sendAll(later, std::string(100000, 'b'));
    EXPECT_EQ(2, s.server->waitingConnections());
    // The gate is full: the longest waiting of the address holding the most gives way to a
    // client of another address, which is served once ready.
    Poco::Net::StreamSocket other = connectFrom("127.0.0.3", to);
    sendAll(other, "a");
    EXPECT_TRUE(closedByServer(first));
    EXPECT_EQ(1, s.server->displacedConnections());
    sendAll(other, "!");
    EXPECT_EQ("served 1", answerOf(other));
}

TEST(ConnectionServerTest, WhenTheGateHoldsItsMostTheConnectionWaitingLongestGivesWay)
{
    OpenServed s(holdingAtMost(3));
    const Poco::Net::SocketAddress to = s.listener.address();
    std::vector<Poco::Net::StreamSocket> slow;
    for (int i = 1; i <= 3; ++i) {
        slow.push_back(connectFrom("127.0.0.2", to));
        sendAll(slow.back(), "a");
        ASSERT_TRUE(waitWaiting(*s.server, i));
    }
    slow.push_back(connectFrom("127.0.0.3", to));
    sendAll(slow.back(), "a");
    // The first gives way, unanswered; the others still wait.
    EXPECT_EQ("", answerOf(slow.front()));
    EXPECT_EQ(1, s.server->displacedConnections());
    EXPECT_EQ(3, s.server->waitingConnections());
    // A client whose request comes at once is served meanwhile (should its bytes come a moment
    // after its connection, it waits that moment in the gate, and the next gives way).
    Poco::Net::StreamSocket prompt = connectFrom("127.0.0.4", to);
    sendAll(prompt, "!");
    EXPECT_EQ("served 1", answerOf(prompt));
    EXPECT_GE(2, s.server->displacedConnections());
    // The last to come waits on, and is served once ready.
    sendAll(slow.back(), "!");
    EXPECT_EQ("served 2", answerOf(slow.back()));
}

// A crowd from one address, the unbounded one that every visitor of the relay shares among
// them, displaces its own connections when the gate is full: a slow client of another address,
// waiting longer than any of them, stays until it is ready and is served.
TEST(ConnectionServerTest, ACrowdFromOneAddressDisplacesItsOwnConnectionsBeforeAnothersSlowOne)
{
    Core::GateRules rules = holdingAtMost(3);
    rules.unboundedAddress = "127.0.0.1";
    OpenServed s(rules);
    const Poco::Net::SocketAddress to = s.listener.address();
    Poco::Net::StreamSocket slow = connectFrom("127.0.0.2", to);
    sendAll(slow, "a");
    ASSERT_TRUE(waitWaiting(*s.server, 1));
    std::vector<Poco::Net::StreamSocket> crowd;
    for (int i = 1; i <= 10; ++i) {
        crowd.push_back(connectFrom("127.0.0.1", to));
        sendAll(crowd.back(), "a");
    }
    // Each of the crowd beyond the gate's places made the crowd's own longest waiting give way
    // (which of them waited longest depends on which thread accepted each): eight of them are
    // closed unanswered.
    ASSERT_TRUE(waitDisplaced(*s.server, 8));
    const auto closed = [&crowd] {
        return std::count_if(crowd.begin(), crowd.end(), [](Poco::Net::StreamSocket& client) {
            return client.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ);
        });
    };
    EXPECT_TRUE(eventually([&] { return closed() >= 8; }, 10s));
    EXPECT_EQ(8, closed());
    sendAll(slow, "!");
    EXPECT_EQ("served 1", answerOf(slow));
    EXPECT_EQ(8, s.server->displacedConnections());
}

/// Rules under which a connection sends "<length>:" (or "<length>c:", asking for leave to send
/// its body) and then a body of that many bytes, ready once it has come whole; `looks` counts
/// the looks at the bytes. A body keeps 20 bytes a second over half a second.
Core::GateRules bodyRules(std::atomic<int>& looks)
{
    Core::GateRules rules;
    rules.look = [&looks](const char* data, std::size_t size, Core::GateLook& look) {
        ++looks;
        const std::string text(data, size);
        const std::string::size_type colon = text.find(':');
        if (colon == std::string::npos) return;
        look.bodyFrom = colon + 1;
        look.needed = colon + 1 + std::stoul(text);
        look.interim = colon > 0 && text[colon - 1] == 'c';
        look.ready = size >= look.needed;
    };
    rules.readyTime = 600s;
    rules.lateAnswer = "late";
    rules.interimAnswer = "go";
    rules.bodyRate = 20;
    rules.bodyWindow = 500ms;
    return rules;
}

TEST(ConnectionServerTest, ABodyAwaitedInTheGateKeepsItsPaceWithoutAThreadAndIsLookedAtWhenWhole)
{
    const struct {
        std::chrono::milliseconds pause;  // between the body's bytes (twenty of them)
        const char* answer;
    } cases[] = {
        // 40 bytes a second: served once whole, its bytes looked at again only then.
        {25ms, "served 1"},
        // 5 bytes a second: answered late once the half second in hand is spent, unserved.
        {200ms, "late"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::atomic<int> looks{0};
        OpenServed s(bodyRules(looks));
        Poco::Net::StreamSocket client = connectFrom("127.0.0.2", s.listener.address());
        sendAll(client, "20:");
        ASSERT_TRUE(waitWaiting(*s.server, 1));
        const auto start = std::chrono::steady_clock::now();
        try {
            for (int i = 0; i < 20; ++i) {
                std::this_thread::sleep_for(c.pause);
                sendAll(client, "b");
            }
        } catch (const Poco::Exception&) {
            // Closed under the client.
        }
        EXPECT_EQ(c.answer, answerOf(client));
        if (std::string(c.answer) == "late") {
            EXPECT_EQ(0, s.board.served);
            EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
        } else {
            // Its head, and its whole body: not each byte.
            EXPECT_LE(looks, 3);
        }
    }
}

TEST(ConnectionServerTest, ABodyItsClientCanNoLongerSendMoreOfIsHandedOnAsItStands)
{
    // The server answers it as a body cut short; a client that leaves in its head is not
    // served.
    std::atomic<int> looks{0};
    OpenServed s(bodyRules(looks));
    Poco::Net::StreamSocket cut = connectFrom("127.0.0.2", s.listener.address());
    sendAll(cut, "20:bbbbb");
    ASSERT_TRUE(waitWaiting(*s.server, 1));
    cut.shutdownSend();
    EXPECT_EQ("served 1", answerOf(cut));
    Poco::Net::StreamSocket left = connectFrom("127.0.0.2", s.listener.address());
    sendAll(left, "20");
    ASSERT_TRUE(waitWaiting(*s.server, 1));
    left.shutdownSend();
    EXPECT_EQ("", answerOf(left));
    EXPECT_EQ(1, s.board.served);
}

TEST(ConnectionServerTest, ABodyThatAsksForLeaveIsGivenItOnceByTheGate)
{
    std::atomic<int> looks{0};
    OpenServed s(bodyRules(looks));
    Poco::Net::StreamSocket client = connectFrom("127.0.0.2", s.listener.address());
    sendAll(client, "5c:");
    EXPECT_EQ("go", firstBytes(client, 2));
    sendAll(client, "bbbbb");
    EXPECT_EQ("served 1", answerOf(client));
}

/// Notes how many bytes its connection holds when it is served, then answers and reads them.
struct HeldBoard {
    std::atomic<int> held{-1};
};

class HeldConnection : public Poco::Net::TCPServerConnection {
public:
    HeldConnection(const Poco::Net::StreamSocket& socket, HeldBoard& board)
        : Poco::Net::TCPServerConnection(socket), _board(board)
    {
    }
    void run() override
    {
        _board.held = socket().available();
        socket().sendBytes("served", 6);
        socket().shutdownSend();
        char buffer[8192];
        while (socket().receiveBytes(buffer, sizeof buffer) > 0) {
        }
    }

private:
    HeldBoard& _board;
};

typedef BoardFactory<HeldConnection, HeldBoard> HeldFactory;

TEST(ConnectionServerTest, AHeadOfTheGatheredHeadSizeAndABodyOfTheGatheredSizeArriveWholeOnLoopback)
{
    // Sent at once: both stay in the connection's receive buffer until it is served, which
    // must not close its window on the client before they are there (the gate would then
    // answer the body late).
    Core::GateRules rules;
    rules.look = Core::lookAtRequest;
    rules.lookLimit = Core::kGatheredHeadBytes + Core::kGatheredBodyBytes;
    rules.lateAnswer = "late";
    HeldBoard board;
    Served s(1, 1, Poco::Timespan(10, 0), rules, 0, new HeldFactory(board));
    const std::string head = headOfSize("PUT /Drive/a HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                            std::to_string(Core::kGatheredBodyBytes) + "\r\n",
                                        Core::kGatheredHeadBytes, true);
    ASSERT_LE(head.size(), Core::kGatheredHeadBytes);
    ASSERT_GT(head.size(), Core::kGatheredHeadBytes - 16);
    const std::string request = head + std::string(Core::kGatheredBodyBytes, 'b');
    Poco::Net::StreamSocket client = connectFrom("127.0.0.2", s.listener.address());
    sendAll(client, request);
    EXPECT_EQ("served", answerOf(client));
    EXPECT_EQ(static_cast<int>(request.size()), board.held);
}

TEST(ConnectionServerTest, AHeadLongerThanTheGatheredHeadSizeIsRefusedByTheGateWithoutAThread)
{
    Core::GateRules rules;
    rules.look = Core::lookAtRequest;
    rules.lookLimit = Core::kGatheredHeadBytes + Core::kGatheredBodyBytes;
    rules.lateAnswer = "late";
    rules.refusal = "too long";
    HeldBoard board;
    // One thread: a connection handed on that never ends would keep it from the next.
    Served s(1, 1, Poco::Timespan(10, 0), rules, 0, new HeldFactory(board));
    const std::string line = "GET / HTTP/1.1\r\n";
    const std::size_t size = Core::kGatheredHeadBytes;
    const struct {
        const char* what;
        std::string bytes;  // the client sends them and waits for the answer
        const char* answer;
    } cases[] = {
        {"a whole head of the gathered head size", headOfSize(line, size, true), "served"},
        {"a byte longer", headOfSize(line, size + 1, true), "too long"},
        {"one not whole at that size", headOfSize(line, size, false), "too long"},
        {"one not whole, sent at once past what the gate looks at",
         headOfSize(line, rules.lookLimit + 1000, false), "too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board.held = -1;
        Poco::Net::StreamSocket client = connectFrom("127.0.0.2", s.listener.address());
        sendAll(client, c.bytes);
        EXPECT_EQ(c.answer, answerOf(client));
        EXPECT_EQ(std::string(c.answer) == "served" ? static_cast<int>(c.bytes.size()) : -1,
                  board.held);
    }
    // Clients that send that much of a head quickly and then trickle it: each refused at once,
    // and the one thread serves another client meanwhile.
    const TricklingClients tricklers(5, "127.0.0.3", s.listener.address(),
                                     headOfSize(line, size, false), 50ms);
    board.held = -1;
    Poco::Net::StreamSocket prompt = connectFrom("127.0.0.4", s.listener.address());
    sendAll(prompt, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ("served", answerOf(prompt));
    EXPECT_EQ(18, board.held);
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
