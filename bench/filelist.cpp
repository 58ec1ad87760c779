// The "getfilelist" command without its web server: a page of 50 entries of a folder of 10,000
// photos (warm caches), posted through the sync proxy to "UserManager" (dispatcher, service
// queue, command table, listing, reply), from 1 and 8 requesting threads, beside the listing
// function called directly in the same run (the anchor). Reports p50 and p99 and the ratio of
// the command's p50 to the anchor's. Aim: the command's p50 within 5 ms of the anchor's.
#include "BenchSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/EventNotifierServiceAccessor.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/dispatch/TimerServiceAccessor.h"
#include "orvane/listing/FileListing.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/profile/RootListManager.h"
#include "orvane/profile/RootListManagerAccessor.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/usermanager/ManagerFactory.h"
#include "orvane/usermanager/UserManager.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using Util::MessageUtil;

namespace {

// The services live for the whole run; the dispatchers stop at exit.
void setUp()
{
    static bool done = [] {
        Orvane::RootListManager()->enableRoots(false);
        Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        Orvane::EventNotifierService()->startup(Orvane::Dispatcher());
        Orvane::TimerService()->startup(Orvane::Dispatcher());
        static Bench::LoggedInFactory factory;
        (new System::UserManager(factory))->startup(Orvane::Dispatcher());
        return true;
    }();
    (void)done;
}

// One "getfilelist" through the sync proxy, waiting for its reply; microseconds.
double askPage()
{
    Data::MessagePtr request = MessageUtil::createNewMessage("UserManager", "getfilelist");
    request->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                                      Data::AuthKey::AUTH_LOCATION_LOCAL));
    const std::string body = "path=" + Bench::cachedPhotoFolder() + "&start=0&limit=50";
    request->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    return Bench::syncProxyRoundTrip(request);
}

// The listing function alone; microseconds.
double listPage()
{
    const auto start = std::chrono::steady_clock::now();
    std::string xml = Util::getFileListXML(Bench::cachedPhotoFolder(), 0, 50, "", "");
    benchmark::DoNotOptimize(xml);
    return Bench::microsSince(start);
}

// `threads` threads each ask `perThread` pages; the anchor is measured in the same iteration.
void BM_GetFileListCommand(benchmark::State& state)
{
    setUp();
    Bench::cachedPhotoFolder();
    const int threads = static_cast<int>(state.range(0));
    const int perThread = 20;
    std::vector<double> command;
    std::vector<double> anchor;
    for (auto _ : state) {
        for (int i = 0; i < perThread; ++i) anchor.push_back(listPage());
        std::vector<std::vector<double>> micros(threads);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> askers;
        for (int t = 0; t < threads; ++t)
            askers.emplace_back([&micros, t] {
                for (int i = 0; i < perThread; ++i) micros[t].push_back(askPage());
            });
        for (auto& asker : askers) asker.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        for (const auto& some : micros) command.insert(command.end(), some.begin(), some.end());
    }
    state.SetItemsProcessed(state.iterations() * threads * perThread);
    const double p50 = Bench::percentile(command, 50);
    const double anchorP50 = Bench::percentile(anchor, 50);
    state.counters["p50_ms"] = p50 / 1000;
    state.counters["p99_ms"] = Bench::percentile(command, 99) / 1000;
    state.counters["anchor_p50_ms"] = anchorP50 / 1000;
    state.counters["ratio"] = anchorP50 > 0 ? p50 / anchorP50 : 0;
}
BENCHMARK(BM_GetFileListCommand)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
