// The road of every command, each beside a plain peer measured in the same run:
// - small messages posted to one service through the main dispatcher from 1 and 4 threads
//   (with the statistics service registered), beside the same messages carried by a plain
//   mutex/condition-variable queue to one consumer thread; "ratio" is the dispatcher's rate
//   over the plain queue's (aim: at least 0.8). The peak depth of each queue and the peak
//   heap the run held (live bytes counted by operator new/delete) show whether a flooded
//   queue stays bounded.
// - the sync-proxy round trip (post, handle on the dispatcher thread, reply, wake the
//   waiter) beside a bare round trip between two threads (one wake-up each way through a
//   mutex and condition variable); p50 and p99 of both (aim: p50 at most 2x the bare one,
//   p99 under 500 us).
#include "BenchSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/AutoPtr.h>
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

using namespace Orvane;
using Util::MessageUtil;

// ---- Live heap bytes ---------------------------------------------------------------------
// Every allocation of the process is counted on a slot of the allocating thread (and taken
// off the slot of the freeing one); the sum over the slots is the live heap.

namespace {

struct alignas(64) HeapSlot {
    std::atomic<long long> bytes{0};
};
std::array<HeapSlot, 64> heapSlots;
std::atomic<unsigned> nextHeapSlot{0};

HeapSlot& mySlot()
{
    thread_local HeapSlot* slot = &heapSlots[nextHeapSlot.fetch_add(1) % heapSlots.size()];
    return *slot;
}

long long liveHeap()
{
    long long sum = 0;
    for (const HeapSlot& s : heapSlots) sum += s.bytes.load(std::memory_order_relaxed);
    return sum;
}

void* counted(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    mySlot().bytes.fetch_add(static_cast<long long>(malloc_usable_size(p)),
                             std::memory_order_relaxed);
    return p;
}

void uncounted(void* p)
{
    if (!p) return;
    mySlot().bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)),
                             std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

/// Samples a queue's depth and the live heap every millisecond while it lives.
class PeakSampler {
public:
    template <class Depth>
    explicit PeakSampler(Depth depth) : _base(liveHeap())
    {
        _thread = std::thread([this, depth] {
            while (!_stop.load()) {
                _peakDepth = std::max<long>(_peakDepth, depth());
                _peakHeap = std::max(_peakHeap, liveHeap() - _base);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    /// Stops sampling; the peaks are final afterwards.
    void stop()
    {
        _stop = true;
        if (_thread.joinable()) _thread.join();
    }
    ~PeakSampler() { stop(); }
    long peakDepth() const { return _peakDepth; }
    long long peakHeap() const { return _peakHeap; }

private:
    const long long _base;
    std::atomic<bool> _stop{false};
    long _peakDepth = 0;
    long long _peakHeap = 0;
    std::thread _thread;
};

/// Counts what reaches it and wakes a waiter when a target count is reached.
class Sink : public Bench::BenchService {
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

// The services live for the whole run; the dispatchers stop at exit.
void setUp()
{
    static bool done = [] {
        Orvane::StatsService()->startup(Orvane::Dispatcher());
        Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (new Bench::SyncEcho)->startup(Orvane::Dispatcher());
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

/// The peer: a deque under a mutex, a condition variable, one consumer thread that hands
/// each message to the sink.
class PlainQueue {
public:
    PlainQueue() : _consumer([this] { consume(); }) {}
    ~PlainQueue()
    {
        post(Data::MessagePtr());
        _consumer.join();
    }
    void post(const Data::MessagePtr& message)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _queue.push_back(message);
        }
        _ready.notify_one();
    }
    long depth()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return static_cast<long>(_queue.size());
    }

private:
    void consume()
    {
        for (;;) {
            Data::MessagePtr message;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _ready.wait(lock, [this] { return !_queue.empty(); });
                message = std::move(_queue.front());
                _queue.pop_front();
            }
            if (!message) return;
            sink().onMessage(nullptr, message);
        }
    }

    std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<Data::MessagePtr> _queue;
    std::thread _consumer;
};

struct Pass {
    double seconds;
    long peakDepth;
    long long peakHeap;
};

/// Posts `perThread` fresh messages from each of `threads` threads with `post` and waits
/// until the sink has them all.
template <class Post, class Depth>
Pass postAll(int threads, long perThread, Post post, Depth depth)
{
    sink().expect(perThread * threads);
    PeakSampler sampler(depth);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([perThread, post] {
            for (long i = 0; i < perThread; ++i)
                post(MessageUtil::createNewMessage("BenchSink", "TICK"));
        });
    for (auto& p : posters) p.join();
    sink().waitAll();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    sampler.stop();
    return {took.count(), sampler.peakDepth(), sampler.peakHeap()};
}

void BM_PostAgainstPlainQueue(benchmark::State& state)
{
    setUp();
    sink();
    PlainQueue plain;
    const int threads = static_cast<int>(state.range(0));
    const long perThread = 200000 / threads;
    const long total = perThread * threads;
    double dispatcherSeconds = 0, plainSeconds = 0;
    long depth = 0, plainDepth = 0;
    long long heap = 0, plainHeap = 0;
    bool dispatcherFirst = true;
    for (auto _ : state) {
        auto viaDispatcher = [&] {
            Pass p = postAll(
                threads, perThread,
                [](const Data::MessagePtr& m) { Orvane::Dispatcher()->postMessage(m); },
                [] { return static_cast<long>(Orvane::Dispatcher()->queuedNotifications()); });
            dispatcherSeconds += p.seconds;
            depth = std::max(depth, p.peakDepth);
            heap = std::max(heap, p.peakHeap);
            return p.seconds;
        };
        auto viaPlain = [&] {
            Pass p = postAll(
                threads, perThread, [&plain](const Data::MessagePtr& m) { plain.post(m); },
                [&plain] { return plain.depth(); });
            plainSeconds += p.seconds;
            plainDepth = std::max(plainDepth, p.peakDepth);
            plainHeap = std::max(plainHeap, p.peakHeap);
        };
        double seconds;
        if (dispatcherFirst) {
            seconds = viaDispatcher();
            viaPlain();
        } else {
            viaPlain();
            seconds = viaDispatcher();
        }
        dispatcherFirst = !dispatcherFirst;
        state.SetIterationTime(seconds);
    }
    const double n = static_cast<double>(state.iterations() * total);
    state.SetItemsProcessed(state.iterations() * total);
    state.counters["dispatcher_per_s"] = n / dispatcherSeconds;
    state.counters["plain_per_s"] = n / plainSeconds;
    state.counters["ratio"] = plainSeconds / dispatcherSeconds;
    state.counters["peak_depth"] = static_cast<double>(depth);
    state.counters["peak_MB"] = static_cast<double>(heap) / (1 << 20);
    state.counters["plain_peak_depth"] = static_cast<double>(plainDepth);
    state.counters["plain_peak_MB"] = static_cast<double>(plainHeap) / (1 << 20);
}
BENCHMARK(BM_PostAgainstPlainQueue)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

/// The peer of the round trip: a thread that answers each request flag with a reply flag.
class BareWakeUp {
public:
    BareWakeUp() : _responder([this] { respond(); }) {}
    ~BareWakeUp()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _changed.notify_all();
        _responder.join();
    }
    /// Wakes the responder and waits until it has woken this thread back.
    void roundTrip()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _asked = true;
        _changed.notify_all();
        _changed.wait(lock, [this] { return _answered; });
        _answered = false;
    }

private:
    void respond()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _changed.wait(lock, [this] { return _asked || _stop; });
            if (_stop) return;
            _asked = false;
            _answered = true;
            _changed.notify_all();
        }
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    bool _asked = false;
    bool _answered = false;
    bool _stop = false;
    std::thread _responder;
};

void BM_SyncProxyAgainstBareWakeUp(benchmark::State& state)
{
    setUp();
    BareWakeUp bare;
    std::vector<double> micros, bareMicros;
    micros.reserve(1 << 20);
    bareMicros.reserve(1 << 20);
    for (auto _ : state) {
        const double us =
            Bench::syncProxyRoundTrip(MessageUtil::createNewMessage("BenchEcho", "ASK"));
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);

        const auto start = std::chrono::steady_clock::now();
        bare.roundTrip();
        bareMicros.push_back(Bench::microsSince(start));
    }
    if (micros.empty()) return;
    const double p50 = Bench::percentile(micros, 50), bareP50 = Bench::percentile(bareMicros, 50);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = Bench::percentile(micros, 99);
    state.counters["bare_p50_us"] = bareP50;
    state.counters["bare_p99_us"] = Bench::percentile(bareMicros, 99);
    state.counters["p50_over_bare"] = p50 / bareP50;
}
BENCHMARK(BM_SyncProxyAgainstBareWakeUp)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

}  // namespace
