// The file-sharing plug-in's image pre-cache: 50 photos of 4000 x 3000 pixels, both images of
// each (the 128-pixel thumbnail and the 800 x 600 view image, the share pages' sizes) made and
// stored in the folder's image cache, beside libvips's `vipsthumbnail` making the same two
// sizes of the same photos (one run per size over all of them), taking turns. Aim: within
// 1.5x its time. Then a second run over the unchanged share: aim under 5 ms per picture.
// The photos are in the kernel's caches; each first run takes a folder of its own (links to
// the same photos), so that its cache starts empty.
#include "BenchSupport.h"
#include "PorticoCacheActivity.h"

#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::median;
using Orvane::Bench::ratioSpread;

const int kPreCachePhotos = 50;

Poco::TemporaryFile& preCacheRoot()
{
    static Poco::TemporaryFile root;
    return root;
}

/// The one photo, made with ffmpeg.
const std::string& preCachePhoto()
{
    static std::string path;
    if (!path.empty()) return path;
    Poco::File(preCacheRoot().path()).createDirectories();
    path = preCacheRoot().path() + "/photo.jpg";
    Poco::ProcessHandle made = Poco::Process::launch(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=4000x3000", "-frames:v",
                   "1", "-q:v", "2", path});
    if (made.wait() != 0) path.clear();
    return path;
}

/// A new folder of links to the photo; the pictures' paths.
std::vector<std::string> preCacheFolder(int number)
{
    const std::string folder = preCacheRoot().path() + "/share" + std::to_string(number);
    Poco::File(folder).createDirectories();
    std::vector<std::string> paths;
    for (int i = 0; i < kPreCachePhotos; ++i) {
        paths.push_back(folder + "/IMG_" + std::to_string(1000 + i) + ".jpg");
        if (::link(preCachePhoto().c_str(), paths.back().c_str()) != 0) return {};
    }
    return paths;
}

double preCacheSeconds(const std::vector<std::string>& paths)
{
    const auto start = std::chrono::steady_clock::now();
    Orvane::Cache::CacheActivity activity(std::make_shared<const std::vector<std::string>>(paths),
                                          1, 128, 800, 600);
    activity.start();
    activity.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double vipsSeconds(const std::vector<std::string>& paths, const std::string& out)
{
    const auto start = std::chrono::steady_clock::now();
    Poco::File(out).createDirectories();
    for (const char* size : {"128", "800x600"}) {
        std::vector<std::string> args = paths;
        args.insert(args.end(), {"-s", size, "-o", out + "/%s_" + size + ".jpg[Q=90]"});
        if (Poco::Process::launch("vipsthumbnail", args).wait() != 0) return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PreCacheBesideVips(benchmark::State& state)
{
    if (preCachePhoto().empty()) {
        state.SkipWithError("ffmpeg made no photo");
        return;
    }
    std::vector<double> ours, theirs, again;
    int number = 0;
    for (auto _ : state) {
        const std::vector<std::string> paths = preCacheFolder(++number);
        if (paths.empty()) {
            state.SkipWithError("no folder of photos");
            break;
        }
        const double took = preCacheSeconds(paths);
        state.SetIterationTime(took);
        ours.push_back(took);
        const double vips =
            vipsSeconds(paths, preCacheRoot().path() + "/vips" + std::to_string(number));
        if (vips < 0) {
            state.SkipWithError("vipsthumbnail failed");
            break;
        }
        theirs.push_back(vips);
        again.push_back(preCacheSeconds(paths) / kPreCachePhotos);
    }
    state.counters["precache_ms"] = median(ours) * 1e3;
    state.counters["vips_ms"] = median(theirs) * 1e3;
    state.counters["ratio"] = median(ours) / median(theirs);
    const auto spread = ratioSpread(ours, theirs);
    state.counters["ratio_min"] = spread.first;
    state.counters["ratio_max"] = spread.second;
    state.counters["second_run_ms_per_picture"] = median(again) * 1e3;
}
BENCHMARK(BM_PreCacheBesideVips)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
