// The road of a web command without its web server: a trivial command without a form is
// posted through the sync proxy to "UserManager", goes through the main dispatcher, the
// service's queue, the gate, the command table and the reply, and back through the sync proxy
// to the waiting thread. From 1 and 4 requesting threads, beside the same round trip to a
// service that answers on the dispatcher's thread (the dispatch benchmark's sync-proxy round
// trip, the anchor). Aim: at least 50,000 commands per second from 4 threads, p50 under
// 100 us and p99 under 1 ms on an idle machine, p50 at most 50 us above the anchor's.
#include "BenchSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/EventNotifierServiceAccessor.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/dispatch/TimerServiceAccessor.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/usermanager/ManagerFactory.h"
#include "orvane/usermanager/UserManager.h"

#include <Poco/AutoPtr.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Orvane;
using Util::MessageUtil;

namespace {

// The services live for the whole run; the dispatchers stop at exit.
void setUp()
{
    static bool done = [] {
        Orvane::StatsService()->startup(Orvane::Dispatcher());
        Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        Orvane::EventNotifierService()->startup(Orvane::Dispatcher());
        Orvane::TimerService()->startup(Orvane::Dispatcher());
        (new Bench::SyncEcho)->startup(Orvane::Dispatcher());
        static Bench::LoggedInFactory factory;
        (new System::UserManager(factory))->startup(Orvane::Dispatcher());
        return true;
    }();
    (void)done;
}

Data::MessagePtr command()
{
    Data::MessagePtr request = MessageUtil::createNewMessage("UserManager", "getack");
    request->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                                      Data::AuthKey::AUTH_LOCATION_LOCAL));
    return request;
}

Data::MessagePtr echo() { return MessageUtil::createNewMessage("BenchEcho", "ASK"); }

// `threads` threads each make `perThread` round trips of `make`'s requests; reports requests
// per second and the p50 and p99 of the round trips.
void roundTrips(benchmark::State& state, Data::MessagePtr (*make)())
{
    setUp();
    const int threads = static_cast<int>(state.range(0));
    const int perThread = 2000;
    std::vector<double> all;
    for (auto _ : state) {
        std::vector<std::vector<double>> micros(threads);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> askers;
        for (int t = 0; t < threads; ++t)
            askers.emplace_back([&micros, t, make] {
                micros[t].reserve(perThread);
                for (int i = 0; i < perThread; ++i)
                    micros[t].push_back(Bench::syncProxyRoundTrip(make()));
            });
        for (auto& asker : askers) asker.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        for (const auto& some : micros) all.insert(all.end(), some.begin(), some.end());
    }
    state.SetItemsProcessed(state.iterations() * threads * perThread);
    if (!all.empty()) {
        state.counters["p50_us"] = Bench::percentile(all, 50);
        state.counters["p99_us"] = Bench::percentile(all, 99);
    }
}

void BM_CommandRoundTrip(benchmark::State& state) { roundTrips(state, &command); }
BENCHMARK(BM_CommandRoundTrip)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SyncProxyRoundTrip(benchmark::State& state) { roundTrips(state, &echo); }
BENCHMARK(BM_SyncProxyRoundTrip)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
