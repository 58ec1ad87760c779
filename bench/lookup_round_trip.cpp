// The lookup service's round trip beside a bare UDP echo, both on loopback against one played
// directory (a thread with a UDP socket that answers each LKUP_FWDPING with a prebuilt
// LKUP_FWDPINGRESP and echoes every other datagram as it came):
//   BM_LookupRoundTrip: a forward ping queued for the lookup thread (as a peer message's
//   routing queues it) until the thread has handled the directory's reply (the moment it asks
//   whether the peer's address is blocked). One request in flight at a time.
//   BM_UdpEcho: a 256-byte datagram sent from a plain socket until its echo is read.
// Each reports p50 and p99 in microseconds. Aim: the round trip's p50 within 1 ms of the echo's.

#include "BenchSupport.h"
#include "CoreLookupService.h"
#include "CoreNetworkService.h"
#include "DirectoryLookupProtocol.h"
#include "LookupOpcode.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"

#include <Poco/Logger.h>
#include <Poco/Net/DatagramSocket.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace Orvane;
using Poco::Net::SocketAddress;

namespace {

/// The played directory: answers forward pings, echoes the rest; until stopped.
class PlayedDirectory {
public:
    PlayedDirectory() : m_socket(SocketAddress("127.0.0.1", 0), false)
    {
        m_peer = Data::PeerID("south@127.0.0.1:" + std::to_string(m_socket.address().port()));
        m_reply = Core::DirectoryLookupProtocol::createFwdPingResp(
            1, m_peer, SocketAddress("127.0.0.1:1"), SocketAddress("127.0.0.1:2"), 0,
            SocketAddress(), 0, 10001);
        m_thread = std::thread([this] { serve(); });
    }
    ~PlayedDirectory()
    {
        m_stop = true;
        Poco::Net::DatagramSocket waker(SocketAddress("127.0.0.1", 0), false);
        waker.sendTo("x", 1, m_socket.address());
        m_thread.join();
    }

    SocketAddress address() const { return m_socket.address(); }
    const Data::PeerID& peer() const { return m_peer; }

private:
    void serve()
    {
        char buffer[2048];
        while (!m_stop) {
            SocketAddress from;
            const int size = m_socket.receiveFrom(buffer, sizeof buffer, from);
            if (m_stop) break;
            if (size > 4 && static_cast<unsigned char>(buffer[4]) == Core::LKUP_FWDPING)
                m_socket.sendTo(m_reply->getRawData(), static_cast<int>(m_reply->getTotalBytes()),
                                from);
            else if (size > 0)
                m_socket.sendTo(buffer, size, from);
        }
    }

    Poco::Net::DatagramSocket m_socket;
    Data::PeerID m_peer;
    Data::RawDataPtr m_reply;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/// The lookup service's facts: an ephemeral port, the peer online, and every public address
/// "blocked", which ends the handling of a reply at a point the benchmark sees.
class RoundTripEnvironment : public Core::LookupEnvironment {
public:
    int udpPort() const override { return 0; }
    bool networkEnable() const override { return false; }
    bool isProfileLoggedIn() const override { return false; }
    std::string getCachedPrivateIP() const override { return "127.0.0.1"; }
    bool adaptiveHeartbeatSetting() const override { return false; }
    bool getPeerOnline(const Data::PeerID&) const override { return true; }
    bool isIPBlocked(const Poco::Net::IPAddress&) const override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_handled;
        }
        m_changed.notify_all();
        return true;
    }
    void requestApplicationShutdown() override {}

    std::size_t handled() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handled;
    }
    void waitHandled(std::size_t count) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_handled >= count; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable std::size_t m_handled = 0;
};

void reportPercentiles(benchmark::State& state, const std::vector<double>& micros)
{
    state.counters["p50_us"] = Bench::percentile(micros, 50);
    state.counters["p99_us"] = Bench::percentile(micros, 99);
}

void BM_LookupRoundTrip(benchmark::State& state)
{
    Poco::Logger::get("Lookup").setLevel(Poco::Message::PRIO_ERROR);
    PlayedDirectory directory;
    auto environment = std::make_shared<RoundTripEnvironment>();
    Core::CoreNetworkService network;
    Core::CoreLookupService& lookup = network.lookupService();
    lookup.setEnvironment(environment);
    lookup.init("");
    lookup.startup(Orvane::Dispatcher());
    const Data::PeerID own("north@127.0.0.1:" + std::to_string(directory.address().port()));
    std::vector<double> micros;
    for (auto _ : state) {
        const std::size_t before = environment->handled();
        const auto start = std::chrono::steady_clock::now();
        lookup.runOnLookupThread([&] { lookup.sendfwdping(directory.peer(), own); });
        environment->waitHandled(before + 1);
        micros.push_back(Bench::microsSince(start));
    }
    lookup.shutdown();
    reportPercentiles(state, micros);
}

void BM_UdpEcho(benchmark::State& state)
{
    PlayedDirectory directory;
    Poco::Net::DatagramSocket client(SocketAddress("127.0.0.1", 0), false);
    std::vector<char> datagram(Core::kLookupDatagramSize, 'x'), echo(2048);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        client.sendTo(datagram.data(), static_cast<int>(datagram.size()), directory.address());
        SocketAddress from;
        client.receiveFrom(echo.data(), static_cast<int>(echo.size()), from);
        micros.push_back(Bench::microsSince(start));
    }
    reportPercentiles(state, micros);
}

}  // namespace

BENCHMARK(BM_LookupRoundTrip)->UseRealTime()->Iterations(5000);
BENCHMARK(BM_UdpEcho)->UseRealTime()->Iterations(5000);
