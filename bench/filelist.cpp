// The "getfilelist" command without its web server: a page of 50 entries of a folder of 10,000
// photos (warm caches), posted through the sync proxy to "UserManager" (dispatcher, service
// queue, command table, listing, reply), from 1 and 8 requesting threads, beside the listing
// function called directly in the same run (the anchor). Reports p50 and p99 and the ratio of
// the command's p50 to the anchor's. Aim: the command's p50 within 5 ms of the anchor's.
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

const int fileCount = 10000;

// The folder, made once and listed once so that it is cached; removed at exit.
const std::string& cachedFolder()
{
    static Poco::TemporaryFile folder;
    static const std::string path = [] {
        Poco::File(folder.path()).createDirectories();
        for (int i = 0; i < fileCount; ++i) {
            std::ofstream out(folder.path() + "/photo_" + std::to_string(i) + ".jpg");
            out << std::string(static_cast<std::size_t>(i % 4096), 'x');
        }
        Util::getFileListXML(folder.path(), 0, 50, "", "");
        return folder.path();
    }();
    return path;
}

/// A profile manager that reports a logged-in profile, so that the gate lets the owner pass.
class LoggedIn : public Data::ProfileManager {
public:
    bool isProfileLoggedIn() const override { return true; }
};

class Factory : public System::ManagerFactory {
public:
    std::unique_ptr<Data::ProfileManager> makeProfileManager() override
    {
        return std::unique_ptr<Data::ProfileManager>(new LoggedIn());
    }
};

// The services live for the whole run; the dispatchers stop at exit.
void setUp()
{
    static bool done = [] {
        Orvane::RootListManager()->enableRoots(false);
        Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        Orvane::EventNotifierService()->startup(Orvane::Dispatcher());
        Orvane::TimerService()->startup(Orvane::Dispatcher());
        static Factory factory;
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
    const std::string body = "path=" + cachedFolder() + "&start=0&limit=50";
    request->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    const auto start = std::chrono::steady_clock::now();
    System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
    for (;;) {
        Poco::AutoPtr<Poco::Notification> n(token->queue.waitDequeueNotification(5000));
        if (n && System::SyncProxyService::isFinalReply(
                     static_cast<System::MessageWorkNotification*>(n.get())->message()))
            break;
        if (token->cancelled) break;
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

// The listing function alone; microseconds.
double listPage()
{
    const auto start = std::chrono::steady_clock::now();
    std::string xml = Util::getFileListXML(cachedFolder(), 0, 50, "", "");
    benchmark::DoNotOptimize(xml);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

double percentile(std::vector<double> values, int p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * p / 100)];
}

// `threads` threads each ask `perThread` pages; the anchor is measured in the same iteration.
void BM_GetFileListCommand(benchmark::State& state)
{
    setUp();
    cachedFolder();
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
    const double p50 = percentile(command, 50);
    const double anchorP50 = percentile(anchor, 50);
    state.counters["p50_ms"] = p50 / 1000;
    state.counters["p99_ms"] = percentile(command, 99) / 1000;
    state.counters["anchor_p50_ms"] = anchorP50 / 1000;
    state.counters["ratio"] = anchorP50 > 0 ? p50 / anchorP50 : 0;
}
BENCHMARK(BM_GetFileListCommand)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
