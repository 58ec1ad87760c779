// What each log-in pays per application plug-in while web threads wait on the plug-in
// manager's lock: loadPlugin + initPlugin + startPlugin of a small plug-in whose signed
// manifest lists 500 files and two "log" actions (aim: p50 under 5 ms), then stopPlugin +
// unloadPlugin; and getPluginLaunchList with ten started application plug-ins of such
// manifests (aim: under 1 ms). Beside them, the peers: opening and closing the bare library
// (dlopen, dlclose) and reading the manifest alone, which gives the manifest's share.
#include "BenchSupport.h"
#include "orvane/runner/Manifest.h"
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginSettings.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/SignatureVerifier.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/SharedLibrary.h>
#include <Poco/TemporaryFile.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

using Orvane::Plugin::Manifest;
using Orvane::Plugin::PluginManager;

namespace {

const int PLUGIN_COUNT = 10;

/// Ten plug-in folders, each with a copy of the benchmark plug-in and a manifest listing 500
/// files with two "log" actions, signed with a throwaway key that is installed as the
/// verification key. Made once; removed at exit.
class Fixture {
public:
    Fixture()
    {
        std::string publicKey, privateKey;
        Orvane::Util::SignatureVerifier::generateKeyPair(publicKey, privateKey);
        Orvane::Settings()->getConfigEx()->setValue(Orvane::Plugin::MANIFEST_PUBLIC_KEY_SETTING,
                                                    publicKey);
        _root = Poco::TemporaryFile::tempName();
        Poco::File(_root).createDirectories();
        const std::string templatePath = _root + "/template.xml";
        std::ofstream(templatePath)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><OrvaneManifest><Meta>"
               "<Name>bench</Name><Version>1.0.0.0</Version><OS>Linux</OS>"
               "<Description>Benchmark plug-in</Description></Meta><Actions>"
               "<Action When=\"pre\" State=\"load\" Operation=\"log\">loading</Action>"
               "<Action When=\"post\" State=\"load\" Operation=\"log\">loaded</Action>"
               "</Actions></OrvaneManifest>";
        Manifest manifest;
        if (!manifest.loadData(templatePath, false)) throw std::runtime_error("template");
        for (int i = 0; i < 500; ++i) {
            const std::string name = "file" + std::to_string(i) + ".html";
            manifest.addFileData(name, "0123456789abcdef0123456789abcdef",
                                 "web/pages/" + std::to_string(i % 20) + "/" + name, i % 7 == 0);
        }
        for (int i = 0; i < PLUGIN_COUNT; ++i) {
            const std::string folder = _root + "/p" + std::to_string(i);
            Poco::File(folder).createDirectories();
            Poco::File(Orvane::Bench::benchFolder() + "plugins/benchplugin.so")
                .copyTo(folder + "/p" + std::to_string(i) + ".so");
            if (!manifest.writeData(folder + "/manifest.xml", privateKey, "1"))
                throw std::runtime_error("manifest");
        }
    }
    ~Fixture() { Poco::File(_root).remove(true); }

    std::string folder(int i) const { return _root + "/p" + std::to_string(i); }
    std::string key(int i) const { return folder(i) + "/p" + std::to_string(i) + ".so"; }

private:
    std::string _root;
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
