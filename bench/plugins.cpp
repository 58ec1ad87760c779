// What each log-in pays per application plug-in, during which the plug-in manager runs no
// other operation: loadPlugin + initPlugin + startPlugin of a small plug-in whose signed
// manifest lists 500 files and two "log" actions (aim: p50 under 5 ms), then stopPlugin +
// unloadPlugin; and getPluginLaunchList with ten started application plug-ins of such
// manifests (aim: under 1 ms). Beside them, the peers: opening and closing the bare library
// (dlopen, dlclose) and reading the manifest alone, which gives the manifest's share.
#include "BenchSupport.h"
#include "SignedPlugins.h"
#include "orvane/runner/Manifest.h"
#include "orvane/runner/PluginManager.h"

#include <Poco/File.h>
#include <Poco/SharedLibrary.h>
#include <Poco/TemporaryFile.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using Orvane::Plugin::Manifest;
using Orvane::Plugin::PluginManager;

namespace {

const int PLUGIN_COUNT = 10;

/// Ten plug-in folders, made once; removed at exit.
class Fixture : public Orvane::Bench::SignedPlugins {
public:
    Fixture() : SignedPlugins(Poco::TemporaryFile::tempName(), PLUGIN_COUNT) {}
};

const Fixture& fixture()
{
    static const Fixture made;
    return made;
}

double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

void percentiles(benchmark::State& state, const char* name, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    state.counters[std::string(name) + "_p50_ms"] = ms[ms.size() / 2];
    state.counters[std::string(name) + "_p99_ms"] =
        ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_LoadInitStartThenStopUnload(benchmark::State& state)
{
    const Fixture& f = fixture();
    PluginManager manager;
    std::vector<double> up, down;
    std::string error;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!manager.loadPlugin(f.key(0), f.folder(0), {}, error) ||
            !manager.initPlugin(f.key(0)) || !manager.startPlugin(f.key(0)))
            state.SkipWithError("load failed");
        up.push_back(elapsedMs(start));
        const auto stop = std::chrono::steady_clock::now();
        manager.stopPlugin(f.key(0));
        manager.unloadPlugin(f.key(0));
        down.push_back(elapsedMs(stop));
    }
    percentiles(state, "load_init_start", up);
    percentiles(state, "stop_unload", down);
}
BENCHMARK(BM_LoadInitStartThenStopUnload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

/// The peer: the bare library opened and closed, as the loader does under the manager.
void BM_Peer_OpenCloseLibrary(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        Poco::SharedLibrary library(f.key(0));
        benchmark::DoNotOptimize(library.hasSymbol("GetPluginName"));
        library.unload();
    }
}
BENCHMARK(BM_Peer_OpenCloseLibrary)->Unit(benchmark::kMillisecond)->MinTime(1.0);

/// The manifest's share: reading and verifying the 500-file manifest once (the load reads it
/// once, the unload once more).
void BM_Share_ReadManifest(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        Manifest manifest;
        if (!manifest.loadData(f.folder(0) + "/manifest.xml", false))
            state.SkipWithError("manifest failed");
    }
}
BENCHMARK(BM_Share_ReadManifest)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LaunchListOfTenStartedPlugins(benchmark::State& state)
{
    const Fixture& f = fixture();
    PluginManager manager;
    std::string error;
    for (int i = 0; i < PLUGIN_COUNT; ++i)
        if (!manager.loadPlugin(f.key(i), f.folder(i), {}, error) ||
            !manager.initPlugin(f.key(i)) || !manager.startPlugin(f.key(i)))
            state.SkipWithError("load failed");
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(manager.getPluginLaunchList());
        ms.push_back(elapsedMs(start));
    }
    percentiles(state, "launch_list", ms);
    for (int i = 0; i < PLUGIN_COUNT; ++i) {
        manager.stopPlugin(f.key(i));
        manager.unloadPlugin(f.key(i));
    }
}
BENCHMARK(BM_LaunchListOfTenStartedPlugins)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
