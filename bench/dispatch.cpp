// The road of every command: small messages posted to one service through the main
// dispatcher from 1 and 4 threads, counted when the handler receives them, with the
// statistics service registered (aim: at least 500,000 per second from 4 threads); and the
// sync-proxy round trip (post, handle on the dispatcher thread, reply, wake the waiter) at
// p50 and p99 (aim: under 50 us and 500 us on an idle machine).
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/AutoPtr.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace Orvane;
using Util::MessageUtil;

namespace {

/// A service of the benchmarks: registers with the main dispatcher at start-up and stays.
class BenchService : public System::Service {
public:
    explicit BenchService(const std::string& name) : _name(name) {}
    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return _name; }
    bool startup(System::MessageDispatcher* dispatcher) override
    {
        registerWith(dispatcher);
        return true;
    }
    bool shutdown() override { return true; }

private:
    const std::string _name;
};

/// Counts what reaches it and wakes a waiter when a target count is reached.
class Sink : public BenchService {
public:
    Sink() : BenchService("BenchSink") {}
    void onMessage(const void*, Data::MessagePtr&) override
    {
        if (_count.fetch_add(1) + 1 == _target.load()) {
            std::lock_guard<std::mutex> lock(_mutex);
            _reached.notify_all();
        }
    }
    /// Expects `count` more messages from now on.
    void expect(long count)
    {
        _count = 0;
        _target = count;
    }
    void waitAll()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _reached.wait(lock, [this] { return _count.load() >= _target.load(); });
    }

private:
    std::atomic<long> _count{0};
    std::atomic<long> _target{0};
    std::mutex _mutex;
    std::condition_variable _reached;
};

/// Answers every request with one reply to the sync proxy, on the dispatcher thread.
class Echo : public BenchService {
public:
    Echo() : BenchService("BenchEcho") {}
    void onMessage(const void*, Data::MessagePtr& request) override
    {
        Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
        MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(request));
        MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
        Orvane::Dispatcher()->postMessage(reply);
    }
};

// The services live for the whole run; the dispatchers stop at exit.
void setUp()
{
    static bool done = [] {
        Orvane::StatsService()->startup(Orvane::Dispatcher());
        Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (new Echo)->startup(Orvane::Dispatcher());
        return true;
    }();
    (void)done;
}

Sink& sink()
{
    static Sink* s = [] {
        Sink* made = new Sink;
        made->startup(Orvane::Dispatcher());
        return made;
    }();
    return *s;
}

void BM_PostToOneService(benchmark::State& state)
{
    setUp();
    const int threads = static_cast<int>(state.range(0));
    const long perThread = 200000 / threads;
    const long total = perThread * threads;
    for (auto _ : state) {
        sink().expect(total);
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t)
            posters.emplace_back([perThread] {
                for (long i = 0; i < perThread; ++i)
                    Orvane::Dispatcher()->postMessage(MessageUtil::createNewMessage("BenchSink", "TICK"));
            });
        for (auto& p : posters) p.join();
        sink().waitAll();
    }
    state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_PostToOneService)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SyncProxyRoundTrip(benchmark::State& state)
{
    setUp();
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Data::MessagePtr request = MessageUtil::createNewMessage("BenchEcho", "ASK");
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
        for (;;) {
            Poco::AutoPtr<Poco::Notification> n(token->queue.waitDequeueNotification(5000));
            if (n && System::SyncProxyService::isFinalReply(
                         static_cast<System::MessageWorkNotification*>(n.get())->message()))
                break;
            if (token->cancelled) break;
        }
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        micros.push_back(took.count());
        state.SetIterationTime(took.count() / 1e6);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}
BENCHMARK(BM_SyncProxyRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
